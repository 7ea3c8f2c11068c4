// The agent switch parser.
#include "agent/core/agent_switches.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Feeds literal command lines to agent::ParseAgentSwitches and compares the fields of the result.
// Parse replaces the disk with a map: its reader returns the text stored under a file's name, or
// an empty string for a name the map lacks. It passes nullptr as the path converter, so paths come
// back as typed; the last test calls the parser directly to supply a converter.
agent::AgentSwitches Parse(const std::string& line, const std::map<std::string, std::string>& files = {}) {
  auto reader = [&files](const std::string& file) {
    auto it = files.find(file);
    return it == files.end() ? std::string() : it->second;
  };
  return agent::ParseAgentSwitches(line, reader, nullptr);
}

TEST(AgentSwitchesTest, ValueForms) {
  // An unquoted name runs on to the next switch, so its inner spaces stay. The path after /I needs
  // its quotes to keep its spaces, and they are stripped from the result.
  auto s = Parse("C:\\WINDOWS\\DESKWD32.EXE /N John Smith /C big WS17 /A 3 /I \"C:\\My Files\\a b.ini\" /G Inst 1");
  EXPECT_EQ(s.userName, "John Smith");
  EXPECT_EQ(s.computerName, "big WS17");
  EXPECT_EQ(s.netbiosAdapter, 3);
  EXPECT_EQ(s.scriptFile, "C:\\My Files\\a b.ini");
  EXPECT_TRUE(s.scriptFileGiven);
  EXPECT_EQ(s.installName, "Inst 1");
}

TEST(AgentSwitchesTest, TwoLetterSwitchesAndFlags) {
  struct Row {
    int n;
    const char* line;
    std::string machine, user, pc, pu;
    // Rows 1 and 2 differ in what is stored: /MC and /MU append WSAGENT.INI, adding a backslash
    // only where the directory lacks one, while /PC and /PU keep the bare directory. In row 4 /O
    // alone leaves overwrite false; row 5, which also names a script file, sets it.
    bool overwrite, force, quiet, stop, security;
  } rows[] = {
      {1, "x /MC C:\\M /mu C:\\U\\", "C:\\M\\WSAGENT.INI", "C:\\U\\WSAGENT.INI", "", "", false, false, false, false, false},
      {2, "x /PC C:\\P /PU D:\\Q", "", "", "C:\\P", "D:\\Q", false, false, false, false, false},
      {3, "x /MX C:\\M /PZ", "", "", "", "", false, false, false, false, false},
      {4, "x /O", "", "", "", "", false, false, false, false, false},
      {5, "x /O /I a.ini /F /Q /U /S", "", "", "", "", true, true, true, true, true},
      {6, "x /H1 ff /K /W /9 /D /E /R /V", "", "", "", "", false, false, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    auto s = Parse(row.line);
    EXPECT_EQ(s.machineSettings, row.machine);
    EXPECT_EQ(s.userSettings, row.user);
    EXPECT_EQ(s.computerProfileDir, row.pc);
    EXPECT_EQ(s.userProfileDir, row.pu);
    EXPECT_EQ(s.overwrite, row.overwrite);
    EXPECT_EQ(s.force, row.force);
    EXPECT_EQ(s.quiet, row.quiet);
    EXPECT_EQ(s.stopAtOnce, row.stop);
    EXPECT_EQ(s.readSecurityTwice, row.security);
  }
}

TEST(AgentSwitchesTest, LastValueWins) {
  auto s = Parse("x /N first /N second");
  EXPECT_EQ(s.userName, "second");
}

TEST(AgentSwitchesTest, CommandLineFilesAppendAndCannotLoop) {
  std::map<std::string, std::string> files = {
      {"A.INI", "/N fromA /LX B.INI"},
      {"B.INI", "/C fromB /LX a.ini"},  // refers back to A: expanded once only
  };
  auto s = Parse("x /LX A.INI", files);
  EXPECT_EQ(s.userName, "fromA");
  EXPECT_EQ(s.computerName, "fromB");
}

TEST(AgentSwitchesTest, ShortPathConversionAppliesToFileWords) {
  // An unquoted file word ends at the first space, so the converter receives C:\Long and not the
  // whole name.
  auto s = agent::ParseAgentSwitches("x /I C:\\Long Name.ini /PU C:\\Dir", nullptr,
                                     [](const std::string& p) { return "SHORT(" + p + ")"; });
  EXPECT_EQ(s.scriptFile, "SHORT(C:\\Long)");
  EXPECT_EQ(s.userProfileDir, "SHORT(C:\\Dir)");
}

}  // namespace
