// SIGKILL against the line interpreter: a 20-line distribution is run in a child process that is
// killed at every line boundary, inside every MarkLineDone (at its one-byte write), inside the
// rewrites of State and at the status report's append; a fresh process then resumes the run, as
// the agent does at its next start. After each kill: the distribution completes, no line that
// was marked done runs again (only the line in flight may run twice), the State saved at the
// header names the distribution in its one status report, and the script is byte for byte the
// original with ";" over the first character of each done line.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "agent/log/agent_log.h"
#include "agent/methods/method_executor_line.h"
#include "agent/script/distribution_state.h"
#include "agent/script/line_interpreter.h"
#include "agent/script/script_line.h"
#include "agent/script/seal_seed.h"
#include "agent/state/agent_settings.h"
#include "platform/faults.h"
#include "tests/script/script_test_support.h"
#include "tests/support/host_files.h"
#include "tests/support/standalone_interpreter_host.h"
#include "tests/support/station_test.h"

namespace {

const std::string kDirectory = "C:\\AG\\";
const std::string kScript = kDirectory + "WSAGENT.INI";
const std::string kQueue = kDirectory + "WSAGENT.QUE";
constexpr int kLines = 20;
constexpr int kWaitMs = 60000;

std::string Data(int i) { return "WS17,Key" + std::to_string(i) + ",value"; }
std::string Method(int i) {
  return "OLE_OA1, Vantorix, SetKeyName, 1.00.00, , " + std::to_string(Data(i).size()) + ", -" + Data(i);
}

// What the child does around the lines: the kill point, and the journal of lines run (one write
// per line with O_APPEND, so a line that ran is in it whatever happens next).
struct KillPoint {
  std::string name;
  int line = 0;              // 1-based line of the distribution the point belongs to
  bool beforeLine = false;   // killed when line is about to run (the boundary after line - 1)
  std::string operation;     // armed right after line ran (or at the start when line is 0)
  std::string pattern;
};

class JournalHost : public testsupport::StandaloneInterpreterHost {
 public:
  JournalHost(std::string journal, const KillPoint* kill) : m_journal(std::move(journal)), m_kill(kill) {
    managerServer = "FLEETMGR";
  }
  int ExecuteMethod(const std::string& text) override {
    const std::string data = text.substr(text.find('-') + 1);
    const int line = std::stoi(data.substr(data.find("Key") + 3));
    if (m_kill && m_kill->beforeLine && m_kill->line == line) ::raise(SIGKILL);
    const std::string entry = data + "\n";
    const int fd = ::open(m_journal.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0 || ::write(fd, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size())) return agent::MethodStop;
    ::close(fd);
    if (m_kill && !m_kill->beforeLine && m_kill->line == line) win::faults::KillAtNext(m_kill->operation, m_kill->pattern);
    return agent::MethodOk;
  }

 private:
  std::string m_journal;
  const KillPoint* m_kill;
};

// A station with the shipped seal settings, as the script tests have it.
class CrashSafetyTest : public scripttest::ScriptTest {
 protected:
  // The script: a header, kLines method lines, COPYMARK and a pending distribution after it.
  std::string ScriptText() {
    std::string text = "[Control]\r\nNetworkName=WS17\r\n[Commands]\r\n";
    auto add = [&](const std::string& line) { text += scripttest::Sealed(line) + "\r\n"; };
    add("START_DISTRIBUTION, 17, , , Workstation, Setup, 1997 01/01, NoUndo, Regular, 1C");
    for (int i = 1; i <= kLines; ++i) add(Method(i));
    add("COPYMARK");
    add("START_DISTRIBUTION, 18, , , Workstation, Later, 2099 01/01, NoUndo, Regular, 0");
    return text;
  }

  // One process of the agent's run: the state restored, the interpreter to its end. Its wait
  // status.
  int RunChild(const KillPoint* kill) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      agent::AgentSettings& s = agent::Settings();
      s.agentDirectory = kDirectory;
      s.networkName = "WS17";
      s.nodeName = "WS17";
      s.maxNumberOfUndos = 0;
      agent::SetAgentDirectory(kDirectory);
      agent::TheDistribution() = {};
      if (kill && kill->line == 0) win::faults::KillAtNext(kill->operation, kill->pattern);
      JournalHost host(m_root + "/journal", kill);
      agent::FileOpContext ctx;
      agent::RestoreState(ctx, kScript);
      agent::LineInterpreter interpreter(host, ctx, kScript);
      ::_exit(interpreter.RunCommands() == agent::EndOfDistribution ? 0 : 1);
    }
    int status = -1;
    for (int waited = 0; waited < kWaitMs; waited += 10) {
      if (::waitpid(pid, &status, WNOHANG) == pid) return status;
      ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }

  std::vector<std::string> Journal() {
    std::vector<std::string> lines;
    std::istringstream in(testsupport::ReadHostFile(m_root + "/journal"));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
};

// [Commands] of the script is the original's with some first characters turned into ";" (the
// sections before it may hold State); *done: which of its lines are marked.
void ExpectOnlyMarks(const std::string& original, const std::string& now, std::vector<bool>* done) {
  const size_t a0 = original.find("[Commands]"), b0 = now.find("[Commands]");
  ASSERT_NE(b0, std::string::npos) << now;
  const std::string a = original.substr(a0), b = now.substr(b0);
  ASSERT_EQ(b.size(), a.size()) << now;
  std::istringstream ia(a), ib(b);
  std::string la, lb;
  std::getline(ia, la);
  std::getline(ib, lb);
  done->clear();
  while (std::getline(ia, la) && std::getline(ib, lb)) {
    if (la != lb) {
      ASSERT_EQ(lb[0], ';') << lb;
      ASSERT_EQ(la.substr(1), lb.substr(1));
    }
    done->push_back(lb[0] == ';');
  }
}

TEST_F(CrashSafetyTest, AKilledRunResumesWithoutRunningADoneLineAgainAndReportsOnce) {
  std::vector<KillPoint> points;
  for (int line = 1; line <= kLines; ++line) {
    points.push_back({"before line " + std::to_string(line), line, true, "", ""});
    points.push_back({"in the mark of line " + std::to_string(line), line, false, "WriteFile", kScript});
  }
  points.push_back({"in the State write of the header", 0, false, "MoveFile", kDirectory + "WSAGENT.IN?"});
  points.push_back({"in the mark of the header", 0, false, "WriteFile", kScript});
  points.push_back({"at the status report", kLines, false, "CreateFile", kQueue});
  points.push_back({"in the status report's write", kLines, false, "WriteFile", kQueue});
  points.push_back({"in the State clear at the end", kLines, false, "MoveFile", kDirectory + "WSAGENT.IN?"});
  for (const KillPoint& point : points) {
    SCOPED_TRACE(point.name);
    const std::string original = ScriptText();
    WriteText(kScript, original);
    ::unlink(Host(kQueue).c_str());
    ::unlink((m_root + "/journal").c_str());
    const int killed = RunChild(&point);
    ASSERT_TRUE(killed != -1 && WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << "not killed: " << killed;
    // What the killed run left: a whole script whose done lines are the lines it ran.
    std::vector<bool> done;
    ExpectOnlyMarks(original, ReadText(kScript), &done);
    if (HasFatalFailure()) return;
    const std::vector<std::string> ranBefore = Journal();
    const int restart = RunChild(nullptr);
    ASSERT_TRUE(restart != -1 && WIFEXITED(restart) && WEXITSTATUS(restart) == 0) << restart;
    // Every line ran; a line ran twice only when it was the one in flight (run, not yet marked).
    std::map<std::string, int> runs;
    for (const std::string& data : Journal()) ++runs[data];
    for (int i = 1; i <= kLines; ++i) {
      SCOPED_TRACE(i);
      const bool inFlight = !point.beforeLine && point.line == i && point.operation == "WriteFile" &&
                            point.pattern == kScript;
      EXPECT_EQ(runs[Data(i)], inFlight ? 2 : 1);
    }
    EXPECT_LE(ranBefore.size(), static_cast<size_t>(kLines));
    // The header's State named the distribution for the resumed process: one report, with it.
    EXPECT_EQ(ReadText(kQueue), "Vantorix.NAS_Batch, StatusDatabase, Setup, 17, WS17, WS17, FLEETMGR, 0, 0, 0\n");
    const std::string after = ReadText(kScript);
    // State is gone again: the sections before [Commands] are the original's.
    EXPECT_EQ(after.substr(0, after.find("[Commands]")), original.substr(0, original.find("[Commands]"))) << after;
    ExpectOnlyMarks(original, after, &done);
    ASSERT_EQ(done.size(), static_cast<size_t>(kLines + 3));
    for (int i = 0; i <= kLines; ++i) EXPECT_TRUE(done[static_cast<size_t>(i)]) << i;
    EXPECT_FALSE(done[kLines + 1]);  // COPYMARK stays for the advance
    EXPECT_FALSE(done[kLines + 2]);  // the pending distribution is untouched
  }
}

}  // namespace
