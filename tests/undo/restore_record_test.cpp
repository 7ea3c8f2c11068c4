// Putting undo records back: created files and directories removed, overwritten files restored
// from their saved copies after the digest check, files in use replaced at the next start, and
// records carried out a second time after an agent was stopped in the middle.
#include <gtest/gtest.h>

#include "agent/undo/backup_sums.h"
#include "agent/undo/restore_record.h"
#include "agent/undo/schedule_replace.h"
#include "platform/faults.h"
#include "tests/undo/undo_test_support.h"

namespace {

using undotest::UndoFamilyTest;
using undotest::UndoTest;

class RestoreTest : public UndoTest {
 protected:
  // Saves the file as a distribution would before changing it; the saved copy's path.
  std::string Saved(const std::string& path, bool compressed = true) {
    m_env.failCompress = !compressed;
    EXPECT_EQ(m_undo.RecordBackups(path), 0);
    m_env.failCompress = false;
    return m_env.Field(UndoTexts().back(), 3);
  }
};

TEST_F(RestoreTest, WhatTheDistributionCreatedIsRemoved) {
  WriteText("C:\\APP\\NEW.TXT", "new");
  ASSERT_TRUE(win::CreateDirectory("C:\\APP\\NEWDIR"));
  EXPECT_EQ(agent::RestoreRecord(m_env, "", "C:\\APP\\NEW.TXT", true), 1);
  EXPECT_EQ(agent::RestoreRecord(m_env, "", "C:\\APP\\NEWDIR\\", true), 1);
  EXPECT_FALSE(Exists("C:\\APP\\NEW.TXT"));
  EXPECT_FALSE(Exists("C:\\APP\\NEWDIR"));
  // Already gone: done, without a message.
  EXPECT_EQ(agent::RestoreRecord(m_env, "", "C:\\APP\\NEW.TXT", true), 1);
  EXPECT_EQ(LogText().find("WA0"), std::string::npos) << LogText();
}

TEST_F(RestoreTest, ARemovalThatFailsIsAWarning) {
  ASSERT_TRUE(win::CreateDirectory("C:\\APP"));
  ASSERT_TRUE(win::CreateDirectory("C:\\APP\\FULL"));
  WriteText("C:\\APP\\FULL\\KEEP.TXT", "x");
  EXPECT_EQ(agent::RestoreRecord(m_env, "", "C:\\APP\\FULL\\", true), 0);
  EXPECT_NE(LogText().find("WA03026W->not removed C:\\APP\\FULL\\"), std::string::npos) << LogText();
}

TEST_F(RestoreTest, OverwrittenFilesComeBackFromTheirCopies) {
  WriteText("C:\\APP\\A.DLL", "old a");
  WriteText("C:\\APP\\B.DLL", "old b");
  const std::string a = Saved("C:\\APP\\A.DLL");
  const std::string b = Saved("C:\\APP\\B.DLL", false);
  WriteText("C:\\APP\\A.DLL", "new a");
  WriteText("C:\\APP\\B.DLL", "new b");
  EXPECT_EQ(agent::RestoreRecord(m_env, a, "C:\\APP\\A.DLL", true), 1);
  EXPECT_EQ(agent::RestoreRecord(m_env, b, "C:\\APP\\B.DLL", false), 1);
  EXPECT_EQ(ReadText("C:\\APP\\A.DLL"), "old a");
  EXPECT_EQ(ReadText("C:\\APP\\B.DLL"), "old b");
  EXPECT_FALSE(Exists(a));
  EXPECT_FALSE(Exists(b));
}

TEST_F(RestoreTest, AnAlteredCopyIsRefusedAndNamed) {
  WriteText("C:\\APP\\A.DLL", "old a");
  const std::string a = Saved("C:\\APP\\A.DLL");
  WriteText("C:\\APP\\A.DLL", "new a");
  WriteText(a, "PACKED:something else");
  EXPECT_EQ(agent::RestoreRecord(m_env, a, "C:\\APP\\A.DLL", true), 0);
  EXPECT_EQ(ReadText("C:\\APP\\A.DLL"), "new a");
  EXPECT_TRUE(Exists(a));  // kept for whoever looks into it
  EXPECT_NE(LogText().find("WA03026X->The saved copy " + a + " of C:\\APP\\A.DLL was altered after it was made; "
                           "C:\\APP\\A.DLL is not restored."),
            std::string::npos)
      << LogText();
}

TEST_F(RestoreTest, ACopyWithoutDigestIsRestoredAsItIs) {
  WriteText("C:\\APP\\A.DLL", "old a");
  const std::string a = Saved("C:\\APP\\A.DLL");
  win::DeleteFile("C:\\AGENT\\WSAGENT.UNS");  // an undo file written before the digests were kept
  WriteText("C:\\APP\\A.DLL", "new a");
  EXPECT_EQ(agent::RestoreRecord(m_env, a, "C:\\APP\\A.DLL", true), 1);
  EXPECT_EQ(ReadText("C:\\APP\\A.DLL"), "old a");
}

TEST_F(RestoreTest, ARecordCarriedOutAgainAfterAStopIsDone) {
  WriteText("C:\\APP\\A.DLL", "old a");
  const std::string a = Saved("C:\\APP\\A.DLL");
  WriteText("C:\\APP\\A.DLL", "new a");
  ASSERT_EQ(agent::RestoreRecord(m_env, a, "C:\\APP\\A.DLL", true), 1);
  // The agent stopped before the line was marked done: the line runs again.
  EXPECT_EQ(agent::RestoreRecord(m_env, a, "C:\\APP\\A.DLL", true), 1);
  EXPECT_EQ(ReadText("C:\\APP\\A.DLL"), "old a");
  // A copy that is gone while the file does not hold what was saved is a failure, not a success.
  WriteText("C:\\APP\\A.DLL", "changed since");
  EXPECT_EQ(agent::RestoreRecord(m_env, a, "C:\\APP\\A.DLL", true), 0);
  EXPECT_NE(LogText().find("WA01020X->Copy failed."), std::string::npos) << LogText();
}

TEST_F(RestoreTest, AFailedExpansionKeepsTheCopy) {
  WriteText("C:\\APP\\A.DLL", "old a");
  const std::string a = Saved("C:\\APP\\A.DLL", false);
  WriteText("C:\\APP\\A.DLL", "new a");
  // A plain copy given as compressed: the expansion fails.
  win::DeleteFile("C:\\AGENT\\WSAGENT.UNS");
  EXPECT_EQ(agent::RestoreRecord(m_env, a, "C:\\APP\\A.DLL", true), 0);
  EXPECT_TRUE(Exists(a));
  EXPECT_NE(LogText().find("WA01020X->Copy failed. expand " + a), std::string::npos) << LogText();
}

class RestoreInUseTest : public UndoFamilyTest {};

TEST_P(RestoreInUseTest, AFileInUseIsReplacedAtTheNextStart) {
  agent::ClearRestartReplacement();
  WriteText("C:\\APP\\A.DLL", "old a");
  ASSERT_EQ(m_undo.RecordBackups("C:\\APP\\A.DLL"), 0);
  const std::string a = m_env.Field(UndoTexts().back(), 3);
  WriteText("C:\\APP\\A.DLL", "new a");
  WriteText("C:\\APP\\MADE.DLL", "made");
  m_env.inUse = {"C:\\APP\\A.DLL", "C:\\APP\\MADE.DLL"};
  EXPECT_EQ(agent::RestoreRecord(m_env, a, "C:\\APP\\A.DLL", true), 1);
  EXPECT_EQ(agent::RestoreRecord(m_env, "", "C:\\APP\\MADE.DLL", true), 1);
  EXPECT_EQ(ReadText("C:\\APP\\A.DL~"), "old a");
  EXPECT_EQ(ReadText("C:\\APP\\A.DLL"), "new a");
  EXPECT_TRUE(Exists("C:\\APP\\MADE.DLL"));
  EXPECT_EQ(agent::RestartReplacementPending(), IsNt());
  std::vector<win::PendingMove> moves = win::ListPendingMoves();
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].from, "C:\\APP\\A.DL~");
  EXPECT_EQ(moves[0].to, "C:\\APP\\A.DLL");
  EXPECT_EQ(moves[0].fromWininit, !IsNt());
  EXPECT_EQ(moves[1].from, "C:\\APP\\MADE.DLL");
  EXPECT_EQ(moves[1].to, "");
  win::CarryOutPendingMoves();
  EXPECT_EQ(ReadText("C:\\APP\\A.DLL"), "old a");
  EXPECT_FALSE(Exists("C:\\APP\\MADE.DLL"));
  agent::ClearRestartReplacement();
}

TEST_P(RestoreInUseTest, ARemovalThatCannotBeScheduledIsReported) {
  WriteText("C:\\APP\\MADE.DLL", "made");
  m_env.inUse = {"C:\\APP\\MADE.DLL"};
  win::faults::FailNext(IsNt() ? "MoveFileDelayed" : "CreateFile", IsNt() ? "C:\\APP\\MADE.DLL" : "*WININIT.*",
                        win::ERROR_ACCESS_DENIED, 5);
  EXPECT_EQ(agent::RestoreRecord(m_env, "", "C:\\APP\\MADE.DLL", true), 0);
  EXPECT_NE(LogText().find("WA01023W->Unable to remove requested file. C:\\APP\\MADE.DLL"), std::string::npos)
      << LogText();
  EXPECT_TRUE(win::ListPendingMoves().empty());
}

DESKWARD_PER_FAMILY(RestoreInUseTest);

}  // namespace
