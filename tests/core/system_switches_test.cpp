// The switch parser with the station's profile reader and path conversion.
#include "agent/core/system_switches.h"

#include <gtest/gtest.h>

#include "tests/support/station_test.h"

namespace {

// Parses switches with real files on the station: a command line can name further files that add
// switches of their own, and paths without a short form come back as given.
class SystemSwitchesTest : public testsupport::StationTest {};

TEST_F(SystemSwitchesTest, CommandLineFilesAreReadFromTheirAgentSection) {
  // The file names itself with /L, so the parser must not follow it without end. The name "j
  // smith" runs up to the next switch, blank included.
  WriteText("C:\\DESKWARD\\MORE.INI", "[Agent]\r\nCommandLine=/N j smith /C WS99 /L C:\\DESKWARD\\MORE.INI\r\n");
  WriteText("C:\\DESKWARD\\INST32.INI", "[Agent]\r\n");
  agent::AgentSwitches s = agent::ParseSystemAgentSwitches(
      "C:\\DESKWARD\\DESKWD32.EXE /I \"C:\\DESKWARD\\INST32.INI\" /L C:\\DESKWARD\\MORE.INI");
  EXPECT_EQ(s.userName, "j smith");
  EXPECT_EQ(s.computerName, "WS99");
  EXPECT_EQ(s.scriptFile, "C:\\DESKWARD\\INST32.INI");
  EXPECT_TRUE(s.scriptFileGiven);
  // A missing file gives an empty command line, not a failure.
  EXPECT_EQ(agent::ReadAgentCommandLine("C:\\DESKWARD\\NONE.INI"), "");
}

TEST_F(SystemSwitchesTest, PathsWithoutAShortFormStayAsGiven) {
  EXPECT_EQ(agent::ShortPathOrGiven("C:\\NO SUCH\\FILE.INI"), "C:\\NO SUCH\\FILE.INI");
  EXPECT_EQ(agent::ShortPathOrGiven("C:\\WINDOWS"), "C:\\WINDOWS");
  EXPECT_EQ(agent::ShortPathOrGiven(""), "");
}

}  // namespace
