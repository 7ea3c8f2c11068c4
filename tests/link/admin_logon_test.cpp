// The administrator logon against a manager on loopback: the account it hands out, the service
// logon and the rights granted when it is missing, impersonation of the work thread only, pause
// and resume, the trace [LogonUser] without the password, and the 95 family's credentials.
#include "agent/link/admin_logon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/link/credential_scrambler.h"
#include "agent/link/site_settings.h"
#include "agent/log/agent_log.h"
#include "agent/state/agent_settings.h"
#include "platform/account.h"
#include "platform/sysinfo.h"
#include "tests/link/path_doubles.h"
#include "tests/support/host_files.h"
#include "tests/transport/transport_fixture.h"

namespace {

using transporttest::kCurrent;

// Plays the manager with a listener on loopback whose handler, Answer, hands out an account, and
// runs StationAdministratorLogon against it. A test first adds station accounts and sets the
// members that steer Answer, then calls Logon(), which builds the object on first use and keeps
// it, so that impersonation carries on from call to call. Results are read back as the thread's
// account name, the trace, the agent's log, the recorded waits and the recorded credentials.
// EndAdministrator has to come between two logons that should each ask the manager.
constexpr const char* kPassword = "Tr0ub4dor&3";

class AdminLogonTest : public transporttest::TransportTest {
 protected:
  void Configure(win::StationConfig& cfg) override {
    cfg.userName = "agent";
    cfg.computerName = "WS17";
    // Family is virtual, so a derived fixture changes the station's family and keeps the rest of
    // the set-up.
    cfg.family = Family();
  }
  virtual win::Family Family() const { return win::Family::NT; }

  void SetUp() override {
    TransportTest::SetUp();
    // Has to be written before ReadSiteSettings reads it. Answer later scrambles with the m_site
    // that comes out.
    WriteText("C:\\WINDOWS\\DWSITE.INI",
              testsupport::ReadHostFile(std::string(DESKWARD_SOURCE_DIR) + "/resources/site/DWSITE.INI"));
    std::string err;
    ASSERT_TRUE(agent::ReadSiteSettings("C:\\WINDOWS\\DWSITE.INI", &m_site, &err)) << err;
    WriteText("C:\\WINDOWS\\DWTRACE.INI", "[LogonUser]\r\nLogFile=C:\\TRACE.LOG\r\nLogLevel=1\r\n");
    // An empty log to start from, so a test can also expect that nothing was written.
    WriteText("C:\\AGENT\\WSAGENT.LOG", "");
    agent::SetAgentDirectory("C:\\AGENT\\");
    m_listener = TcpListener();
    m_listener->SetMethodHandler([this](const transport::MethodCall& call) { return Answer(call); });
    // The reset comes first, since it would otherwise wipe the manager address set next.
    agent::ResetSettings();
    agent::Settings().managerAddress = AddressOf(*m_listener);
    m_link.transportType = "XPTCP.DLL";
  }
  // Goes from the user to the used: the logon object works on m_link, and the link leads to the
  // listener. RevertToSelf covers a test that stopped while still impersonating.
  void TearDown() override {
    m_logon.reset();
    win::RevertToSelf();
    agent::DropManagerLink(m_link, true);
    m_listener.reset();
    agent::ResetSettings();
    TransportTest::TearDown();
  }

  // Counts every call, busy and refused ones included. Busy answers are used up before a refusal
  // is looked at, and only then is an account given. The lock guards the counters and
  // m_credentials, which the test's side and the handler may touch from different threads.
  transport::MethodAnswer Answer(const transport::MethodCall& call) {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_calls;
    if (call.method != "GetAdminLogin") return {4, "Unknown method"};
    if (m_busyAnswers > 0) {
      --m_busyAnswers;
      return {2, "Manager is busy"};
    }
    if (m_refusal) return {4, *m_refusal};
    // Copies, because ScrambleCredential changes its argument in place and the members must serve
    // the next call. The two parts are scrambled one by one, and the bar between them stays as it
    // is.
    std::string user = m_user, password = m_answerPassword;
    EXPECT_TRUE(agent::ScrambleCredential(user, m_site));
    EXPECT_TRUE(agent::ScrambleCredential(password, m_site));
    return {0, m_withoutBar ? user : user + "|" + password};
  }

  agent::StationAdministratorLogon& Logon() {
    if (!m_logon)
      m_logon = std::make_unique<agent::StationAdministratorLogon>(
          agent::AdministratorLogonHooks{[] { return kCurrent; },
                                         [this](const std::optional<std::string>& user,
                                                const std::optional<std::string>& password) {
                                           std::lock_guard<std::mutex> lock(m_lock);
                                           m_credentials.emplace_back(user.value_or("<none>") + "/" +
                                                                      password.value_or("<none>"));
                                         }},
          m_link);
    return *m_logon;
  }
  static std::string Account() {
    std::string name;
    win::GetUserName(&name);
    return name;
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls;
  }

  agent::SiteSettings m_site;
  std::unique_ptr<CRemote> m_listener;
  agent::ManagerLink m_link;
  std::unique_ptr<agent::StationAdministratorLogon> m_logon;
  linktest::RecordedWaits m_waits;
  std::mutex m_lock;
  int m_calls = 0;
  // Counts down by one for each busy reply of the method itself; the listener's own busy answers
  // are set separately with SetBusyAnswers.
  int m_busyAnswers = 0;
  bool m_withoutBar = false;
  std::optional<std::string> m_refusal;
  std::string m_user = "deskadmin", m_answerPassword = kPassword;
  std::vector<std::string> m_credentials;
};

TEST_F(AdminLogonTest, LogsOnImpersonatesTheWorkThreadOnlyAndEnds) {
  ASSERT_TRUE(win::AddStationAccount("deskadmin", kPassword, {"Administrators"}, {win::kServiceLogonRight}));
  ASSERT_EQ(Logon().LogonAdministrator(), 0);
  EXPECT_EQ(Account(), "deskadmin");
  // A new thread still runs as the agent while this one impersonates, so the impersonation belongs
  // to the thread and not to the process.
  std::thread([] { EXPECT_EQ(Account(), "agent"); }).join();
  // A second logon while impersonating does not ask the manager again.
  ASSERT_EQ(Logon().LogonAdministrator(), 0);
  EXPECT_EQ(Calls(), 1);
  Logon().PauseImpersonation();
  EXPECT_EQ(Account(), "agent");
  EXPECT_EQ(Logon().ResumeImpersonation(), 0);
  EXPECT_EQ(Account(), "deskadmin");
  Logon().EndAdministrator();
  EXPECT_EQ(Account(), "agent");
  // Pausing can be resumed, ending cannot: with no logon left, the result is 1.
  EXPECT_EQ(Logon().ResumeImpersonation(), 1);
  const std::string trace = ReadText("C:\\TRACE.LOG");
  EXPECT_NE(trace.find("LogonUser\r\nBegin\r\nObtained username and password. UserName = deskadmin\r\nEnd\r\n"),
            std::string::npos)
      << trace;
  EXPECT_EQ(trace.find(kPassword), std::string::npos);
  // The link that carried the answer is gone: no later operation inherits it.
  EXPECT_FALSE(m_link.endpoint.remote);
  EXPECT_TRUE(m_waits.Waits().empty());
}

TEST_F(AdminLogonTest, MissingServiceLogonIsGrantedThroughTheSecurityAuthority) {
  // The account has the right password but no rights, so the logon can succeed only after the
  // agent has granted them.
  ASSERT_TRUE(win::AddStationAccount("deskadmin", kPassword, {"Administrators"}, {}));
  ASSERT_EQ(Logon().LogonAdministrator(), 0);
  EXPECT_EQ(Account(), "deskadmin");
  win::StationAccount account;
  ASSERT_TRUE(win::FindStationAccount("deskadmin", &account));
  // Compared as a list, so both the two rights and the order in which they were added count.
  EXPECT_EQ(account.rights, (std::vector<std::string>{"SeTcbPrivilege", "SeServiceLogonRight"}));
  const std::string trace = ReadText("C:\\TRACE.LOG");
  for (const char* line : {"EnableUserRight(deskadmin, WS17)\r\n", "Account found, SidType = 1\r\n",
                           "AddUserRightToAccount OK\r\n", "Before LsaClose\r\n", "return from EnableUserRight\r\n",
                           "End\r\n"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << trace;
}

TEST_F(AdminLogonTest, FailuresLogTheirMessageAndLeaveTheAgentsOwnAccount) {
  ASSERT_TRUE(win::AddStationAccount("deskadmin", kPassword, {"Administrators"}, {win::kServiceLogonRight}));
  struct Row {
    const char* what;
    std::string user, password;
    const char* traced;
  } rows[] = {
      {"wrong password", "deskadmin", "not-it", "LogonUser Failed, error = 1326"},
      {"unknown account", "nobody", kPassword, "GetAccountSid error"},
      {"foreign domain", "OTHERDOM\\deskadmin", kPassword, "LogonUser Failed, error = 1355"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Both logs are emptied for each row, or a message left by an earlier row could satisfy the
    // searches below.
    WriteText("C:\\AGENT\\WSAGENT.LOG", "");
    WriteText("C:\\TRACE.LOG", "");
    m_user = row.user;
    m_answerPassword = row.password;
    EXPECT_EQ(Logon().LogonAdministrator(), 1);
    EXPECT_EQ(Account(), "agent");
    // The same logon object serves all rows, so a failed logon must leave nothing behind that
    // could be resumed.
    EXPECT_EQ(Logon().ResumeImpersonation(), 1);
    EXPECT_NE(ReadText("C:\\AGENT\\WSAGENT.LOG")
                  .find("Could not login as administrator.  Make sure " + row.user + " is an administrator"),
              std::string::npos);
    const std::string trace = ReadText("C:\\TRACE.LOG");
    EXPECT_NE(trace.find(row.traced), std::string::npos) << trace;
    EXPECT_EQ(trace.find(row.password), std::string::npos);
  }
}

TEST_F(AdminLogonTest, ReplyFormsAndTheDomainPart) {
  ASSERT_TRUE(win::AddStationAccount("deskadmin", kPassword, {}, {win::kServiceLogonRight}));
  ASSERT_TRUE(win::AddStationAccount("nopass", "", {}, {win::kServiceLogonRight}));
  std::string user, password;
  // The domain part is the station's own computer name. GetAdminLogin returns it untouched, while
  // the account logged on is plain deskadmin.
  m_user = "WS17\\deskadmin";
  ASSERT_EQ(agent::GetAdminLogin(m_link, kCurrent, &user, &password), 0);
  EXPECT_EQ(user, "WS17\\deskadmin");
  EXPECT_EQ(password, kPassword);
  ASSERT_EQ(Logon().LogonAdministrator(), 0);
  EXPECT_EQ(Account(), "deskadmin");
  // Without this the next logon would find the impersonation in place and never ask the manager
  // for the new user.
  Logon().EndAdministrator();
  m_user = "nopass";
  // A reply without a bar is a user name alone, and the password comes out empty.
  m_withoutBar = true;
  ASSERT_EQ(agent::GetAdminLogin(m_link, kCurrent, &user, &password), 0);
  EXPECT_EQ(user, "nopass");
  EXPECT_EQ(password, "");
  ASSERT_EQ(Logon().LogonAdministrator(), 0);
  EXPECT_EQ(Account(), "nopass");
  Logon().EndAdministrator();
  // No account handed out: nothing to do.
  m_user = "";
  // An empty user name counts as success, yet nobody is impersonated, which is why resuming gives
  // 1.
  EXPECT_EQ(Logon().LogonAdministrator(), 0);
  EXPECT_EQ(Logon().ResumeImpersonation(), 1);
}

TEST_F(AdminLogonTest, BusyManagerIsWaitedOutAndARefusalIsLogged) {
  ASSERT_TRUE(win::AddStationAccount("deskadmin", kPassword, {}, {win::kServiceLogonRight}));
  m_listener->SetBusyAnswers(2);
  m_busyAnswers = 1;
  ASSERT_EQ(Logon().LogonAdministrator(), 0);
  // Three busy answers make three waits: 30 and 60 for the listener's two, then 30 again for the
  // one from the method.
  EXPECT_EQ(m_waits.Waits(), (std::vector<unsigned>{30, 60, 30}));
  Logon().EndAdministrator();
  m_refusal = "No administrator login is configured at the manager";
  EXPECT_EQ(Logon().LogonAdministrator(), 1);
  EXPECT_NE(ReadText("C:\\AGENT\\WSAGENT.LOG")
                .find("Abnormal script termination: No administrator login is configured at the manager"),
            std::string::npos);
  // A stop request ends the waiting for a busy manager.
  m_link.stopRequested = [] { return true; };
  m_busyAnswers = 5;
  // The refusal is still set, but Answer reports busy first, so the stop request decides: 3, where
  // a refusal gives 1.
  EXPECT_EQ(Logon().LogonAdministrator(), 3);
}

TEST_F(AdminLogonTest, AManagerThatIsNotThereIsNoRefusal) {
  m_listener.reset();  // nothing listens at the address any more
  // An unreachable manager gives 3, like a stopped wait, and leaves the agent's log empty.
  EXPECT_EQ(Logon().LogonAdministrator(), 3);
  EXPECT_EQ(ReadText("C:\\AGENT\\WSAGENT.LOG"), "");
  EXPECT_EQ(Logon().ResumeImpersonation(), 1);
}

class AdminLogon95Test : public AdminLogonTest {
  win::Family Family() const override { return win::Family::Win95; }
};

TEST_F(AdminLogon95Test, CredentialsGoToTheNetworkConnections) {
  // No station account was added, and the logon still succeeds: in this family the credentials go
  // to the hook and the thread keeps its own account.
  ASSERT_EQ(Logon().LogonAdministrator(), 0);
  EXPECT_EQ(Account(), "agent");
  EXPECT_EQ(Logon().ResumeImpersonation(), 0);
  Logon().EndAdministrator();
  // The logon hands over the account, and EndAdministrator takes it back by passing neither user
  // nor password. Resuming in between adds no entry.
  EXPECT_EQ(m_credentials, (std::vector<std::string>{std::string("deskadmin/") + kPassword, "<none>/<none>"}));
  EXPECT_EQ(ReadText("C:\\TRACE.LOG"), "");
}

}  // namespace
