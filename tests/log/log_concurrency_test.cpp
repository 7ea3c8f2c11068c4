// Concurrent writers of the distribution log, threads and processes: every line whole, none lost.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "tests/log/log_fixture.h"

namespace {

// Lets several threads, then several processes, write to one log at the same time and checks that
// each line arrives whole and exactly once. Every writer sends 300 lines marked with its name and
// a running number, so the expected file content is known except for its order. ExpectAllLines
// must run only after all writers have ended.
constexpr int kLinesPerWriter = 300;

class LogConcurrencyTest : public logtest::LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // Has to follow the base SetUp, which puts the cap back to 20000. Six writers with 300 lines
    // of at least 57 bytes make over 100000 bytes, so trimming would drop lines.
    agent::Log().maxLogFileSize = INT32_MAX;  // no trim: every line must stay
  }

  static void WriteLines(const std::string& writer) {
    for (int i = 0; i < kLinesPerWriter; ++i) {
      agent::WriteLog(0, 2021 /* "%s" */, (writer + "-" + std::to_string(i) + " " + std::string(40, '.')).c_str());
    }
  }

  // Every line of every writer once, whole, and nothing else.
  void ExpectAllLines(const std::vector<std::string>& writers) {
    std::set<std::string> expected;
    for (const std::string& w : writers) {
      for (int i = 0; i < kLinesPerWriter; ++i) {
        expected.insert("WA02021I->" + w + "-" + std::to_string(i) + " " + std::string(40, '.'));
      }
    }
    std::string text = LogText();
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    std::set<std::string> seen;
    size_t count = 0;
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find("\r\n", start);
      ASSERT_NE(end, std::string::npos);
      std::string line = text.substr(start, end - start);
      EXPECT_EQ(expected.count(line), 1u) << "not a whole line: " << line;
      seen.insert(line);
      ++count;
      start = end + 2;
    }
    // Catches a line written twice, which the set of seen lines would hide.
    EXPECT_EQ(count, expected.size());
    std::vector<std::string> missing;
    for (const std::string& line : expected) {
      if (!seen.count(line)) missing.push_back(line);
    }
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty vector.
    EXPECT_TRUE(missing.empty()) << missing.size() << " lines lost, the first: " << missing.front();
  }
};

TEST_F(LogConcurrencyTest, ThreadsNeitherInterleaveNorLoseLines) {
  std::vector<std::string> names = {"T0", "T1", "T2", "T3", "T4", "T5"};
  std::vector<std::thread> threads;
  for (const std::string& name : names) threads.emplace_back([name] { WriteLines(name); });
  for (std::thread& t : threads) t.join();
  ExpectAllLines(names);
}

TEST_F(LogConcurrencyTest, ProcessesNeitherInterleaveNorLoseLines) {
  std::vector<std::string> names = {"P0", "P1", "P2"};
  std::vector<pid_t> children;
  // Starts at 1 because the parent itself writes as names[0].
  for (size_t i = 1; i < names.size(); ++i) {
    pid_t pid = ::fork();
    ASSERT_NE(pid, -1);
    // The child must leave through _exit, or it would go on running the rest of the test and the
    // teardown as a second test process.
    if (pid == 0) {
      WriteLines(names[i]);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  WriteLines(names[0]);
  // Bounded: each child writes its lines in a few seconds at worst.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (pid_t pid : children) {
    int status = 0;
    pid_t done = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running. All children share one
    // deadline.
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The second waitpid collects the killed child, so no zombie is left behind.
    if (done == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "writer process did not finish";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ExpectAllLines(names);
}

}  // namespace
