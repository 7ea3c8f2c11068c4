// Method lines doing file work between a station and `fleetmgr serve` as a real process: archives
// and versioned installs fetched from the manager, and the running agent's own lines.
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "agent/link/path_operations.h"
#include "platform/sysinfo.h"
#include "tests/e2e/agent_process.h"
#include "tests/e2e/station_link.h"
#include "tests/platform/archive_inputs.h"
#include "transport/remote.h"
#include "transport/sha256.h"

namespace e2e {
namespace {

// SHA-256 of a host file in hexadecimal ("" when it cannot be read).
std::string Sha256OfHostFile(const std::string& host) {
  if (!std::filesystem::exists(host)) return "";
  const std::string bytes = testsupport::ReadHostFile(host);
  transport::Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  const auto digest = hash.Finish();
  return digest ? transport::DigestHex(*digest) : "";
}

std::string PeFixture(const std::string& name) {
  return testsupport::ReadHostFile(std::string(DESKWARD_SOURCE_DIR) + "/tests/fixtures/pe/" + name);
}

// The path operations of this process over the agent's link code, against fleetmgr serve.
class RemoteFetchE2e : public StationLinkTest {
 protected:
  void SetUp() override {
    StationLinkTest::SetUp();
    // The archive library the transport loads to expand a fetched archive.
    ::setenv("DESKWARD_MODULE_PATH", (testsupport::BinaryDir() + "/bin").c_str(), 1);
    Start();
  }
  void TearDown() override {
    ::unsetenv("DESKWARD_MODULE_PATH");
    StationLinkTest::TearDown();
  }
};

TEST_F(RemoteFetchE2e, ArchivesAndVersionedInstallsComeFromTheManager) {
  std::filesystem::create_directories(ManagerFile("C:\\DIST"));
  ASSERT_TRUE(archivetest::WriteArchive(ManagerFile("C:\\DIST\\APP.ZIP"), ARCHIVE_FORMAT_ZIP,
                                        {{"BIN/TOOL.EXE", "tool"}, {"README.TXT", "read me"}}));
  ASSERT_TRUE(archivetest::WriteBytes(ManagerFile("C:\\DIST\\APP.CAB"), archivetest::MakeCabinet({{"CAB.TXT", "cab"}})));
  WriteHostFile(ManagerFile("C:\\DIST\\NEW\\SAMPLE.DLL"), PeFixture("new/SAMPLE.DLL"));
  WriteHostFile(ManagerFile("C:\\DIST\\OLD\\SAMPLE.DLL"), PeFixture("old/SAMPLE.DLL"));
  auto call = Call();

  ASSERT_EQ(agent::ExpandArchivePath(call, "\\\\MGR\\\\C:\\DIST\\APP.ZIP", "C:\\APP", 0), agent::PathOk)
      << m_errors.text;
  ASSERT_EQ(agent::ExpandArchivePath(call, "\\\\MGR\\\\C:\\DIST\\APP.CAB", "C:\\APP", 0), agent::PathOk)
      << m_errors.text;
  EXPECT_EQ(ReadText("C:\\APP\\BIN\\TOOL.EXE"), "tool");
  EXPECT_EQ(ReadText("C:\\APP\\README.TXT"), "read me");
  EXPECT_EQ(ReadText("C:\\APP\\CAB.TXT"), "cab");

  ASSERT_EQ(agent::InstallVersionPath(call, "\\\\MGR\\\\C:\\DIST\\NEW\\SAMPLE.DLL", "C:\\APP\\SAMPLE.DLL", 0),
            agent::PathOk)
      << m_errors.text;
  ASSERT_EQ(agent::InstallVersionPath(call, "\\\\MGR\\\\C:\\DIST\\OLD\\SAMPLE.DLL", "C:\\APP\\SAMPLE.DLL", 0),
            agent::PathOk)
      << m_errors.text;
  EXPECT_EQ(Sha256OfHostFile(Host("C:\\APP\\SAMPLE.DLL")),
            Sha256OfHostFile(ManagerFile("C:\\DIST\\NEW\\SAMPLE.DLL")));
  EXPECT_TRUE(m_local.calls.empty());  // all of it went over the link

  // A file the manager does not hold: its refusal is the error text.
  EXPECT_EQ(agent::ExpandArchivePath(call, "\\\\MGR\\\\C:\\DIST\\NONE.ZIP", "C:\\APP", 0), agent::PathFailed);
  EXPECT_EQ(m_errors.code, -120);  // a manager-side failure
  EXPECT_THAT(m_errors.text, ::testing::HasSubstr("NONE.ZIP"));
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A station whose user may not install services (only "Administrator" may).
class OrdinaryUserAgentE2e : public AgentE2eTest {
 protected:
  void Configure(win::StationConfig& cfg) override {
    AgentE2eTest::Configure(cfg);
    cfg.administrators = std::vector<std::string>{"Administrator"};
  }
};

TEST_F(OrdinaryUserAgentE2e, InstallWithoutTheRightIsAskedOfTheManager) {
  StartManager();
  AgentInstallation installation;
  installation.transport = "XPTCP.DLL";
  installation.manager = m_manager.Address();
  Install(installation);
  const std::string output = m_dir + "/install";
  const ProgramRun r = testsupport::CollectRun(
      testsupport::ProcessReaper::WaitExit(testsupport::StartProgram({Host(kAgent), "-i"}, {output, {}, {}, false}), kWaitMs),
      output);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Vantorix Workstation Service installed\n");
  std::string computer;
  ASSERT_TRUE(win::GetComputerName(&computer));
  EXPECT_EQ(Calls("InstallServiceAgent"),
            std::vector<std::string>{"0\t" + computer + ",C:\\\\DESKWARD\\\\DESKWD32.EXE"})
      << r.out << r.err;
  EXPECT_EQ(ReadText(kLog).find("WA04068"), std::string::npos) << ReadText(kLog);
  // The manager installs it; this user could not.
  EXPECT_EQ(ServiceState(), 0u);
}

}  // namespace
}  // namespace e2e
