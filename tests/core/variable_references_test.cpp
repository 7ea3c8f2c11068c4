// The script code's reference resolution over the real variable table: agent values are put in,
// per-user values stay for the user's context.
#include "agent/methods/variable_table.h"
#include "agent/script/variable_references.h"
#include "agent/state/agent_settings.h"
#include "tests/support/station_test.h"

namespace {

class VariableReferencesTest : public testsupport::StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    agent::ResetSettings();
    agent::Settings().settingsFile = "C:\\AGENT\\WSAGENT.INI";
    agent::Settings().systemDirectory = "C:\\WINDOWS\\SYSTEM32";
    agent::Settings().windowsDirectory = "C:\\WINDOWS";
    WriteText("C:\\AGENT\\WSAGENT.INI", "[Variables]\r\nAPPDIR=D:\\APPS\\\r\n");
  }
  void TearDown() override {
    agent::ResetSettings();
    StationTest::TearDown();
  }
};

TEST_F(VariableReferencesTest, AgentValuesResolvedPerUserValuesKept) {
  agent::VariableTable table;
  struct Row {
    int n;
    const char* text;
    const char* out;
    bool complete;
  } rows[] = {
      {1, "%[WINSYSDIR]\\X.DLL", "C:\\WINDOWS\\SYSTEM\\X.DLL", true},
      {2, "%[APPDIR]\\BIN", "D:\\APPS\\BIN", true},
      {3, "%[WINDIR]\\X.INI", "%[WINDIR]\\X.INI", false},  // per user: left for the user's context
      {4, "%[NOSUCH]", "%[NOSUCH]", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    std::string out;
    EXPECT_EQ(agent::ResolveAgentReferences(row.text, table, '\\', &out), row.complete);
    EXPECT_EQ(out, row.out);
  }
}

}  // namespace
