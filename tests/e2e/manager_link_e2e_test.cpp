// The agent's manager link against `fleetmgr serve` as a real process: files fetched and sent
// through both path forms, a busy manager retried, and the direct method call it records.
#include <gmock/gmock.h>

#include <mutex>
#include <random>
#include <vector>

#include "agent/link/manager_link.h"
#include "agent/link/path_operations.h"
#include "agent/link/site_settings.h"
#include "agent/state/agent_settings.h"
#include "platform/sysinfo.h"
#include "tests/e2e/station_link.h"
#include "tests/link/path_doubles.h"
#include "transport/remote.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;

class ManagerLinkE2e : public StationLinkTest {
 protected:
  std::vector<unsigned> Waits() { return m_waits->Waits(); }

  std::unique_ptr<linktest::RecordedWaits> m_waits = std::make_unique<linktest::RecordedWaits>();
};

TEST_F(ManagerLinkE2e, FilesTravelThroughBothPathFormsAfterBusyAnswers) {
  Start({"--busy-connections", "2"});
  std::mt19937 gen(3);
  std::string bytes(700 * 1024 + 3, '\0');
  for (char& c : bytes) c = static_cast<char>(gen());
  WriteHostFile(ManagerFile("C:\\DIST\\APP.EXE"), bytes);
  WriteHostFile(ManagerFile("C:\\UP\\KEEP"), "");
  WriteText("C:\\GOT\\KEEP", "");

  auto call = Call();
  ASSERT_EQ(agent::CopyPath(call, "\\\\MGR\\\\C:\\DIST\\APP.EXE", "C:\\GOT\\APP.EXE", 0), agent::PathOk)
      << m_errors.text;
  EXPECT_EQ(ReadText("C:\\GOT\\APP.EXE"), bytes);
  EXPECT_EQ(Waits(), (std::vector<unsigned>{180, 360}));  // two busy banners, then served

  const std::string colonForm = "::" + m_manager.Address() + "::C:\\UP\\APP.EXE";
  ASSERT_EQ(agent::CopyPath(call, "C:\\GOT\\APP.EXE", colonForm, 0), agent::PathOk) << m_errors.text;
  EXPECT_EQ(testsupport::ReadHostFile(ManagerFile("C:\\UP\\APP.EXE")), bytes);

  CFileStatus status;
  ASSERT_EQ(agent::GetPathStatus(call, "\\\\MGR\\\\C:\\UP\\APP.EXE", &status), agent::PathOk) << m_errors.text;
  EXPECT_EQ(status.m_size, static_cast<std::int32_t>(bytes.size()));
  ASSERT_EQ(agent::DeletePath(call, "\\\\MGR\\\\C:\\UP\\APP.EXE", 0), agent::PathOk) << m_errors.text;
  EXPECT_FALSE(std::filesystem::exists(ManagerFile("C:\\UP\\APP.EXE")));

  // Outside the served files: the manager's refusal comes back as the error text.
  m_errors = linktest::RecordedErrors();
  EXPECT_EQ(agent::CopyPath(call, "\\\\MGR\\\\C:\\DIST\\NONE.EXE", "C:\\GOT\\NONE.EXE", 0), agent::PathFailed);
  EXPECT_EQ(m_errors.code, -120);
  EXPECT_FALSE(m_errors.text.empty());
  EXPECT_TRUE(m_local.calls.empty());
}

TEST_F(ManagerLinkE2e, DirectMethodIsRecordedAfterOneBusyAnswer) {
  Start({"--busy", "1"});
  std::string computer, failure;
  ASSERT_TRUE(win::GetComputerName(&computer));
  EXPECT_EQ(agent::RunManagerMethodDirect(m_link, "XPTCP.DLL", m_manager.Address(), "InstallServiceAgent",
                                          "C:\\DESKWARD\\DESKWD32.EXE", &failure),
            agent::PathOk)
      << failure;
  EXPECT_EQ(Waits(), std::vector<unsigned>{30});
  EXPECT_FALSE(m_link.endpoint.remote);
  ProgramRun status = Fleetmgr({"status", "--root", m_managerRoot, "--method", "InstallServiceAgent"});
  EXPECT_EQ(status.exitCode, 0) << status.err;
  // The record doubles each "\": the busy call first, then the one answered 0.
  const std::string arguments = computer + ",C:\\\\DESKWARD\\\\DESKWD32.EXE";
  EXPECT_THAT(status.out, HasSubstr("\tInstallServiceAgent\t2\t" + arguments + "\tManager is busy\n"));
  EXPECT_THAT(status.out, HasSubstr("\tInstallServiceAgent\t0\t" + arguments + "\t\n"));
  EXPECT_THAT(status.out, HasSubstr("2 calls"));
}

}  // namespace
}  // namespace e2e
