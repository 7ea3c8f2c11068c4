// Temporary files that a rewriter killed before its rename left: taken back by the next rewrite
// of the same file, while every other file of the same name shape stays.
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/script/profile_operations.h"
#include "platform/file.h"
#include "platform/filesys.h"
#include "platform/rewrite_temporary.h"
#include "tests/script/script_test_support.h"
#include "tests/support/process_reaper.h"

namespace {

using agent::FileOpContext;

const std::string kFile = "C:\\P\\WSAGENT.INI";

class RewriteLeftoverTest : public scripttest::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    WriteText(kFile, "[Boot]\r\nA=1\r\n");
    if (::setxattr(Host(kFile).c_str(), "user.probe", "1", 1, 0) != 0) GTEST_SKIP() << "no user xattrs on this host";
    ::removexattr(Host(kFile).c_str(), "user.probe");
  }

  // Temporary files of target as a writer leaves them that dies with them open.
  static void LeaveTemporaries(const std::vector<std::string>& paths, const std::string& target) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::vector<win::FileHandle> files;
      for (const std::string& path : paths) {
        files.push_back(win::CreateFile(path, win::GENERIC_READ | win::GENERIC_WRITE, 0, win::CREATE_NEW));
        if (!files.back() || !win::MarkRewriteTemporary(files.back(), target) || !win::WriteFile(files.back(), "half", 4)) {
          ::_exit(1);
        }
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  bool Rewrite(const std::string& value) {
    FileOpContext ctx;
    bool ok = agent::WriteProfileValue(ctx, kFile, "Boot", "A", value);
    EXPECT_TRUE(ok) << ctx.ErrorMessage();
    return ok;
  }
};

TEST_F(RewriteLeftoverTest, ALeftoverIsTakenBack) {
  LeaveTemporaries({"C:\\P\\WSAGENT.INA"}, kFile);
  ASSERT_TRUE(Exists("C:\\P\\WSAGENT.INA"));
  ASSERT_TRUE(Rewrite("2"));
  EXPECT_FALSE(Exists("C:\\P\\WSAGENT.INA"));
  EXPECT_EQ(ReadText(kFile), "[Boot]\r\nA=2\r\n");
  // The mark went with the rename: the file itself is no leftover of anything.
  EXPECT_FALSE(win::RemoveDeadRewriteTemporary(kFile, kFile));
}

TEST_F(RewriteLeftoverTest, EveryNameTakenByLeftoversStillLeavesARewrite) {
  // Every name of the temporary-name rule: each character of the file name in turn, A..Y.
  const std::string name = "WSAGENT.INI";
  std::vector<std::string> names;
  for (size_t pos = name.size(); pos-- > 0;) {
    for (char c = 'A'; c <= 'Y'; ++c) {
      std::string candidate = name;
      candidate[pos] = c;
      if (candidate != name) names.push_back("C:\\P\\" + candidate);
    }
  }
  LeaveTemporaries(names, kFile);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Rewrite(std::to_string(10 + i)));
  EXPECT_EQ(ReadText(kFile), "[Boot]\r\nA=12\r\n");
}

TEST_F(RewriteLeftoverTest, FilesThatAreNoDeadWritersLeftoversStay) {
  // Written by hand (no mark), left for another file, or held by a live writer.
  WriteText("C:\\P\\WSAGENT.INA", "mine");
  LeaveTemporaries({"C:\\P\\WSAGENT.INB"}, "C:\\P\\OTHER.INI");
  win::FileHandle live =
      win::CreateFile("C:\\P\\WSAGENT.INC", win::GENERIC_READ | win::GENERIC_WRITE, 0, win::CREATE_NEW);
  ASSERT_TRUE(live);
  ASSERT_TRUE(win::MarkRewriteTemporary(live, kFile));
  ASSERT_TRUE(Rewrite("2"));
  EXPECT_EQ(ReadText("C:\\P\\WSAGENT.INA"), "mine");
  EXPECT_EQ(ReadText("C:\\P\\WSAGENT.INB"), "half");
  EXPECT_TRUE(Exists("C:\\P\\WSAGENT.INC"));
  EXPECT_FALSE(Exists("C:\\P\\WSAGENT.IND"));
  EXPECT_EQ(ReadText(kFile), "[Boot]\r\nA=2\r\n");
}

TEST_F(RewriteLeftoverTest, AWriterIsGoneOnlyWhenItsProcessIs) {
  // A live writer between closing its temporary file and the rename holds no lock on it.
  int toChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(toChild[1]);
    win::FileHandle file = win::CreateRewriteTemporary("C:\\P\\WSAGENT.INA", kFile);
    file.Close();
    char byte;
    while (::read(toChild[0], &byte, 1) < 0) {
    }
    ::_exit(0);
  }
  ::close(toChild[0]);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Exists("C:\\P\\WSAGENT.INA"); }, 30000));
  ASSERT_TRUE(Rewrite("2"));
  EXPECT_TRUE(Exists("C:\\P\\WSAGENT.INA"));
  ::close(toChild[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(Rewrite("3"));
  EXPECT_FALSE(Exists("C:\\P\\WSAGENT.INA"));

  // A mark whose pid now belongs to another process (the start time differs) is a dead writer's.
  WriteText("C:\\P\\WSAGENT.INA", "half");
  const std::string reused = "WSAGENT.INI\n" + std::to_string(::getppid()) + "\n1";
  ASSERT_EQ(::setxattr(Host("C:\\P\\WSAGENT.INA").c_str(), "user.deskward.rewrite", reused.data(), reused.size(), 0), 0);
  ASSERT_TRUE(Rewrite("4"));
  EXPECT_FALSE(Exists("C:\\P\\WSAGENT.INA"));
  EXPECT_EQ(ReadText(kFile), "[Boot]\r\nA=4\r\n");
}

}  // namespace
