// Method lines doing file work between a station and `fleetmgr serve` as a real process: archives
// and versioned installs fetched from the manager, and the running agent's own lines.
#include <gmock/gmock.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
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

// The installed agent in the foreground with fleetmgr serving on the LAN emulation; the master
// copy of its script lies at the manager as C:\SCRIPTS\WS17.INI.
class MethodLinesAgentE2e : public AgentE2eTest {
 protected:
  void TearDown() override {
    if (m_agent > 0) {
      ::kill(m_agent, SIGTERM);
      testsupport::ProcessReaper::WaitExit(m_agent, kWaitMs);
    }
    AgentE2eTest::TearDown();
  }
  void InstallWithMasterAtManager() {
    for (auto [path, bytes] : AgentInstallationFiles({})) {
      const std::string lanForm = "RemoteSource=\\\\FLEETMGR\\SCRIPTS\\WS17.INI";
      const std::size_t at = bytes.find(lanForm);
      if (at != std::string::npos)
        bytes.replace(at, lanForm.size(), "RemoteSource=\\\\FLEETMGR\\\\C:\\SCRIPTS\\WS17.INI");
      WriteText(path, bytes);
      if (path == "C:\\DESKWARD\\WSAGENT.INI") WriteHostFile(ManagerFile("C:\\SCRIPTS\\WS17.INI"), bytes);
    }
  }
  void StartAgent() {
    m_agent = StartForeground();
    ASSERT_GT(m_agent, 0);
    ASSERT_TRUE(Listening());
  }
  // Raises event 59, then again after each quarter of a second, until done() holds (at most a
  // minute); the number raised.
  int RaiseEvent59Until(const std::function<bool()>& done) {
    int raised = 0;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         !done() && std::chrono::steady_clock::now() < end;) {
      EXPECT_EQ(Event(59).exitCode, 0);
      ++raised;
      WaitUntil(done, 250);
    }
    return raised;
  }
  // Runs the sealed lines as WSAGENT.OEX (event 59) and waits until the file is worked off.
  void RunPendingLines(const std::string& lines) {
    WriteText(kPending, SealedLines(lines));
    ASSERT_EQ(Event(59).exitCode, 0);
    ASSERT_TRUE(WaitUntil([&] { return !Exists(kPending); }, kWaitMs)) << ReadText(kLog);
  }

  pid_t m_agent = -1;
};

TEST_F(MethodLinesAgentE2e, ABadLengthFieldIsRefusedBeforeAnythingHappens) {
  Install();
  ServeOnLan();
  WriteHostFile(ManagerFile("C:\\DIST\\APP.EXE"), "app");
  StartAgent();
  RunPendingLines("OLE_OA1, FileService, CopyFile, 1.00.00, , 99, -\\\\FLEETMGR\\\\C:\\DIST\\APP.EXE,C:\\APP\\APP.EXE\n");
  EXPECT_FALSE(Exists("C:\\APP\\APP.EXE"));
  EXPECT_THAT(ReadText(kLog),
              ::testing::HasSubstr("WA03016X->The length specified does not match the length of the method data."));
}

TEST_F(MethodLinesAgentE2e, ABusyManagerIsRetriedAndEvent59EndsEachWait) {
  InstallWithMasterAtManager();
  // The first two connections get the busy banner: the run's fetch of its master copy waits
  // twice (180 and 360 seconds) unless the manager's event ends the waits.
  ServeOnLan({"--busy-connections", "2"});
  StartAgent();
  const auto start = std::chrono::steady_clock::now();
  const int raised = RaiseEvent59Until([&] { return ReadText(kLog).find(kNoDistribution) != std::string::npos; });
  ASSERT_NE(ReadText(kLog).find(kNoDistribution), std::string::npos) << ReadText(kLog);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(170));
  // One event started the work, and each of the two waits needed one to end.
  EXPECT_GE(raised, 3);
  EXPECT_EQ(ReadText(kLog).find("WA03008"), std::string::npos) << ReadText(kLog);  // the master copy came
  // Both busy answers went to the agent: the manager serves the next connection at once.
  agent::SiteSettings site;
  std::string err;
  ASSERT_TRUE(UseStationSite(&site, &err)) << err;
  CRemote probe("XPNBIOS.DLL");
  EXPECT_EQ(probe.Connect("FLEETMGR"), 0) << probe.m_reply;
  CRemote::SetSiteKey("");
}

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
