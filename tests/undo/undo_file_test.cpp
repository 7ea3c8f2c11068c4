// The undo file: backups with their saved copies and digests, undo scripts, the trim, the list
// of paths already recorded and the saved-copy counter.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent/undo/backup_sums.h"
#include "platform/faults.h"
#include "tests/undo/undo_test_support.h"

namespace {

using undotest::UndoTest;

using Texts = std::vector<std::string>;

// The header opens the distribution's block. The record then names the file and its copy, while
// the digests go to WSAGENT.UNS, where they are found by the path of the copy.
TEST_F(UndoTest, ExistingFileIsSavedCompressedWithItsDigests) {
  WriteText("C:\\APP\\A.DLL", "old a");
  AppendHeader("D1", "First");
  EXPECT_EQ(m_undo.RecordBackups("C:\\APP\\A.DLL"), 0);
  EXPECT_EQ(UndoTexts(), (Texts{"START_DISTRIBUTION, D1, a, b, c, First, 20260101",
                                "RESTORE, C:\\APP\\A.DLL, C:\\AGENT\\UNDO\\UNDO0000.BAK"}));
  EXPECT_EQ(ReadText("C:\\AGENT\\UNDO\\UNDO0000.BAK"), "PACKED:old a");
  std::optional<agent::BackupSum> sum = agent::FindBackupSum("C:\\AGENT\\WSAGENT.UNS", "C:\\AGENT\\UNDO\\UNDO0000.BAK");
  ASSERT_TRUE(sum);
  // The two digests cover different bytes: copySha the stored "PACKED:old a", contentSha the
  // original "old a". The first can show an altered copy, the second whether the file holds what
  // was saved.
  EXPECT_EQ(sum->copySha, agent::FileSha256("C:\\AGENT\\UNDO\\UNDO0000.BAK"));
  EXPECT_EQ(sum->contentSha, agent::FileSha256("C:\\APP\\A.DLL"));
}

TEST_F(UndoTest, RecordKindsByWhatThePathIs) {
  WriteText("C:\\APP\\OLD.TXT", "old");
  WriteText("C:\\APP\\PLAIN.TXT", "plain");
  AppendHeader("D1", "First");
  // Leading separators and blanks are skipped; commas, line feeds and tabs separate.
  EXPECT_EQ(m_undo.RecordBackups(", C:\\APP\\NEW\\\n C:\\APP\\MISSING.TXT\tC:\\APP\\OLD.TXT"), 0);
  // When compression fails, the file is copied as it is and its record starts with BACKUP instead
  // of RESTORE. That word tells a plain copy from one that must be expanded.
  m_env.failCompress = true;
  EXPECT_EQ(m_undo.RecordBackups("C:\\APP\\PLAIN.TXT"), 0);
  EXPECT_EQ(UndoTexts(), (Texts{"START_DISTRIBUTION, D1, a, b, c, First, 20260101", "RESTORE, C:\\APP\\NEW\\",
                                "RESTORE, C:\\APP\\MISSING.TXT", "RESTORE, C:\\APP\\OLD.TXT, C:\\AGENT\\UNDO\\UNDO0000.BAK",
                                "BACKUP, C:\\APP\\PLAIN.TXT, C:\\AGENT\\UNDO\\UNDO0001.BAK"}));
  EXPECT_EQ(ReadText("C:\\AGENT\\UNDO\\UNDO0001.BAK"), "plain");
}

// The rows share one station, so each starts by clearing the log, the switches and the recorded
// paths. Otherwise a message or a skipped path from the row before could decide the result.
TEST_F(UndoTest, FailuresAnswerAndLogTheirMessage) {
  struct Row {
    int n;
    std::string setup;  // what goes wrong
    int result;
    std::string logged;
  } rows[] = {
      {1, "directory", 3018, "WA03052"},
      {2, "copy", 3018, "WA03018"},
      {3, "mapping", 3018, "WA03018"},
      {4, "open", 3018, "WA03018"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    win::DeleteFile("C:\\AGENT\\WSAGENT.LOG");
    // The results are ignored because both directories already exist from the second row on.
    win::CreateDirectory("C:\\APP");
    win::CreateDirectory("C:\\APP\\DIR");
    WriteText("C:\\APP\\F.TXT", "f");
    std::string path = "C:\\APP\\F.TXT";
    m_env.failCompress = m_env.failCopy = false;
    m_env.refuseMapping.clear();
    agent::ForgetRecordedPaths();
    // A path that exists as a directory has no content to save and gets its own message, although
    // the answer is the same 3018.
    if (row.setup == "directory") path = "C:\\APP\\DIR";
    // Both must fail, since a failed compression alone falls back to the plain copy.
    if (row.setup == "copy") m_env.failCompress = m_env.failCopy = true;
    if (row.setup == "mapping") m_env.refuseMapping.insert(path);
    if (row.setup == "open") win::faults::FailNext("CreateFile", "*\\WSAGENT.UND", win::ERROR_SHARING_VIOLATION);
    EXPECT_EQ(m_undo.RecordBackups(path), row.result);
    EXPECT_NE(LogText().find(row.logged), std::string::npos) << LogText();
    EXPECT_NE(LogText().find("C:\\AGENT\\WSAGENT.UND"), std::string::npos);
    // No failure leaves a record behind, so the undo file never names a copy that was not made.
    EXPECT_TRUE(UndoTexts().empty()) << UndoTexts().size();
  }
}

TEST_F(UndoTest, AFailureStopsTheRestOfTheListAndKeepsWhatWasWritten) {
  win::CreateDirectory("C:\\APP");
  win::CreateDirectory("C:\\APP\\DIR");
  // ONE.TXT is missing and gets its record, DIR is a directory and fails, and TWO.TXT is not
  // reached. The record already written is not taken back.
  EXPECT_EQ(m_undo.RecordBackups("C:\\APP\\ONE.TXT,C:\\APP\\DIR,C:\\APP\\TWO.TXT"), 3018);
  EXPECT_EQ(UndoTexts(), (Texts{"RESTORE, C:\\APP\\ONE.TXT"}));
}

TEST_F(UndoTest, NothingIsRecordedWhileUndoIsOff) {
  WriteText("C:\\APP\\A.DLL", "a");
  // Each row has a single reason to record nothing: no undos kept, undo refused, undo mode on, or
  // an empty list. All of them answer 0, so callers do not take them for failures.
  struct Row {
    int n;
    int maxUndos;
    bool noUndo;
    int undoMode;
    std::string list;
  } rows[] = {{1, 0, false, 0, "C:\\APP\\A.DLL"}, {2, 3, true, 0, "C:\\APP\\A.DLL"},
              {3, 3, false, 1, "C:\\APP\\A.DLL"}, {4, 3, false, 0, ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    agent::Settings().maxNumberOfUndos = row.maxUndos;
    agent::Settings().noUndo = row.noUndo;
    agent::Log().undoMode = row.undoMode;
    EXPECT_EQ(m_undo.RecordBackups(row.list), 0);
    EXPECT_EQ(m_undo.RecordUndoScript(row.list.empty() ? "" : "OLE_OA1, X"), 0);
    // The undo file is not even created.
    EXPECT_FALSE(Exists("C:\\AGENT\\WSAGENT.UND"));
  }
}

TEST_F(UndoTest, AFileIsSavedOncePerDistribution) {
  WriteText("C:\\APP\\A.DLL", "a");
  AppendHeader("D1", "First");
  EXPECT_EQ(m_undo.RecordBackups("C:\\APP\\A.DLL"), 0);
  // The path is already recorded in this block, so no second copy is made. A second one would save
  // what the distribution itself had written.
  EXPECT_EQ(m_undo.RecordBackups("C:\\APP\\A.DLL"), 0);
  // The list is rebuilt from the file once forgotten (an agent started again mid-distribution).
  agent::ForgetRecordedPaths();
  EXPECT_EQ(m_undo.RecordBackups("C:\\APP\\A.DLL,C:\\APP\\A.DLL"), 0);
  EXPECT_EQ(m_env.compressions, 1);
  // A new header starts a new block, and the same path is saved again under the next free name.
  AppendHeader("D2", "Second");
  EXPECT_EQ(m_undo.RecordBackups("C:\\APP\\A.DLL"), 0);
  EXPECT_EQ(m_env.compressions, 2);
  EXPECT_EQ(UndoTexts().back(), "RESTORE, C:\\APP\\A.DLL, C:\\AGENT\\UNDO\\UNDO0001.BAK");
}

TEST_F(UndoTest, UndoScriptLinesAreStoredInReverse) {
  // The script is cut at line feeds and stored last part first. "A\nB\n" has three parts, the last
  // one empty, so an empty line is stored ahead of B and A.
  struct Row {
    int n;
    std::string script;
    Texts stored;
  } rows[] = {
      {1, "A\nB\nC", {"C", "B", "A"}},
      {2, "A\nB\n", {"", "B", "A"}},
      {3, "ONLY", {"ONLY"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // Records are appended, so the file is removed to see each script alone.
    win::DeleteFile("C:\\AGENT\\WSAGENT.UND");
    EXPECT_EQ(m_undo.RecordUndoScript(row.script), 0);
    EXPECT_EQ(UndoTexts(), row.stored);
  }
  win::faults::FailNext("CreateFile", "*\\WSAGENT.UND", win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(m_undo.RecordUndoScript("X"), 3018);
}

TEST_F(UndoTest, TrimKeepsTheLastBlocksAndDropsTheOlderCopies) {
  // Each pass writes a block of three lines: header, backup and undo line. The copies are numbered
  // from 0, so D1 owns UNDO0000.BAK and D4 UNDO0003.BAK.
  for (int i = 1; i <= 4; ++i) {
    const std::string file = "C:\\APP\\F" + std::to_string(i) + ".TXT";
    WriteText(file, "content " + std::to_string(i));
    AppendHeader("D" + std::to_string(i), "Dist" + std::to_string(i));
    ASSERT_EQ(m_undo.RecordBackups(file), 0);
    ASSERT_EQ(m_undo.RecordUndoScript("UNDO LINE " + std::to_string(i)), 0);
  }
  // Of four blocks the last three stay, which leaves 3 x 3 = 9 lines beginning with D2.
  EXPECT_EQ(m_undo.TrimUndoFile(3), 1);
  EXPECT_EQ(UndoTexts().front(), "START_DISTRIBUTION, D2, a, b, c, Dist2, 20260101");
  EXPECT_EQ(UndoTexts().size(), 9u);
  EXPECT_FALSE(Exists("C:\\AGENT\\UNDO\\UNDO0000.BAK"));
  EXPECT_TRUE(Exists("C:\\AGENT\\UNDO\\UNDO0001.BAK"));
  // The digest goes together with its copy.
  EXPECT_FALSE(agent::FindBackupSum("C:\\AGENT\\WSAGENT.UNS", "C:\\AGENT\\UNDO\\UNDO0000.BAK"));
  EXPECT_TRUE(agent::FindBackupSum("C:\\AGENT\\WSAGENT.UNS", "C:\\AGENT\\UNDO\\UNDO0001.BAK"));
  // The names ending in $ must not remain beside the finished files.
  EXPECT_FALSE(Exists("C:\\AGENT\\WSAGENT.UND$") || Exists("C:\\AGENT\\WSAGENT.UNS$"));

  EXPECT_EQ(m_undo.TrimUndoFile(3), 1);  // nothing to do
  EXPECT_EQ(UndoTexts().size(), 9u);
  EXPECT_EQ(m_undo.TrimUndoFile(0), 1);  // no undos kept: the file and every copy go
  EXPECT_FALSE(Exists("C:\\AGENT\\WSAGENT.UND"));
  for (const char* copy : {"UNDO0001.BAK", "UNDO0002.BAK", "UNDO0003.BAK"})
    EXPECT_FALSE(Exists(std::string("C:\\AGENT\\UNDO\\") + copy)) << copy;
  EXPECT_EQ(m_undo.TrimUndoFile(3), 0);  // no file to open
}

TEST_F(UndoTest, TrimSparesACopyThatAKeptBlockNames) {
  // A block left behind by an agent stopped while it was taken out: its copy was restored and
  // deleted, and the next distribution saved under the same name.
  WriteText("C:\\APP\\F.TXT", "f");
  AppendHeader("OLD", "Left behind");
  ASSERT_EQ(m_undo.RecordBackups("C:\\APP\\F.TXT"), 0);
  // With the copy gone and the counter back at its start, UNDO0000.BAK is free again and the next
  // block takes the same name.
  win::DeleteFile("C:\\AGENT\\UNDO\\UNDO0000.BAK");
  agent::ResetSavedCopyCounter();
  AppendHeader("NEW", "Next");
  ASSERT_EQ(m_undo.RecordBackups("C:\\APP\\F.TXT"), 0);
  // This is the condition the test depends on: both blocks now name the same copy.
  ASSERT_EQ(UndoTexts().back(), "RESTORE, C:\\APP\\F.TXT, C:\\AGENT\\UNDO\\UNDO0000.BAK");
  // OLD is dropped, but deleting the copy it names would leave NEW with nothing to restore from.
  EXPECT_EQ(m_undo.TrimUndoFile(1), 1);
  EXPECT_EQ(UndoTexts().front(), "START_DISTRIBUTION, NEW, a, b, c, Next, 20260101");
  EXPECT_TRUE(Exists("C:\\AGENT\\UNDO\\UNDO0000.BAK"));
  EXPECT_TRUE(agent::FindBackupSum("C:\\AGENT\\WSAGENT.UNS", "C:\\AGENT\\UNDO\\UNDO0000.BAK"));
}

TEST_F(UndoTest, TheCounterTakesTheFirstFreeNameAndWraps) {
  // Every name but the last is taken: the search runs to UNDO9999, then round to the start.
  const std::string dir = Host("C:\\AGENT\\UNDO");
  // The files are written straight to the host directory. The loop ends at 9998, so UNDO9999.BAK
  // is the only free name.
  for (unsigned n = 0; n < 9999; ++n) std::ofstream(dir + "/" + agent::SavedCopyName(n)) << "x";
  WriteText("C:\\APP\\A.DLL", "a");
  WriteText("C:\\APP\\B.DLL", "b");
  WriteText("C:\\APP\\C.DLL", "c");
  EXPECT_EQ(m_undo.RecordBackups("C:\\APP\\A.DLL"), 0);
  EXPECT_EQ(UndoTexts().back(), "RESTORE, C:\\APP\\A.DLL, C:\\AGENT\\UNDO\\UNDO9999.BAK");
  // Now all 10000 names are taken. The search must end after one round and answer 3019 instead of
  // overwriting a copy.
  EXPECT_EQ(m_undo.RecordBackups("C:\\APP\\B.DLL"), 3019);
  EXPECT_NE(LogText().find("WA03019"), std::string::npos);
  std::filesystem::remove(dir + "/UNDO0003.BAK");
  // The search goes past 9999 back to the start and finds the gap at 0003. The earlier failure
  // does not block later records.
  EXPECT_EQ(m_undo.RecordBackups("C:\\APP\\C.DLL"), 0);
  EXPECT_EQ(UndoTexts().back(), "RESTORE, C:\\APP\\C.DLL, C:\\AGENT\\UNDO\\UNDO0003.BAK");
}

}  // namespace
