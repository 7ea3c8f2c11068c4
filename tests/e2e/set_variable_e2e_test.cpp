// SetVariable reported to a real fleetmgr over loopback: the manager records the "SetKeyName"
// call, a busy manager is asked again after the retry waits, and "~" reports nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "agent/link/manager_method.h"
#include "agent/link/site_settings.h"
#include "agent/methods/variable_table.h"
#include "agent/state/agent_settings.h"
#include "platform/profile.h"
#include "tests/support/station_test.h"
#include "transport/remote.h"

namespace {

std::string SourceSiteFile() { return std::string(DESKWARD_SOURCE_DIR) + "/resources/site/DWSITE.INI"; }

// One fleetmgr process serving over loopback; stopped with SIGTERM.
class Manager {
 public:
  bool Start(const std::string& root, unsigned busy) {
    m_root = root;
    int out[2];
    if (::pipe(out) != 0) return false;
    std::vector<std::string> args = {testsupport::BinaryDir() + "/fleetmgr", "serve",  "--root", root,
                                     "--site", SourceSiteFile(), "--busy", std::to_string(busy)};
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The first line is "listening ADDRESS"; the read ends when the manager exits early.
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.rfind("listening ", 0) != 0) return false;
    m_address = line.substr(10);
    return true;
  }
  void Stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
  }
  ~Manager() { Stop(); }
  const std::string& Address() const { return m_address; }

  // The recorded "SetKeyName" calls, one "status<TAB>arguments" text each.
  std::vector<std::string> SetKeyNameCalls() const {
    const std::string command = testsupport::BinaryDir() + "/fleetmgr status --root '" + m_root + "' --method SetKeyName";
    std::vector<std::string> calls;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return calls;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), p) != nullptr) {
      std::string line(buffer.data());
      if (line.rfind("call\t", 0) != 0) continue;
      std::vector<std::string> fields;
      std::stringstream s(line);
      for (std::string f; std::getline(s, f, '\t');) fields.push_back(f);
      if (fields.size() >= 7) calls.push_back(fields[5] + "\t" + fields[6]);
    }
    ::pclose(p);
    return calls;
  }

 private:
  pid_t m_pid = -1;
  std::string m_root, m_address;
};

class SetVariableE2eTest : public testsupport::StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    std::ifstream in(SourceSiteFile(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    WriteText("C:\\WINDOWS\\DWSITE.INI", text.str());
    agent::SiteSettings site;
    std::string err;
    ASSERT_TRUE(agent::ReadSiteSettings("C:\\WINDOWS\\DWSITE.INI", &site, &err)) << err;
    CRemote::SetSiteKey(site.siteKey);
    agent::ResetSettings();
    agent::AgentSettings& s = agent::Settings();
    s.linkPassword = site.linkPassword;
    s.transportType = "XPTCP.DLL";
    s.settingsFile = "C:\\AGENT\\WSAGENT.INI";
    s.networkName = "WS17";
    s.remoteSource = "\\\\MGR\\SCRIPTS\\WS17.INI";
    s.runRemoteServer = "MGR";  // the run started from this server: the calls go to the manager's address
    WriteText(s.settingsFile, "[Variables]\r\nLogLevel=1\r\n");
    agent::SetRetryWaiter([this](unsigned seconds) { m_waits.push_back(seconds); });
  }
  void TearDown() override {
    agent::SetRetryWaiter(nullptr);
    CRemote::SetSiteKey("");
    agent::ResetSettings();
    StationTest::TearDown();
  }
  bool StartManager(unsigned busy) {
    if (!m_manager.Start(m_root + "/manager", busy)) return false;
    agent::Settings().managerAddress = m_manager.Address();
    return true;
  }
  std::string Stored(const char* key) {
    std::string value;
    win::GetPrivateProfileString("Variables", key, "<none>", &value, 260, agent::Settings().settingsFile.c_str());
    return value;
  }

  Manager m_manager;
  std::vector<unsigned> m_waits;
};

TEST_F(SetVariableE2eTest, ManagerRecordsTheSetKeyNameCall) {
  ASSERT_TRUE(StartManager(0));
  agent::VariableTable table;
  EXPECT_EQ(table.SetVariable("Colour", "blue", 0), 1);
  EXPECT_EQ(Stored("Colour"), "blue");
  EXPECT_EQ(table.SetVariable("~Quiet", "yes", 0), 1);  // stored, not reported
  EXPECT_EQ(Stored("Quiet"), "yes");
  m_manager.Stop();
  EXPECT_EQ(m_manager.SetKeyNameCalls(), (std::vector<std::string>{"0\tWS17,Colour,blue"}));
  EXPECT_TRUE(m_waits.empty());
}

TEST_F(SetVariableE2eTest, BusyManagerIsAskedAgainAfterTheWaits) {
  ASSERT_TRUE(StartManager(2));
  agent::VariableTable table;
  EXPECT_EQ(table.SetVariable("Colour", "green", 0), 1);
  EXPECT_EQ(m_waits, (std::vector<unsigned>{30, 60}));
  m_manager.Stop();
  const std::vector<std::string> calls = m_manager.SetKeyNameCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "0\tWS17,Colour,green");
}

TEST_F(SetVariableE2eTest, SiteVariablesOfANewScriptAreReportedNotWritten) {
  ASSERT_TRUE(StartManager(0));
  WriteText("C:\\AGENT\\NEW.INI", "[Variables]\r\nPolicyDir=P:\\POLICY\r\nMeterDir=\r\n");
  agent::VariableTable table;
  EXPECT_EQ(table.ReportSiteVariables("C:\\AGENT\\NEW.INI"), 0);
  EXPECT_EQ(Stored("PolicyDir"), "<none>");
  m_manager.Stop();
  EXPECT_EQ(m_manager.SetKeyNameCalls(), (std::vector<std::string>{"0\tWS17,PolicyDir,P:\\\\POLICY"}));  // status escapes "\\"
}

TEST_F(SetVariableE2eTest, UnreachableManagerFailsTheSet) {
  agent::Settings().managerAddress = "127.0.0.1:1";  // nothing listens there
  agent::VariableTable table;
  EXPECT_EQ(table.SetVariable("Colour", "red", 0), 0);
  EXPECT_EQ(Stored("Colour"), "red");  // the file was written before the report failed
  EXPECT_TRUE(m_waits.empty());
}

}  // namespace
