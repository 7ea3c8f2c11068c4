// kill -9 against the writers of the station: the profile writer, the script rewrites and
// `station init`, killed at random moments (seeded, a bounded number of times) and at chosen
// points of the fault table. Each kill leaves the old file or the new one, never a broken one, the
// next run takes back what the killed one left, and temporary files never pile up.
#include <signal.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/station.h"
#include "tests/support/host_files.h"
#include "tests/support/process_reaper.h"
#include "tests/support/program_run.h"
#include "tests/support/station_test.h"

namespace {

using testsupport::ProcessReaper;
using testsupport::WaitUntil;

constexpr unsigned kSeed = 20261221;
constexpr int kRandomKills = 25;
constexpr int kWaitMs = 30000;
const std::string kTarget = "C:\\KILL\\KILL.INI";

// The padding the writer puts after the number (tests/kill_writer).
std::string ValueOf(long n) { return std::to_string(n) + ":" + std::string(512, 'v'); }

// Version n of the written file: V of [Data] and a constant tail large enough that a rewrite takes
// a while.
std::string VersionText(long n) {
  std::string text = "[Data]\r\nV=" + ValueOf(n) + "\r\n[Pad]\r\n";
  for (int i = 0; i < 400; ++i) text += "P" + std::to_string(i) + "=" + std::string(100, 'p') + "\r\n";
  return text;
}

// The version a file holds, or -1 when it is not exactly one of the versions.
long VersionOf(const std::string& text) {
  const std::string head = "[Data]\r\nV=";
  if (text.compare(0, head.size(), head) != 0) return -1;
  long n = std::strtol(text.c_str() + head.size(), nullptr, 10);
  return text == VersionText(n) ? n : -1;
}

std::vector<std::string> Names(const std::string& hostDir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(hostDir, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Waits (bounded) for the end of a child; its wait status, or -1 when it did not end in time.
int WaitStatus(pid_t pid) {
  int status = 0;
  bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, kWaitMs);
  return ended ? status : -1;
}

bool KilledBySigkill(int status) { return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

class KillSafetyTest : public testsupport::StationTest {
 protected:
  pid_t Start(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), testsupport::BinaryDir() + "/" + program);
    testsupport::ProgramOptions options;
    options.outputBase = m_root + "/run-" + std::to_string(++m_runs);
    options.setEnv = {{"DESKWARD_STATION", m_root}};
    pid_t pid = testsupport::StartProgram(args, options);
    EXPECT_GT(pid, 0);
    return pid;
  }
  // Runs to its end; the exit code (-1: killed or not ended in time).
  int Run(const std::string& program, const std::vector<std::string>& args) {
    int status = WaitStatus(Start(program, args));
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static void KillNow(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }

  std::string TargetText() const { return testsupport::ReadHostFile(Host(kTarget)); }
  // Everything in the target's directory but the target: what the writers left.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names = Names(Host("C:\\KILL"));
    names.erase(std::remove(names.begin(), names.end(), "KILL.INI"), names.end());
    return names;
  }

  ProcessReaper m_reaper;
  int m_runs = 0;
};

class KillWriterTest : public KillSafetyTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // Without user xattrs the script rewrites cannot mark their temporary files, and leave them.
  bool MarksKept(const std::string& mode) {
    if (mode != "script") return true;
    WriteText("C:\\KILL\\PROBE", "");
    const std::string probe = Host("C:\\KILL\\PROBE");
    bool kept = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    ::unlink(probe.c_str());
    return kept;
  }
};

TEST_P(KillWriterTest, RandomKillsLeaveAWholeFileAndNoPileOfTemporaries) {
  const std::string mode = GetParam();
  WriteText(kTarget, VersionText(0));
  if (!MarksKept(mode)) GTEST_SKIP() << "no user xattrs on this host";
  std::mt19937 rng(kSeed);
  std::uniform_int_distribution<int> delayUs(0, 20000);
  long last = 0;
  int killedWithTemporary = 0;
  for (int k = 0; k < kRandomKills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    pid_t pid = Start("kill_writer", {mode, kTarget});
    // Killed only once it writes, so that the kill does not land in its start-up.
    ASSERT_TRUE(WaitUntil([&] { return VersionOf(TargetText()) > last; }, kWaitMs));
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
    KillNow(pid);
    long now = VersionOf(TargetText());
    ASSERT_GT(now, last) << "not a whole version";
    last = now;
    std::vector<std::string> left = Leftovers();
    EXPECT_LE(left.size(), 1u) << "temporary files pile up: " << ::testing::PrintToString(left);
    killedWithTemporary += !left.empty();
  }
  ASSERT_EQ(Run("kill_writer", {mode, kTarget, "--count", "1"}), 0);
  EXPECT_EQ(VersionOf(TargetText()), last + 1);
  EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
  RecordProperty("kills_that_left_a_temporary_file", killedWithTemporary);
}

TEST_P(KillWriterTest, KillsAtChosenPointsLeaveTheOldFileAndTheNextWriteTakesItsTemporaryBack) {
  const std::string mode = GetParam();
  if (!MarksKept(mode)) GTEST_SKIP() << "no user xattrs on this host";
  struct Row {
    const char* mode;
    const char* operation;
    const char* pattern;
  } rows[] = {
      {"script", "WriteFile", "*\\KILL.INA"},               // the temporary file made, nothing in it
      {"script", "MoveFile", "*\\KILL.INA"},                // written and flushed, not renamed
      {"profile", "WritePrivateProfileString", "*\\KILL.INI"},  // the temporary file made
      {"profile", "WriteFile", "*\\~PRF*"},
  };
  long version = 5;
  for (const Row& row : rows) {
    if (mode != row.mode) continue;
    SCOPED_TRACE(std::string(row.operation) + " " + row.pattern);
    WriteText(kTarget, VersionText(version));
    int status = WaitStatus(Start("kill_writer", {mode, kTarget, "--kill-at", row.operation, row.pattern}));
    ASSERT_TRUE(KilledBySigkill(status)) << status;
    EXPECT_EQ(VersionOf(TargetText()), version);
    EXPECT_EQ(Leftovers().size(), 1u) << ::testing::PrintToString(Leftovers());
    ASSERT_EQ(Run("kill_writer", {mode, kTarget, "--count", "1"}), 0);
    EXPECT_EQ(VersionOf(TargetText()), version + 1);
    EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
    version += 10;
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, KillWriterTest, ::testing::Values("profile", "script"));

class KillInitTest : public KillSafetyTest {
 protected:
  std::string NewRoot() { return m_root + "/init-" + std::to_string(++m_roots); }
  int StationInit(const std::string& root) { return Run("station", {"--root", root, "init"}); }

  // What a kill may leave: each file missing or whole, never empty or half written.
  static void ExpectNothingBroken(const std::string& root) {
    const std::string ini = root + "/station.ini";
    if (std::filesystem::exists(ini)) {
      win::StationConfig cfg;
      std::string err;
      EXPECT_TRUE(win::ParseStationIni(testsupport::ReadHostFile(ini), root, &cfg, &err)) << err;
    }
    for (const auto& [name, text] : Defaults()) {
      const std::string host = root + "/drives/C/WINDOWS/" + name;
      if (std::filesystem::exists(host)) {
        EXPECT_EQ(testsupport::ReadHostFile(host), text) << name;
      }
    }
  }
  static void ExpectWholeStation(const std::string& root) {
    EXPECT_TRUE(std::filesystem::exists(root + "/station.ini"));
    ExpectNothingBroken(root);
    for (const auto& [name, text] : Defaults()) EXPECT_TRUE(std::filesystem::exists(root + "/drives/C/WINDOWS/" + name));
    std::vector<std::string> names = Names(root), windows = Names(root + "/drives/C/WINDOWS");
    EXPECT_EQ(std::count(names.begin(), names.end(), "station.ini.new"), 0);
    EXPECT_EQ(std::count_if(windows.begin(), windows.end(), [](const std::string& n) { return n.rfind("~PRF", 0) == 0; }), 0)
        << ::testing::PrintToString(windows);
  }
  static std::vector<std::pair<std::string, std::string>> Defaults() {
    return {{"WIN.INI", "[windows]\r\nload=\r\nrun=\r\n"}, {"SYSTEM.INI", "[boot]\r\nshell=Explorer.exe\r\n"}};
  }

  int m_roots = 0;
};

TEST_F(KillInitTest, AKilledInitIsCompletedByTheNext) {
  struct Row {
    const char* operation;
    const char* pattern;
  } rows[] = {
      {"ReplaceHostFile", "*/station.ini"},             // written beside station.ini, not renamed
      {"WritePrivateProfileString", "*\\WIN.INI"},      // station.ini whole, WIN.INI begun
      {"WritePrivateProfileString", "*\\SYSTEM.INI"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    const std::string root = NewRoot();
    int status = WaitStatus(Start("kill_writer", {"init", root, "--kill-at", row.operation, row.pattern}));
    ASSERT_TRUE(KilledBySigkill(status)) << status;
    ExpectNothingBroken(root);
    ASSERT_EQ(StationInit(root), 0);
    ExpectWholeStation(root);
  }
}

TEST_F(KillInitTest, RandomKillsOfStationInitAreCompletedByTheNext) {
  // How long one whole init takes here, so that the kills spread over all of it.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(StationInit(NewRoot()), 0);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::mt19937 rng(kSeed);
  std::uniform_int_distribution<long> delayUs(0, took.count());
  for (int k = 0; k < kRandomKills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    const std::string root = NewRoot();
    pid_t pid = Start("station", {"--root", root, "init"});
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
    KillNow(pid);
    ExpectNothingBroken(root);
    ASSERT_EQ(StationInit(root), 0);
    ExpectWholeStation(root);
  }
}

}  // namespace
