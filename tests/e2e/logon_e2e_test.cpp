// The administrator logon end to end: `fleetmgr serve --admin FILE` hands out the account, the
// agent's batch run logs it on as a service (granting the rights it lacks), impersonates it for
// the distribution and copies into a directory only that account may change; without
// impersonation or with a wrong password the copy is refused. Afterwards no file the station or
// the manager wrote holds the password.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/agent_process.h"

namespace e2e {
namespace {

constexpr char kPassword[] = "Adm1n-Pa55 w0rd";
constexpr char kScript[] = "C:\\DESKWARD\\WSAGENT.INI";
constexpr char kTrace[] = "C:\\TRACE.LOG";
constexpr char kLocked[] = "C:\\LOCKED\\APP.TXT";

class LogonE2eTest : public AgentE2eTest {
 protected:
  void Configure(win::StationConfig& cfg) override {
    AgentE2eTest::Configure(cfg);
    cfg.userName = "agentuser";
    cfg.computerName = "WS17";
  }
  void SetUp() override {
    AgentE2eTest::SetUp();
    WriteText("C:\\DESKWARD\\wssecure.dat", "C:\\PRIVATE\n");
    WriteText("C:\\SRC\\APP.TXT", "payload");
    WriteText("C:\\LOCKED\\KEEP.TXT", "");
    WriteText("C:\\WINDOWS\\DWTRACE.INI", "[LogonUser]\r\nLogFile=C:\\TRACE.LOG\r\nLogLevel=1\r\n");
    ASSERT_EQ(Station({"access", "protect", "C:\\LOCKED", "deskadmin"}).exitCode, 0);
  }

  ProgramRun Station(std::vector<std::string> args) {
    args.insert(args.begin(), "station");
    return RunProgram(m_dir, args);
  }
  // A station account whose password comes from a file, never from the command line.
  void AddAccount(const std::string& name, const std::string& rights) {
    const std::string file = m_dir + "/password.txt";
    WriteHostFile(file, std::string(kPassword) + "\n");
    std::vector<std::string> args = {"user", "add", name, "--password-file", file, "--groups", "Administrators"};
    if (!rights.empty()) args.insert(args.end(), {"--rights", rights});
    ProgramRun r = Station(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::filesystem::remove(file);
  }
  void ServeWithAdmin(const std::string& user, const std::string& password) {
    const std::string file = m_dir + "/admin.txt";
    WriteHostFile(file, user + "\n" + password + "\n");
    m_handedOut = password;
    StartManager({"--admin", file});
  }
  // The working file with one distribution line that copies into the locked directory.
  void WriteScript(const std::string& impersonate) {
    const std::string data = "C:\\SRC\\APP.TXT," + std::string(kLocked) + ",";
    const std::string line =
        "OLE_OA1, FileService, CopyFile, 1.00.00, 0, " + std::to_string(data.size()) + ", -" + data + "\n";
    WriteText(kScript, "[Control]\r\nTransportType=XPTCP.DLL\r\nComputerDir=C:\\DESKWARD\r\nNetworkName=WS17\r\n"
                       "NodeName=WS17\r\n[Variables]\r\nLogLevel=1\r\nImpersonate=" +
                           impersonate + "\r\n[XPTCP.DLL]\r\nClientNetworkAddress=" + m_manager.Address() +
                           "\r\n[Commands]\r\n" + SealedLines(line));
  }
  void RunBatch() {
    const pid_t pid = testsupport::StartProgram({Host(kAgent), "-B"}, {m_dir + "/batch" + std::to_string(++m_batches), {}, {}, false});
    ASSERT_EQ(testsupport::ProcessReaper::WaitExit(pid, kWaitMs), 0);
  }
  std::string Rights(const std::string& account) {
    for (std::istringstream lines(Station({"user", "list"}).out); !lines.eof();) {
      std::string line;
      std::getline(lines, line);
      if (line.rfind(account + "\t", 0) == 0) return line.substr(line.find("rights=") + 7);
    }
    return "<no account>";
  }
  // Every file under root that holds text.
  static std::vector<std::string> FilesHolding(const std::string& root, const std::string& text) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      if (bytes.str().find(text) != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
  }
  // Neither the account's password nor the one the manager hands out is in any file the station,
  // the manager or the programs' output wrote.
  void ExpectPasswordNowhere() {
    // The search finds a secret where it is meant to be: the manager's administrator file.
    ASSERT_EQ(FilesHolding(m_dir, m_handedOut), std::vector<std::string>{m_dir + "/admin.txt"});
    for (const std::string& secret : {std::string(kPassword), m_handedOut}) {
      SCOPED_TRACE(secret);
      EXPECT_EQ(FilesHolding(m_root, secret), std::vector<std::string>{});
      EXPECT_EQ(FilesHolding(m_managerRoot, secret), std::vector<std::string>{});
      std::vector<std::string> outside = FilesHolding(m_dir, secret);
      std::erase(outside, m_dir + "/admin.txt");
      EXPECT_EQ(outside, std::vector<std::string>{});
    }
  }

  std::string m_handedOut;
  int m_batches = 0;
};

TEST_F(LogonE2eTest, AnImpersonatedDistributionChangesTheAdministratorsDirectory) {
  AddAccount("deskadmin", "SeServiceLogonRight");
  ServeWithAdmin("deskadmin", kPassword);
  WriteScript("1");
  RunBatch();
  EXPECT_EQ(ReadText(kLocked), "payload") << ReadText(kLog);
  const std::string trace = ReadText(kTrace);
  EXPECT_NE(trace.find("Obtained username and password. UserName = deskadmin\r\nEnd\r\n"), std::string::npos) << trace;
  const auto calls = StatusCallLines(Fleetmgr({"status", "--root", m_managerRoot, "--method", "GetAdminLogin"}).out);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][7], "(credentials sent)");
  ExpectPasswordNowhere();
}

TEST_F(LogonE2eTest, WithoutImpersonationTheCopyIsRefused) {
  AddAccount("deskadmin", "SeServiceLogonRight");
  ServeWithAdmin("deskadmin", kPassword);
  WriteScript("0");
  RunBatch();
  EXPECT_FALSE(Exists(kLocked));
  const std::string log = ReadText(kLog);
  EXPECT_NE(log.find("Method Failed: FileService, CopyFile"), std::string::npos) << log;
  EXPECT_NE(log.find("Copy failed. C:\\LOCKED\\APP.TXT"), std::string::npos) << log;
  EXPECT_FALSE(Exists(kTrace));
  EXPECT_TRUE(StatusCallLines(Fleetmgr({"status", "--root", m_managerRoot, "--method", "GetAdminLogin"}).out).empty());
}

TEST_F(LogonE2eTest, AWrongPasswordIsLoggedAndTheDistributionFails) {
  AddAccount("deskadmin", "SeServiceLogonRight");
  ServeWithAdmin("deskadmin", "not the password");
  WriteScript("1");
  RunBatch();
  EXPECT_FALSE(Exists(kLocked));
  const std::string log = ReadText(kLog);
  EXPECT_NE(log.find("Could not login as administrator.  Make sure deskadmin is an administrator on this machine."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Method Failed: FileService, CopyFile"), std::string::npos) << log;
  const std::string trace = ReadText(kTrace);
  EXPECT_NE(trace.find("LogonUser Failed, error = 1326"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("not the password"), std::string::npos);
  ExpectPasswordNowhere();
}

TEST_F(LogonE2eTest, AnAccountWithoutTheServiceLogonGetsBothRightsAndLogsOn) {
  AddAccount("deskadmin", "");
  ASSERT_EQ(Rights("deskadmin"), "-");
  ServeWithAdmin("deskadmin", kPassword);
  WriteScript("1");
  RunBatch();
  EXPECT_EQ(Rights("deskadmin"), "SeTcbPrivilege,SeServiceLogonRight");
  EXPECT_EQ(ReadText(kLocked), "payload") << ReadText(kLog);
  const std::string trace = ReadText(kTrace);
  for (const char* line : {"EnableUserRight(deskadmin, WS17)", "Account found, SidType = 1", "AddUserRightToAccount OK"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
  ExpectPasswordNowhere();
}

TEST_F(LogonE2eTest, ThePasswordNeverGoesOnTheCommandLine) {
  // A word after the name is no password: the command is refused and no account is made.
  ProgramRun r = Station({"user", "add", "deskadmin", kPassword});
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_EQ(Rights("deskadmin"), "<no account>");
}

}  // namespace
}  // namespace e2e
