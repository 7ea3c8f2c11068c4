// First use of the programs as a new user meets them: without a station every program says so at
// once; --help answers with a usage text and does nothing; the station tool and the manager name
// what was typed when they refuse it.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/service.h"
#include "tests/support/host_files.h"
#include "tests/support/program_run.h"
#include "tests/support/station_test.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramRun;

// Runs argv to its end, but never longer than a generous bound: a program that hangs here is the
// fault under test, so it is ended and reported instead of holding the suite.
ProgramRun RunBounded(const std::vector<std::string>& argv, const std::string& outputBase,
                      const std::vector<std::string>& unsetEnv = {},
                      const std::vector<std::pair<std::string, std::string>>& setEnv = {}) {
  const pid_t pid = testsupport::StartProgram(argv, {outputBase, setEnv, unsetEnv, true});
  // A pid of zero or less means no child was started, so there is nothing to wait for or collect.
  if (pid <= 0) return {};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  // With WNOHANG waitpid returns 0 while the child still runs, so this polls every 10 ms and
  // leaves the loop once the child has been reaped.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // The kill goes to -pid, the whole process group, so helpers the program started end with it;
    // this needs the child to lead a group of its own. The second waitpid blocks until the killed
    // child is reaped.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // -2 cannot be mistaken for another result: a normal exit gives 0 to 255 and death by a
      // signal gives -1 below.
      return testsupport::CollectRun(-2, outputBase);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return testsupport::CollectRun(WIFEXITED(status) ? WEXITSTATUS(status) : -1, outputBase);
}

// The program in the build directory, outside the station's drives. Install makes a copy inside
// the station for tests that need a DOS path.
std::string Built(const std::string& program) { return testsupport::BinaryDir() + "/" + program; }

class FirstUseTest : public testsupport::StationTest {
 protected:
  // The counter goes up before it is used, so a test's first run writes under "run1" and the next
  // under "run2"; a later run does not overwrite the output of an earlier one.
  ProgramRun Run(std::vector<std::string> argv, const std::vector<std::string>& unsetEnv = {},
                 const std::vector<std::pair<std::string, std::string>>& setEnv = {}) {
    return RunBounded(argv, m_root + "/run" + std::to_string(++m_runs), unsetEnv, setEnv);
  }
  // Copies a built program into the station at a DOS path; its host path.
  std::string Install(const std::string& dosPath, const std::string& program) {
    // copy_file does not create missing directories, so the parents are made first. Overwriting
    // lets a test install to the same DOS path twice.
    const fs::path host = Host(dosPath);
    fs::create_directories(host.parent_path());
    fs::copy_file(Built(program), host, fs::copy_options::overwrite_existing);
    return host.string();
  }
  bool PeerRecordsExist() const { return fs::exists(m_root + "/peers.log"); }

  int m_runs = 0;
};

struct ProgramRow {
  const char* program;
  std::vector<std::string> args;
  bool zeroExit;  // the program's own rules end it with 0 on every path
};

const std::vector<ProgramRow>& ProgramsWithoutAStation() {
  static const std::vector<ProgramRow> rows = {
      {"deskward", {}, false},        {"deskward", {"-D"}, false},    {"deskward", {"-B"}, false},
      {"deskward", {"-x"}, false},    {"deskward", {"-i"}, false},    {"deskward", {"-v"}, false},
      {"linetest", {}, true},         {"linetest", {"127.0.0.1"}, true}, {"seedkit", {}, true},
      {"seedkit", {"-S"}, true},      {"kbhook32", {}, false},        {"kbhook32", {"-U"}, false},
      {"setup", {}, false},           {"station", {"info"}, false},   {"station", {"eventlog"}, false},
  };
  return rows;
}

TEST_F(FirstUseTest, WithoutAStationEveryProgramSaysSoAtOnce) {
  // The list serves as both the variables to unset and the choice of round: the first round
  // removes DESKWARD_STATION, the second, with an empty list, points it at a directory that does
  // not exist.
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{"DESKWARD_STATION"}, std::vector<std::string>{}}) {
    const bool unset = !env.empty();
    for (const ProgramRow& row : ProgramsWithoutAStation()) {
      std::vector<std::string> argv = {Built(row.program)};
      argv.insert(argv.end(), row.args.begin(), row.args.end());
      SCOPED_TRACE(std::string(row.program) + " " + (row.args.empty() ? "" : row.args[0]) +
                   (unset ? " (unset)" : " (not a station)"));
      const ProgramRun r = Run(argv, env, unset ? std::vector<std::pair<std::string, std::string>>{}
                                                : std::vector<std::pair<std::string, std::string>>{
                                                      {"DESKWARD_STATION", m_root + "/missing"}});
      // ASSERT ends the test at the first hang; going on could cost 60 seconds for each of the 15
      // rows, in both rounds.
      ASSERT_NE(r.exitCode, -2) << "hangs";
      // Greater than 0, not merely different from 0, so that a program killed by a signal (-1)
      // fails too.
      if (row.zeroExit) EXPECT_EQ(r.exitCode, 0);
      else EXPECT_GT(r.exitCode, 0);
      EXPECT_NE(r.err.find("no station is set"), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("stopped"), std::string::npos) << r.out;
    }
  }
  // Being pointed at a missing station must not create one.
  EXPECT_FALSE(fs::exists(m_root + "/missing"));
}

TEST_F(FirstUseTest, HelpAnswersWithUsageAndDoesNothing) {
  const std::string inst = "C:\\INST\\";
  const std::string seedkit = Install(inst + "SEEDKIT.EXE", "seedkit");
  // Two copies of the setup program under other names sit beside the tools; no row below runs
  // them.
  Install(inst + "DESKWD32.EXE", "setup");
  Install(inst + "APPTALLY.EXE", "setup");
  const std::string kbhook = Install(inst + "KBHOOK32.EXE", "kbhook32");
  const std::string linetest = Install(inst + "LINETEST.EXE", "linetest");
  const std::string setup = Install(inst + "SETUP.EXE", "setup");
  const std::string agent = Install("C:\\DESKWARD\\DESKWD32.EXE", "deskward");
  struct Row {
    std::string program;
    std::string word;
  } rows[] = {
      {agent, "--help"},   {agent, "/?"},         {seedkit, "--help"}, {seedkit, "/?"},
      {linetest, "--help"}, {linetest, "-h"},     {linetest, "/?"},    {kbhook, "--help"},
      {kbhook, "-h"},       {setup, "--help"},    {setup, "-h"},       {Built("station"), "--help"},
      {Built("station"), "-h"}, {Built("station"), "help"}, {Built("fleetmgr"), "--help"},
      {Built("fleetmgr"), "-h"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program + " " + row.word);
    const ProgramRun r = Run({row.program, row.word});
    ASSERT_NE(r.exitCode, -2) << "hangs";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // rfind with start position 0 can match at the very beginning only, so a banner or a blank
    // line before "usage: " fails.
    EXPECT_EQ(r.out.rfind("usage: ", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
  // Nothing ran: no stand-in recorded a start, no hook stayed, no service was installed.
  EXPECT_FALSE(PeerRecordsExist());
  EXPECT_FALSE(fs::exists(m_root + "/kbhook32.hook"));
  EXPECT_TRUE(win::ListServices().empty());
  // Help after a subcommand: "serve --help" has to end instead of serving, since a hang would come
  // back as -2 and fail the exit check. The usage text may stand anywhere in the output here.
  for (const std::vector<std::string>& argv : {std::vector<std::string>{Built("fleetmgr"), "serve", "--help"},
                                               std::vector<std::string>{Built("station"), "service", "--help"}}) {
    const ProgramRun r = Run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("usage: "), std::string::npos) << r.out;
  }
}

TEST_F(FirstUseTest, AgentRunFromOutsideTheStationRefusesToInstall) {
  // Run from the build directory, the agent must refuse both commands with 1 and point to the
  // station command that puts it in place.
  for (const char* command : {"-i", "-r"}) {
    SCOPED_TRACE(command);
    const ProgramRun r = Run({Built("deskward"), command});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("station install-program"), std::string::npos) << r.err;
  }
  // The refusals must come before anything is registered. The same agent is then installed from
  // inside the station to show that its location made the difference.
  EXPECT_TRUE(win::ListServices().empty());
  const std::string agent = Install("C:\\DESKWARD\\DESKWD32.EXE", "deskward");
  const ProgramRun installed = Run({agent, "-i"});
  EXPECT_EQ(installed.exitCode, 0) << installed.err;
  // ASSERT, because the next line indexes the first entry.
  ASSERT_EQ(win::ListServices().size(), 1u);
  // The service is registered under the DOS path, not the host path the test started the agent by.
  EXPECT_EQ(win::ListServices()[0].imagePath, "C:\\DESKWARD\\DESKWD32.EXE");
  Run({agent, "-u"});
}

TEST_F(FirstUseTest, StationToolNamesWhatWasTyped) {
  const std::string station = Built("station");
  // These listings come first because they expect an empty station; the service installed further
  // down adds an entry to the event log.
  ProgramRun r = Run({station, "eventlog"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "the event log is empty\n");
  r = Run({station, "service", "list"});
  EXPECT_EQ(r.out, "no services are installed\n");
  r = Run({station, "net", "use"});
  EXPECT_EQ(r.out, "no network connections\n");
  r = Run({station, "boot"});
  EXPECT_EQ(r.out, "boot: nothing to start\n");
  r = Run({station, "init", "--bogus"});
  // Exit code 2 marks a mistake in what was typed, 1 an operation that failed. The second text
  // check keeps an unknown option from being reported as one that lacks a value.
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("unknown option '--bogus'"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("needs a value"), std::string::npos) << r.err;

  const std::string agent = Install("C:\\DESKWARD\\DESKWD32.EXE", "deskward");
  // The service must exist but not run: then "abc" fails as a number, and the well-formed "1" gets
  // as far as error 1062, not started, instead of 1060, not installed.
  ASSERT_EQ(Run({agent, "-i"}).exitCode, 0);
  const std::string name = "Vantorix Workstation Service";
  r = Run({station, "service", "control", name, "abc"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("control code 'abc' is not a number"), std::string::npos) << r.err;
  r = Run({station, "service", "control", name, "1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("the service has not been started (error 1062)"), std::string::npos) << r.err;
  r = Run({station, "service", "start", "NoSuchService"});
  EXPECT_NE(r.err.find("NoSuchService cannot be opened: no such service is installed (error 1060)"),
            std::string::npos)
      << r.err;
  // The entry was written by the agent's -i above, so the log outlives the process that wrote it.
  r = Run({station, "eventlog"});
  EXPECT_NE(r.out.find(" 100 service installed (category 0): " + name), std::string::npos) << r.out;
  Run({agent, "-u"});
}

TEST_F(FirstUseTest, ManagerNamesTheHostFilesAndRefusesAMistypedRoot) {
  const std::string fleetmgr = Built("fleetmgr");
  // A root that was never created, as a slip in typing "manager-root" would give. Asking for
  // status must fail, not start an empty record there.
  const std::string typo = m_root + "/manager-rot";
  ProgramRun r = Run({fleetmgr, "status", "--root", typo});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find(typo + ": no manager has served this root"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(typo));  // no new empty root

  const std::string site = m_root + "/bad-site.ini";
  {
    // The inner block closes the stream, so the text is on disk before fleetmgr reads it.
    std::ofstream out(site);
    out << "[Site]\nSiteKey=zz\n";
  }
  r = Run({fleetmgr, "serve", "--root", m_root + "/manager", "--site", site});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find(site + ": [Site] "), std::string::npos) << r.err;
  // The user typed a host path, so the message must give that path and not a DOS path on S:.
  EXPECT_EQ(r.err.find("S:\\"), std::string::npos) << r.err;
}

}  // namespace
