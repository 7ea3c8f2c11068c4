// wssecure.dat: option lines and locked entries, the file's place by agent type, a re-read that
// replaces the list, -I, and what is handed to the listener.
#include "agent/setup/security_settings.h"

#include "agent/log/agent_log.h"
#include "agent/state/agent_settings.h"
#include "tests/support/station_test.h"

namespace {

using agent::SecuritySettings;

// Feeds text straight to ParseSecurityText, then goes through ReadSecuritySettings with a
// wssecure.dat written for the test. The outcome is read from lockedEntries, preventExecution and
// transportFlags, either in a local record or in the process-wide TheSecuritySettings(). The
// fixture's applier collects a copy of each record handed on in m_handed. The settings and the
// applier outlive a test, so SetUp and TearDown both reset them.
TEST(SecurityTextTest, OptionLinesAndLockedEntries) {
  struct Row {
    const char* text;
    bool install;
    std::vector<std::string> locks;
    bool prevent;
    uint32_t flags;
  };
  // Flags add up over the option lines: DISABLENETWORK gives 1 and RCHCONFIRM 2, so the fourth
  // row, with one on each line, ends at 3. Entries are upper-cased and end at a tab, so "d:\hr",
  // tab, "remark" gives D:\HR. Blank lines and unknown options leave nothing behind.
  const Row rows[] = {
      {";prevent,rchconfirm\n", false, {}, true, 2},
      {"C:\\PRIVATE\r\n   \n   d:\\hr\tremark\n", false, {"C:\\PRIVATE", "D:\\HR"}, false, 0},
      {";PREVENT DISABLENETWORK\n", true, {}, false, 1},
      {"\t ;disablenetwork\n;rchconfirm\n\n;nothing\nx:\\a", false, {"X:\\A"}, false, 3},
      {"", false, {}, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    SecuritySettings s;
    // Stale values that no row expects back: the parser has to clear them even when the text is
    // empty.
    s.lockedEntries = {"OLD"};
    s.preventExecution = true;
    agent::ParseSecurityText(row.text, row.install, &s);
    EXPECT_EQ(s.lockedEntries, row.locks);
    EXPECT_EQ(s.preventExecution, row.prevent);
    EXPECT_EQ(s.transportFlags, row.flags);
  }
}

TEST(SecurityTextTest, ALongLineGoesOnAsTheNextEntry) {
  const std::string longLine = "C:\\" + std::string(300, 'a') + "\n";
  SecuritySettings s;
  agent::ParseSecurityText(longLine, false, &s);
  ASSERT_EQ(s.lockedEntries.size(), 2u);
  EXPECT_EQ(s.lockedEntries[0].size(), agent::kMaxSecurityLine);
  // The line has 303 characters before its end. The first entry takes kMaxSecurityLine of them,
  // and the rest, all from the run of letters, follows in upper case.
  EXPECT_EQ(s.lockedEntries[1], std::string(300 + 3 - agent::kMaxSecurityLine, 'A'));
}

class SecurityFileTest : public testsupport::StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    agent::ResetSettings();
    agent::TheSecuritySettings() = {};
    agent::Settings().machineFile = "C:\\AGENT\\WSAGENT.INI";
    agent::Settings().userFile = "C:\\USERS\\ANNE\\WSAGENT.INI";
    agent::SetAgentDirectory("C:\\AGENT\\");
    WriteText("C:\\AGENT\\keep", "");
    agent::SetSecurityApplier([this](const SecuritySettings& s) { m_handed.push_back(s); });
  }
  void TearDown() override {
    // The applier captured this fixture; left in place, a later read would push into a destroyed
    // m_handed.
    agent::SetSecurityApplier(nullptr);
    agent::TheSecuritySettings() = {};
    agent::ResetSettings();
    StationTest::TearDown();
  }
  std::vector<SecuritySettings> m_handed;
};

TEST_F(SecurityFileTest, TheAgentTypeChoosesTheDirectory) {
  WriteText("C:\\AGENT\\wssecure.dat", "C:\\MACHINE\n");
  WriteText("C:\\USERS\\ANNE\\WSSECURE.DAT", "C:\\USER\n");
  // The lock tells which file was read: BRANCH and NOSPLIT take the directory of userFile, the
  // empty type and DOS that of machineFile.
  for (auto [type, lock] : {std::pair{"", "C:\\MACHINE"}, std::pair{"BRANCH", "C:\\USER"},
                            std::pair{"NOSPLIT", "C:\\USER"}, std::pair{"DOS", "C:\\MACHINE"}}) {
    SCOPED_TRACE(type);
    agent::Settings().agentType = type;
    ASSERT_TRUE(agent::ReadSecuritySettings());
    EXPECT_EQ(agent::TheSecuritySettings().lockedEntries, std::vector<std::string>{lock});
  }
  ASSERT_EQ(m_handed.size(), 4u);
  EXPECT_EQ(m_handed.back().lockedEntries, std::vector<std::string>{"C:\\MACHINE"});
}

TEST_F(SecurityFileTest, ReReadingReplacesTheList) {
  WriteText("C:\\AGENT\\wssecure.dat", "c:\\data\n;prevent\n");
  ASSERT_TRUE(agent::ReadSecuritySettings());
  ASSERT_TRUE(agent::ReadSecuritySettings());
  EXPECT_EQ(agent::TheSecuritySettings().lockedEntries, std::vector<std::string>{"C:\\DATA"});
  WriteText("C:\\AGENT\\wssecure.dat", ";rchconfirm\n");
  ASSERT_TRUE(agent::ReadSecuritySettings());
  EXPECT_TRUE(agent::TheSecuritySettings().lockedEntries.empty());
  EXPECT_FALSE(agent::TheSecuritySettings().preventExecution);
  EXPECT_EQ(agent::TheSecuritySettings().transportFlags, 2u);
  // Each successful read calls the applier, also the second one, which found the same content.
  EXPECT_EQ(m_handed.size(), 3u);
}

TEST_F(SecurityFileTest, AMissingFileStopsStartUpUnlessInstalling) {
  // Has to survive both reads of the missing file: neither the failure nor the success under
  // installMode touches the list or calls the applier.
  agent::TheSecuritySettings().lockedEntries = {"C:\\KEPT"};
  EXPECT_FALSE(agent::ReadSecuritySettings());
  EXPECT_NE(ReadText("C:\\AGENT\\WSAGENT.LOG").find("WA03001X->The security file cannot be found."), std::string::npos)
      << ReadText("C:\\AGENT\\WSAGENT.LOG");
  agent::Settings().installMode = true;
  EXPECT_TRUE(agent::ReadSecuritySettings());
  EXPECT_EQ(agent::TheSecuritySettings().lockedEntries, std::vector<std::string>{"C:\\KEPT"});
  EXPECT_TRUE(m_handed.empty());
  // With -I an option line's PREVENT is ignored.
  WriteText("C:\\AGENT\\wssecure.dat", ";PREVENT\n");
  EXPECT_TRUE(agent::ReadSecuritySettings());
  EXPECT_FALSE(agent::TheSecuritySettings().preventExecution);
}

}  // namespace
