// `station user add|passwd NAME` asking the password at a real (pseudo-)terminal: asked twice with
// echo off, nothing typed shows, echo is back on afterwards, the account then logs on with what was
// typed; a mismatch, an empty entry, the end of input or a signal while it asks changes nothing and
// leaves echo on.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>

#include "platform/account.h"
#include "platform/security.h"
#include "tests/support/process_reaper.h"
#include "tests/support/program_run.h"
#include "tests/support/pty_session.h"
#include "tests/support/station_test.h"

namespace {

using testsupport::PtyExit;
using testsupport::PtySession;

constexpr int kWaitMs = 30000;
constexpr char kFirst[] = "Password: ";
constexpr char kSecond[] = "Password again: ";
// What the terminal shows of a whole entry: the two questions and the tool's own line ends.
constexpr char kBothQuestions[] = "Password: \r\nPassword again: \r\n";
constexpr char kOldPassword[] = "0ld-pa55 word";

bool LogsOn(const std::string& name, const std::string& password) {
  win::HTOKEN token = nullptr;
  const bool ok = win::LogonUser(name, ".", password, 2 /* interactive */, 0, &token);
  if (ok) win::CloseHandle(token);
  return ok;
}

class PasswordTerminalE2e : public testsupport::StationTest {
 protected:
  // `station user VERB NAME [extra...]` on its own terminal, waiting at the first question with
  // echo off.
  void StartAsking(PtySession& tty, const std::string& verb, const std::string& name,
                   std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {testsupport::BinaryDir() + "/station", "user", verb, name};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ASSERT_TRUE(tty.Start(argv));
    ASSERT_TRUE(tty.WaitFor(kFirst, kWaitMs)) << tty.Output();
    EXPECT_FALSE(tty.EchoOn()) << "echo is on while the password is asked";
  }
  // Types the same password at both questions; the tool's end.
  PtyExit TypeTwice(PtySession& tty, const std::string& password) {
    tty.Send(password + "\r");
    EXPECT_TRUE(tty.WaitFor(kSecond, kWaitMs)) << tty.Output();
    EXPECT_FALSE(tty.EchoOn()) << "echo is on at the second question";
    tty.Send(password + "\r");
    return tty.WaitExit(kWaitMs);
  }
  void AddWithFile(const std::string& name, const std::string& password) {
    const std::string file = m_root + "/password.txt";
    std::ofstream(file) << password << "\n";
    const testsupport::ProgramRun r = testsupport::RunProgramToEnd(
        {testsupport::BinaryDir() + "/station", "user", "add", name, "--password-file", file},
        {m_root + "/add", {}, {}, false});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(LogsOn(name, password));
  }
};

TEST_F(PasswordTerminalE2e, AnAccountAddedAtTheTerminalLogsOnWithWhatWasTypedAndNothingShows) {
  const std::string password = "Typed s3cret, not shown";
  PtySession tty;
  ASSERT_NO_FATAL_FAILURE(StartAsking(tty, "add", "deskadmin", {"--groups", "Administrators"}));
  const PtyExit end = TypeTwice(tty, password);
  ASSERT_TRUE(end.ended) << tty.Output();
  EXPECT_EQ(end.code, 0) << tty.Output();
  // The terminal showed the questions only: no echo of what was typed, nothing else printed.
  EXPECT_EQ(tty.Output(), kBothQuestions);
  EXPECT_TRUE(tty.EchoOn()) << "echo stayed off";
  EXPECT_TRUE(LogsOn("deskadmin", password));
  EXPECT_FALSE(LogsOn("deskadmin", password + " "));
  win::StationAccount account;
  ASSERT_TRUE(win::FindStationAccount("deskadmin", &account));
  EXPECT_EQ(account.groups, std::vector<std::string>{"Administrators"});
}

TEST_F(PasswordTerminalE2e, APasswordChangedAtTheTerminalReplacesTheOldOne) {
  ASSERT_NO_FATAL_FAILURE(AddWithFile("deskadmin", kOldPassword));
  const std::string password = "n3w one";
  PtySession tty;
  ASSERT_NO_FATAL_FAILURE(StartAsking(tty, "passwd", "deskadmin"));
  const PtyExit end = TypeTwice(tty, password);
  ASSERT_TRUE(end.ended) << tty.Output();
  EXPECT_EQ(end.code, 0) << tty.Output();
  EXPECT_EQ(tty.Output(), kBothQuestions);
  EXPECT_TRUE(tty.EchoOn());
  EXPECT_TRUE(LogsOn("deskadmin", password));
  EXPECT_FALSE(LogsOn("deskadmin", kOldPassword));
}

TEST_F(PasswordTerminalE2e, WithoutATerminalNothingIsAskedAndNoAccountIsMade) {
  // A session of its own has no controlling terminal: the tool must say so at once, not wait.
  // (Not a group leader, setsid makes the session in place: pid stays the tool's.)
  const std::string output = m_root + "/noterminal";
  const pid_t pid = testsupport::StartProgram(
      {"/usr/bin/setsid", testsupport::BinaryDir() + "/station", "user", "add", "deskadmin"}, {output, {}, {}, false});
  ASSERT_GT(pid, 0);
  int status = 0;
  pid_t ended = 0;
  testsupport::WaitUntil([&] { return (ended = ::waitpid(pid, &status, WNOHANG)) != 0; }, kWaitMs);
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  const int code = ended == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const testsupport::ProgramRun r = testsupport::CollectRun(code, output);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("no terminal to ask at for deskadmin"), std::string::npos) << r.err;
  EXPECT_TRUE(win::ListStationAccounts().empty());
}

// The file and standard input are held to the terminal's rule: an empty first line adds nothing.
TEST_F(PasswordTerminalE2e, AnEmptyPasswordFromAFileOrStandardInputIsRefused) {
  const std::string file = m_root + "/empty.txt";
  std::ofstream(file) << "\n";
  for (const std::string& source : {file, std::string("-")}) {
    SCOPED_TRACE(source);
    const testsupport::ProgramRun r = testsupport::RunProgramToEnd(
        {"/bin/sh", "-c", "exec \"$0\" user add deskadmin --password-file \"$1\" < \"$2\"",
         testsupport::BinaryDir() + "/station", source, file},
        {m_root + "/emptyadd", {}, {}, false});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("an empty password is not taken for deskadmin"), std::string::npos) << r.err;
    EXPECT_TRUE(win::ListStationAccounts().empty());
  }
}

// An entry that must change nothing: the keys typed at each question in turn (an empty string:
// the tool is sent `signal` instead), how the tool ends and what it says.
struct RefusedEntry {
  const char* what;
  std::vector<std::string> keys;
  int signal;      // the signal that ends the tool, 0: it exits with 1
  const char* says;  // on the terminal, when it exits
};

const RefusedEntry kRefused[] = {
    {"two different entries", {"first try\r", "second try\r"}, 0, "the two entries differ"},
    {"an empty entry", {"\r", "\r"}, 0, "an empty password is not taken"},
    {"the end of input at the first question", {"\x04"}, 0, "no password was read"},
    {"the end of input at the second question", {"half typed\r", "\x04"}, 0, "no password was read"},
    {"Ctrl-C at the first question", {"\x03"}, SIGINT, ""},
    {"Ctrl-C at the second question", {"half typed\r", "\x03"}, SIGINT, ""},
    {"a terminate signal while it asks", {""}, SIGTERM, ""},
    {"a hang-up while it asks", {"half typed\r", ""}, SIGHUP, ""},
};

// Types the entry's keys, question by question; the tool's end.
PtyExit Enter(PtySession& tty, const RefusedEntry& entry) {
  const char* questions[] = {kFirst, kSecond};
  for (size_t i = 0; i < entry.keys.size(); ++i) {
    EXPECT_TRUE(tty.WaitFor(questions[i], kWaitMs)) << tty.Output();
    if (entry.keys[i].empty()) ::kill(tty.Pid(), entry.signal);
    else tty.Send(entry.keys[i]);
  }
  return tty.WaitExit(kWaitMs);
}

void ExpectEnded(const PtyExit& end, const RefusedEntry& entry, PtySession& tty) {
  ASSERT_TRUE(end.ended) << "still asking:\n" << tty.Output();
  EXPECT_EQ(end.signal, entry.signal) << tty.Output();
  if (entry.signal == 0) {
    EXPECT_EQ(end.code, 1) << tty.Output();
    EXPECT_NE(tty.Output().find(entry.says), std::string::npos) << tty.Output();
  }
  EXPECT_EQ(tty.Output().find("typed"), std::string::npos) << "echoed:\n" << tty.Output();
  EXPECT_EQ(tty.Output().find("try"), std::string::npos) << "echoed:\n" << tty.Output();
  EXPECT_TRUE(tty.EchoOn()) << "echo stayed off";
}

TEST_F(PasswordTerminalE2e, AnEntryThatIsRefusedOrInterruptedAddsNoAccountAndLeavesEchoOn) {
  int n = 0;
  for (const RefusedEntry& entry : kRefused) {
    SCOPED_TRACE(entry.what);
    const std::string name = "user" + std::to_string(++n);
    PtySession tty;
    ASSERT_NO_FATAL_FAILURE(StartAsking(tty, "add", name));
    ExpectEnded(Enter(tty, entry), entry, tty);
    win::StationAccount account;
    EXPECT_FALSE(win::FindStationAccount(name, &account));
  }
  EXPECT_TRUE(win::ListStationAccounts().empty());
}

TEST_F(PasswordTerminalE2e, AnEntryThatIsRefusedOrInterruptedKeepsTheOldPassword) {
  ASSERT_NO_FATAL_FAILURE(AddWithFile("deskadmin", kOldPassword));
  for (const RefusedEntry& entry : kRefused) {
    SCOPED_TRACE(entry.what);
    PtySession tty;
    ASSERT_NO_FATAL_FAILURE(StartAsking(tty, "passwd", "deskadmin"));
    ExpectEnded(Enter(tty, entry), entry, tty);
    EXPECT_TRUE(LogsOn("deskadmin", kOldPassword));
    for (const std::string& keys : entry.keys) {
      if (keys.size() > 1) {
        EXPECT_FALSE(LogsOn("deskadmin", keys.substr(0, keys.size() - 1)));
      }
    }
  }
}

}  // namespace
