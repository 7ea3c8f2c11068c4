// The service commands: which one a command line holds, and what each does and prints.
#include "agent/core/service_command.h"

#include <gtest/gtest.h>


#include "agent/core/agent_service.h"
#include "platform/service.h"
#include "tests/support/host_files.h"
#include "tests/support/station_test.h"

namespace {

using agent::ServiceCommand;

// Checks the service commands at two levels. A table gives command-line texts straight to the
// search, then the fixture runs whole commands through an AgentService and looks at its output,
// the handled flag, the kept line and the station's service list. Every command gets a new service
// object, so only the station carries state from one to the next; that is why install, stop and
// remove run in this order inside one test.
TEST(FindServiceCommand, SearchesTheTextInAFixedOrder) {
  struct Row {
    // Names the row in a failure trace; the numbers need not follow the order of the table.
    int n;
    const char* line;
    ServiceCommand command;
  } rows[] = {
      {1, "-v", ServiceCommand::Version},
      {2, "-i -v", ServiceCommand::Version},
      {3, "-I C:\\INST32.INI", ServiceCommand::None},  // the settings-file switch, as the launcher starts it
      {13, "-i", ServiceCommand::Install},
      {14, "-I -O", ServiceCommand::Install},
      {15, "-I C:\\INST32.INI -i", ServiceCommand::Install},
      {4, "/I C:\\INST32.INI", ServiceCommand::None},
      {5, "-U", ServiceCommand::Uninstall},
      {6, "-r", ServiceCommand::Reinstall},
      {7, "-X", ServiceCommand::Stop},
      {8, "/N my-user", ServiceCommand::Uninstall},  // inside a word counts too
      {9, "-D", ServiceCommand::None},
      {10, "-B", ServiceCommand::None},
      {11, "", ServiceCommand::None},
      {12, "-x -u", ServiceCommand::Uninstall},
  };
  // The place in the text does not decide: "-x -u" gives Uninstall although -x stands first, and
  // "-i -v" gives Version.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(agent::FindServiceCommand(row.line), row.command);
  }
}

class ServiceCommandTest : public testsupport::StationTest {
 protected:
  // Message boxes are written to a host file, where Boxes() can read their text.
  void Configure(win::StationConfig& cfg) override { cfg.messageBoxFile = m_root + "/boxes.txt"; }

  // Runs the command on a fresh agent service; its standard output.
  std::string Command(const std::string& line, bool* handled) {
    agent::AgentService service;
    // Capturing starts before the parse and ends in the return statement, so the string holds the
    // output of this one command.
    testing::internal::CaptureStdout();
    *handled = service.ParseServiceCommand(line);
    m_kept = service.KeptCommandLine();
    return testing::internal::GetCapturedStdout();
  }

  std::string Boxes() { return testsupport::ReadHostFile(m_root + "/boxes.txt"); }

  std::string m_kept;
};

TEST_F(ServiceCommandTest, VersionWinsOverInstallAndOnlyShowsTheBox) {
  bool handled = false;
  EXPECT_EQ(Command("-v -i", &handled), "");
  EXPECT_TRUE(handled);
  // Had -i run as well, the service would be in the list below.
  EXPECT_EQ(Boxes(), "[Vantorix Workstation Service Version 1.0] The service is not installed\n");
  EXPECT_TRUE(win::ListServices().empty());
}

TEST_F(ServiceCommandTest, InstallStopAndRemoveTexts) {
  bool handled = false;
  EXPECT_EQ(Command("-I", &handled), "Vantorix Workstation Service installed\n");
  EXPECT_TRUE(handled);
  ASSERT_EQ(win::ListServices().size(), 1u);
  EXPECT_EQ(Command("-x", &handled), "Vantorix Workstation Service stopped.\n");
  EXPECT_EQ(Command("-u", &handled),
            "Vantorix Workstation Service removed. (You must delete the file (C:\\WINDOWS\\SYSTEM32\\CORE_TESTS) "
            "yourself.)\n");
  EXPECT_TRUE(win::ListServices().empty());
  EXPECT_EQ(Command("-u", &handled), "Vantorix Workstation Service is not installed\n");
  // 1060 is the Windows error for a service that does not exist: the removal above has taken
  // effect.
  EXPECT_EQ(Command("-x", &handled), "Could not stop Vantorix Workstation Service. Error 1060\n");
}

TEST_F(ServiceCommandTest, AnInstallationFileIsKeptForTheAgent) {
  for (const char* line : {"/I \"C:\\My Files\\INST32.INI\"", "-I C:\\INST\\INST32.INI -O"}) {
    SCOPED_TRACE(line);
    // Starts as true, so the check for false proves that the parse has set it.
    bool handled = true;
    EXPECT_EQ(Command(line, &handled), "");
    EXPECT_FALSE(handled);
    // The line is kept whole, with its quotes and the switches after the file name.
    EXPECT_EQ(m_kept, line);
    EXPECT_TRUE(win::ListServices().empty());
  }
}

class OrdinaryUserCommandTest : public ServiceCommandTest {
 protected:
  // An empty list leaves the user without administrator rights. This replaces the base version, so
  // no message box file is set here.
  void Configure(win::StationConfig& cfg) override { cfg.administrators = std::vector<std::string>{}; }
};

TEST_F(OrdinaryUserCommandTest, InstallWithoutTheRightFailsWithItsError) {
  bool handled = false;
  const std::string out = Command("-i", &handled);
  // rfind from position 0 tests the start of the text only, which leaves the error number open.
  EXPECT_EQ(out.rfind("Vantorix Workstation Service failed to install. Error ", 0), 0u) << out;
  EXPECT_TRUE(win::ListServices().empty());
}

}  // namespace
