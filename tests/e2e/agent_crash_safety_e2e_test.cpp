// SIGKILL against the agent process: the installed service of a fresh station, with `fleetmgr
// serve` as its manager, runs a 20-line distribution inserted with `fleetmgr insert` after event
// 38 and is killed at chosen points by the fault table, armed from DESKWARD_FAULTS (the station
// allows it with TestFaults=yes): before a line (at the line trace's entry for it), inside the
// mark of a line (its one-byte write), inside the State rewrites, at the status report's append
// and send, and at the master exchange's rename. The service is then started again and woken once
// more. After each kill: the distribution completes, no line that was marked done runs again (the
// manager's record of the lines' SetKeyName calls is the journal; only the line in flight may run
// twice), the restarted run reports from the restored State, the manager records exactly one
// "StatusDatabase" report of it, and the script and the master are whole.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

#include <sys/wait.h>

#include "tests/e2e/agent_process.h"

namespace e2e {
namespace {

const char kScript[] = "C:\\DESKWARD\\WSAGENT.INI";
const char kExchange[] = "C:\\DESKWARD\\WSAGENT.TMP";
const char kMaster[] = "C:\\SCRIPTS\\WS17.INI";
const char kTrace[] = "C:\\TRACE\\LINES.LOG";
// The first name the whole-file rewrite of the script tries for its temporary file.
const char kRewriteTemporary[] = "C:\\DESKWARD\\WSAGENT.INA";
constexpr int kLines = 20;

std::string Data(int i) { return "WS17,Key" + std::to_string(i) + ",value"; }
std::string Method(int i) {
  return "OLE_OA1, Vantorix, SetKeyName, 1.00.00, , " + std::to_string(Data(i).size()) + ", -" + Data(i);
}

// The agent's settings file, which is also its script; the master at the manager starts as the
// same text.
std::string ScriptText() {
  return "[Control]\r\nTransportType=XPNBIOS.DLL\r\nComputerDir=C:\\DESKWARD\r\nNetworkName=WS17\r\nNodeName=WS17\r\n"
         "RemoteSource=\\\\FLEETMGR\\\\C:\\SCRIPTS\\WS17.INI\r\n[Variables]\r\nLogLevel=1\r\nInventoryUpdate=0\r\n"
         "[XPNBIOS.DLL]\r\nClientNetworkAddress=FLEETMGR\r\n[Commands]\r\n";
}

// The lines of [Commands] of a script text (line ends cut).
std::vector<std::string> CommandLines(const std::string& text) {
  std::vector<std::string> lines;
  const size_t at = text.find("[Commands]");
  if (at == std::string::npos) return lines;
  std::istringstream in(text.substr(at));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line) && (line.empty() || line[0] != '[')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The method lines (their numbers) that a line trace shows taken up, in order.
std::vector<int> TracedLines(const std::string& trace) {
  std::vector<int> lines;
  std::istringstream in(trace);
  std::string entry;
  const std::string prefix = "Line-OLE_OA1, Vantorix, SetKeyName";
  while (std::getline(in, entry)) {
    const size_t key = entry.find(",Key");
    if (entry.rfind(prefix, 0) == 0 && key != std::string::npos) lines.push_back(std::atoi(entry.c_str() + key + 4));
  }
  return lines;
}

std::vector<int> Range(int first, int last) {
  std::vector<int> numbers;
  for (int i = first; i <= last; ++i) numbers.push_back(i);
  return numbers;
}

// A kill point: the DESKWARD_FAULTS of the killed start, and what the killed run must have left.
struct KillPoint {
  std::string name;
  std::string faults;
  int done;           // lines of the distribution marked done, the header first; -1: none of them in the script
  int ran;            // lines whose method reached the manager
  bool state;         // State is in the script
  bool reportQueued;  // WSAGENT.QUE holds the report
  int reportsAtMost = 1;
  std::string scriptHolds = "";  // a text the killed run's script holds
};

std::string Kill(const std::string& operation, int nth, const std::string& pattern) {
  return "kill " + operation + " " + std::to_string(nth) + " " + pattern;
}

class AgentCrashSafetyTest : public AgentE2eTest {
 protected:
  void Configure(win::StationConfig& cfg) override {
    AgentE2eTest::Configure(cfg);
    cfg.testFaults = true;
  }
  void SetUp() override {
    AgentE2eTest::SetUp();
    if (HasFatalFailure()) return;
    WriteText("C:\\DESKWARD\\wssecure.dat", "C:\\PRIVATE\n");
    // The line trace: one entry per line the interpreter takes up, before it runs.
    std::filesystem::create_directories(Host("C:\\TRACE"));
    WriteText("C:\\WINDOWS\\DWTRACE.INI", std::string("[DESKWARD]\r\nLogLevel=2\r\nLogFile=") + kTrace + "\r\n");
    ServeOnLan();
    InstallService();
  }

  // A fresh script and master with the case's distribution inserted; the known lines of it.
  void Prepare(int round) {
    StopService();
    for (const char* file : {kScript, kExchange, kQueue, kLog, kTrace}) ::unlink(Host(file).c_str());
    WriteText(kScript, ScriptText());
    WriteHostFile(ManagerFile(kMaster), ScriptText());
    std::string text;
    for (int i = 1; i <= kLines; ++i) text += Method(i) + "\r\n";
    const std::string linesFile = ManagerFile("C:\\SCRIPTS\\NEW.TXT");
    WriteHostFile(linesFile, text);
    m_id = "ID" + std::to_string(round);
    m_name = "Case" + std::to_string(round);
    ProgramRun r = Fleetmgr({"insert", "--root", m_managerRoot, "--site", m_siteFile, "--script",
                             ManagerFile(kMaster), "--lines", linesFile, "--id", m_id, "--name", m_name});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The insert puts the distribution after COPYMARK; the promotion moves the mark after it.
    m_known = CommandLines(MasterText());
    ASSERT_EQ(m_known.size(), static_cast<size_t>(kLines + 2)) << MasterText();
    ASSERT_NE(m_known.front().find("COPYMARK"), std::string::npos) << MasterText();
    std::rotate(m_known.begin(), m_known.begin() + 1, m_known.end());
    m_ranBefore = Calls("SetKeyName").size();
    m_reportsBefore = Calls("StatusDatabase").size();
  }

  // The service started with faults, woken by event 38.
  void StartAndWake(const std::string& faults) {
    ProgramRun r = RunProgram(m_dir, {"station", "service", "start", kServiceName}, {{"DESKWARD_FAULTS", faults}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(Listening());
    m_agent = ServicePid();
    ASSERT_GT(m_agent, 0);
    ASSERT_EQ(Event(38).exitCode, 0);
  }
  // The service started again without faults, by the control manager or by a system start.
  void RestartAndWake(bool boot) {
    ProgramRun r = boot ? RunProgram(m_dir, {"station", "boot"})
                        : RunProgram(m_dir, {"station", "service", "start", kServiceName});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    Wake();
  }
  void Wake() {
    ASSERT_TRUE(Listening());
    ASSERT_EQ(Event(38).exitCode, 0);
  }

  // How many lines of the distribution the script holds done (the header first); -1 when it holds
  // none of them. Fails when a line is none of the known ones (with or without its mark), when the
  // known lines are not all there in their order, or a done line follows a live one.
  int DoneLines(const std::string& text) {
    const std::vector<std::string> lines = CommandLines(text);
    if (lines.size() == 1 && lines[0] == m_known.back()) return -1;  // after the next promotion
    if (lines.empty()) return -1;                                      // before the promotion
    EXPECT_EQ(lines.size(), m_known.size()) << text;
    int done = 0;
    for (size_t i = 0; i < lines.size() && i < m_known.size(); ++i) {
      const bool marked = lines[i] != m_known[i];
      if (!marked) continue;
      EXPECT_EQ(";" + m_known[i].substr(1), lines[i]) << "line " << i << " is damaged";
      EXPECT_EQ(done, static_cast<int>(i)) << "line " << i << " is done after a live one";
      ++done;
    }
    EXPECT_EQ(lines.back(), m_known.back()) << "COPYMARK is not live";
    return done;
  }

  // The master: every line of [Commands] is a line of the distribution, done or not, and it holds
  // all of them or only COPYMARK.
  void ExpectKnownLines(const std::string& text) {
    const std::vector<std::string> lines = CommandLines(text);
    EXPECT_TRUE(lines.size() == m_known.size() || lines == std::vector<std::string>{m_known.back()}) << text;
    for (const std::string& line : lines) {
      const bool known = std::any_of(m_known.begin(), m_known.end(), [&](const std::string& k) {
        return line == k || line == ";" + k.substr(1);
      });
      EXPECT_TRUE(known) << "damaged: " << line;
    }
  }

  std::vector<std::string> NewCalls(const std::string& method, size_t before) {
    std::vector<std::string> calls = Calls(method);
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(std::min(before, calls.size())));
    return calls;
  }
  std::string MasterText() const { return testsupport::ReadHostFile(ManagerFile(kMaster)); }
  std::string Report() const { return "0\t" + m_name + ", " + m_id + ", WS17, WS17, FLEETMGR, 0, 0, 0"; }

  // One kill and restart; every check of the file's head comment.
  void RunKillPoint(int round, const KillPoint& point) {
    SCOPED_TRACE(point.name);
    Prepare(round);
    if (HasFatalFailure()) return;
    StartAndWake(point.faults);
    if (HasFatalFailure()) return;
    // The agent is this process's child (its reaper's); reaped here as the system reaps it, so
    // that nothing takes it for a process that still runs.
    int status = 0;
    ASSERT_TRUE(WaitUntil([&] { return ::waitpid(m_agent, &status, WNOHANG) == m_agent; }, kWaitMs))
        << "not killed: " << ReadText(kLog);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_TRUE(WaitUntil([&] { return ServiceState() == win::SERVICE_STOPPED; }, kWaitMs));
    // What the killed run left.
    const std::string script = ReadText(kScript);
    // Read back through the station's profile reader, as the agent reads it.
    EXPECT_EQ(Key("Control", "RemoteSource", kScript), "\\\\FLEETMGR\\\\C:\\SCRIPTS\\WS17.INI") << script;
    EXPECT_EQ(DoneLines(script), point.done) << script;
    EXPECT_EQ(Key("Control", "State", kScript) != "<none>", point.state) << script;
    EXPECT_NE(script.find(point.scriptHolds), std::string::npos) << script;
    EXPECT_EQ(ReadText(kQueue).find(m_name + ", " + m_id) != std::string::npos, point.reportQueued) << ReadText(kQueue);
    const std::vector<std::string> ranBefore = NewCalls("SetKeyName", m_ranBefore);
    ASSERT_EQ(ranBefore.size(), static_cast<size_t>(point.ran)) << ::testing::PrintToString(ranBefore);
    for (int i = 1; i <= point.ran; ++i) EXPECT_EQ(ranBefore[static_cast<size_t>(i - 1)], "0\t" + Data(i));
    const std::string traceBefore = ReadText(kTrace);
    EXPECT_EQ(TracedLines(traceBefore), Range(1, point.ran)) << traceBefore;
    ExpectKnownLines(MasterText());

    RestartAndWake(round % 2 == 0);
    if (HasFatalFailure()) return;
    // Done when the report has gone to the manager and the master has been advanced past it.
    ASSERT_TRUE(WaitUntil(
        [&] {
          return !NewCalls("StatusDatabase", m_reportsBefore).empty() && !Exists(kQueue) &&
                 CommandLines(MasterText()) == std::vector<std::string>{m_known.back()};
        },
        kWaitMs))
        << ReadText(kLog) << MasterText();
    StopService();
    // The restarted agent took up the lines from the first one not marked done, and no other.
    const int firstLive = point.done >= 0 ? std::max(point.done, 1) : point.ran == kLines ? kLines + 1 : 1;
    const std::string trace = ReadText(kTrace);
    ASSERT_EQ(trace.compare(0, traceBefore.size(), traceBefore), 0) << trace;
    EXPECT_EQ(TracedLines(trace.substr(traceBefore.size())), Range(firstLive, kLines)) << trace;
    std::map<std::string, int> runs;
    for (const std::string& call : NewCalls("SetKeyName", m_ranBefore)) ++runs[call];
    for (int i = 1; i <= kLines; ++i) {
      // Line `ran` ran, but was not marked, when the run was cut: it is the one in flight.
      const bool inFlight = i == point.ran && point.done == point.ran;
      EXPECT_EQ(runs["0\t" + Data(i)], inFlight ? 2 : 1) << "line " << i;
    }
    // A header marked done is not taken up again: the restarted run has the distribution from State.
    if (point.done >= 1 || point.ran == kLines) {
      EXPECT_EQ(CountOf(ReadText(kLog), "WA02021S->START_DISTRIBUTION, " + m_id + ","), 1u) << ReadText(kLog);
    }
    const std::vector<std::string> reports = NewCalls("StatusDatabase", m_reportsBefore);
    EXPECT_LE(reports.size(), static_cast<size_t>(point.reportsAtMost)) << ::testing::PrintToString(reports);
    for (const std::string& report : reports) EXPECT_EQ(report, Report());
    const std::string after = ReadText(kScript);
    EXPECT_EQ(Key("Control", "State", kScript), "<none>") << after;
    EXPECT_EQ(CommandLines(after), std::vector<std::string>{m_known.back()}) << after;
    EXPECT_EQ(Key("Control", "RemoteSource", kScript), "\\\\FLEETMGR\\\\C:\\SCRIPTS\\WS17.INI") << after;
    EXPECT_EQ(MasterText().find("State="), std::string::npos) << MasterText();
    EXPECT_FALSE(Exists(kExchange));
    EXPECT_FALSE(Exists(kRewriteTemporary));
  }

  void RunKillPoints(const std::vector<KillPoint>& points) {
    for (size_t i = 0; i < points.size() && !HasFatalFailure(); ++i) RunKillPoint(static_cast<int>(i + 1), points[i]);
  }

  std::vector<std::string> m_known;
  std::string m_id, m_name;
  size_t m_ranBefore = 0, m_reportsBefore = 0;
  pid_t m_agent = -1;
};

// The nth CreateFile of the line trace in the agent's process is its entry for: 1 the empty pass
// before the first promotion, 2 the header, then each line and its method's "CoreMethod". Killed
// there, the line before is marked done and the line has not begun.
int TraceEntryOfLine(int line) { return 3 + 2 * (line - 1); }

TEST_F(AgentCrashSafetyTest, KilledBeforeALineTheRestartRunsEveryLineOnce) {
  std::vector<KillPoint> points;
  for (int line = 1; line <= kLines; ++line)
    points.push_back({"before line " + std::to_string(line), Kill("CreateFile", TraceEntryOfLine(line), kTrace), line,
                      line - 1, true, false});
  RunKillPoints(points);
}

TEST_F(AgentCrashSafetyTest, KilledInsideTheMarkOfALineOnlyThatLineRunsTwice) {
  std::vector<KillPoint> points;
  for (int line = 0; line <= kLines; ++line)
    points.push_back({"in the mark of line " + std::to_string(line), Kill("WriteFile", line + 1, kScript), line, line,
                      true, false});
  RunKillPoints(points);
}

TEST_F(AgentCrashSafetyTest, KilledInTheStateRewritesTheReportAndTheExchange) {
  const std::string rewrite = "C:\\DESKWARD\\WSAGENT.IN?";
  RunKillPoints({
      // The rewrite before the header's State wrote the promoted distribution's line count.
      {"in the State write of the header", Kill("MoveFile", 3, rewrite), 0, 0, false, false, 1,
       "LinesInDistribution=20\r\n"},
      {"in the State write's temporary file", Kill("WriteFile", 3, kRewriteTemporary), 0, 0, false, false, 1,
       "LinesInDistribution=20\r\n"},
      {"in the State removal at the end", Kill("MoveFile", 4, rewrite), kLines + 1, kLines, true, true},
      {"at the report's queue look-up", Kill("CreateFile", 2, kQueue), kLines + 1, kLines, true, false},
      {"in the report's append", Kill("WriteFile", 1, kQueue), kLines + 1, kLines, true, false},
      {"at the send of the queue", Kill("CreateFile", 4, kQueue), -1, kLines, false, true},
      {"in the mark of the sent report", Kill("WriteFile", 2, kQueue), -1, kLines, false, true, 2},
      {"after the send, at the queue's removal", Kill("DeleteFile", 1, kQueue), -1, kLines, false, true},
      {"at the first exchange's rename", Kill("MoveFile", 1, kExchange), -1, 0, false, false},
      {"at the second exchange's rename", Kill("MoveFile", 2, kExchange), kLines + 1, kLines, false, true},
  });
}

}  // namespace
}  // namespace e2e
