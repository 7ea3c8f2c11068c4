// The distribution log: line format, kinds, levels, suppression, profile-reader errors, trimming.
#include "agent/log/agent_log.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>

#include "platform/faults.h"
#include "platform/file.h"
#include "tests/log/log_fixture.h"

namespace {

// Writes lines through agent::WriteLog into a log file in the station and compares the file's
// exact bytes. The settings that steer a line (level, size cap, undo mode, current command) are
// process-wide, so the fixture resets them around each test and the table loops set the ones they
// vary. Later tests hold the file open with a second handle, pass in profile-reader errors, and
// call the formatter and TrimLog directly, some with injected file errors.
class AgentLogTest : public logtest::LogFixture {
 protected:
  // The result of remove is ignored because before the first row there is no log to delete.
  void RemoveLog() { std::remove(Host(kLog).c_str()); }
};

// A line is "WA", the number padded to five digits, a kind letter, "->", the text and CRLF: kind 3
// with 3007 gives "WA03007X->". Kinds 0 to 3 give I, S, W and X; the unknown kinds 7 and -1 lose
// both letter and arrow, as in "WA02021free".
TEST_F(AgentLogTest, LinesCarryNumberKindTextAndCommand) {
  struct Row {
    int n;
    int kind;
    unsigned message;
    const char* argument;
    // Adds ", Command:" and the current command, but only if that command is not empty: row 6 asks
    // for it and gets no suffix.
    bool appendCommand;
    // Changes kind 3 in two ways: outside undo mode the letter becomes E instead of X (row 8), and
    // in undo mode the line is dropped (row 9). A warning with the flag is still written (row 11).
    bool suppressInUndo;
    int undoMode;
    const char* command;
    const char* expected;  // what lands in the file; "" for nothing
  };
  const Row rows[] = {
      {1, 3, 3007, "X.INI", false, false, 0, "", "WA03007X->Unable to read from script file X.INI\r\n"},
      {2, 3, 3018, "C:\\AGENT\\WSAGENT.UND", true, false, 0, "UNDO",
       "WA03018X->Could not open or create undo file C:\\AGENT\\WSAGENT.UND, Command:UNDO\r\n"},
      {3, 7, 2021, "free", false, false, 0, "", "WA02021free\r\n"},
      {4, -1, 2021, "free", false, false, 0, "", "WA02021free\r\n"},
      {5, 0, 2029, nullptr, false, false, 0, "", "WA02029I->Vantorix Workstation Agent\r\n"},
      {6, 1, 2005, nullptr, true, false, 0, "", "WA02005S->Script processing completed\r\n"},
      {7, 2, 2023, "late", true, false, 0, "GO", "WA02023W->Method returned a warning: late, Command:GO\r\n"},
      {8, 3, 2024, "Copy", false, true, 0, "GO", "WA02024E->Method Failed: Copy\r\n"},
      {9, 3, 2024, "Copy", true, true, 1, "GO", ""},
      {10, 3, 2024, "Copy", false, false, 1, "", "WA02024X->Method Failed: Copy\r\n"},
      {11, 2, 2023, "late", false, true, 1, "", "WA02023W->Method returned a warning: late\r\n"},
      {12, 0, 2021, "x", false, false, 0, "GO", "WA02021I->x\r\n"},
      {13, 3, 1, "lost", false, false, 0, "", "WA00001X->\r\n"},
      {14, 0, 1, nullptr, false, false, 0, "", "WA00001I->\r\n"},
      // The argument is text, not a format; a message without an argument is written as it stands.
      {15, 0, 2021, "100%s %d", false, false, 0, "", "WA02021I->100%s %d\r\n"},
      {16, 0, 2003, nullptr, false, false, 0, "",
       "WA02003I->%s\r\n\r\nSection: %s\r\nKeyname: %s\r\nString:  %s\r\n"},
      {17, 0, 2021, "a\nb", true, false, 0, "L\n2", "WA02021I->a\r\nb, Command:L\r\n2\r\n"},
      {18, 3, 3026, "", false, false, 0, "", "WA03026X->\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    RemoveLog();
    // Undo mode and command are set for every row, or the values of one row would carry over into
    // the next.
    agent::Log().undoMode = row.undoMode;
    agent::SetCurrentCommand(row.command);
    agent::WriteLog(row.kind, row.message, row.argument, row.appendCommand, row.suppressInUndo);
    EXPECT_EQ(LogText(), row.expected);
    // A missing log also reads as empty text, so this separate check shows that a suppressed line
    // doesn't even create the file.
    if (*row.expected == '\0') {
      EXPECT_FALSE(Exists(kLog));
    }
  }
}

// Level 0 writes nothing, not even an error. Level 1 leaves out kind 4 but keeps the unknown kind
// 7, and from level 2 on kind 4 is written too. A cap of 0 turns the log off whatever the level.
TEST_F(AgentLogTest, LevelsAndCapDecideWhatIsWritten) {
  struct Row {
    int n;
    int32_t level;
    int32_t cap;
    int kind;
    bool written;
  };
  const Row rows[] = {
      {1, 0, 20000, 3, false}, {2, 1, 20000, 4, false}, {3, 1, 20000, 3, true}, {4, 1, 20000, 7, true},
      {5, 2, 20000, 4, true},  {6, 9, 20000, 4, true},  {7, 2, 0, 3, false},    {8, 1, 0, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    RemoveLog();
    agent::Log().logLevel = row.level;
    agent::Log().maxLogFileSize = row.cap;
    agent::WriteLog(row.kind, 2004 /* "Executing script file" */);
    EXPECT_EQ(Exists(kLog), row.written);
  }
}

TEST_F(AgentLogTest, AppendsToWhatIsThere) {
  WriteText(kLog, "old\r\n");
  agent::WriteLog(agent::LogKind::Status, 2004 /* "Executing script file" */);
  agent::WriteLog(agent::LogKind::Error, 3008 /* "Unable to get remote file %s" */, "A.TXT");
  agent::SetCurrentCommand("GO");
  // Takes the argument as std::string where the calls around it pass a literal or null; the result
  // must have the same form.
  agent::WriteLog(agent::LogKind::Warning, 3008 /* "Unable to get remote file %s" */, std::string("B.TXT"), true);
  agent::WriteLog(agent::LogKind::Info, 2029 /* "Vantorix Workstation Agent" */, nullptr, true);
  EXPECT_EQ(LogText(),
            "old\r\nWA02004S->Executing script file\r\nWA03008X->Unable to get remote file A.TXT\r\n"
            "WA03008W->Unable to get remote file B.TXT, Command:GO\r\nWA02029I->Vantorix Workstation Agent, Command:GO\r\n");
}

// FormatLogLine takes the same kind, number and flags as WriteLog but returns the line without
// CRLF. A line suppressed in undo mode comes back as an empty string.
TEST_F(AgentLogTest, FormatLogLineMatchesTheFileWithoutLineEnd) {
  agent::SetCurrentCommand("UNDO");
  EXPECT_EQ(agent::FormatLogLine(3, 3007, "X.INI", true, false),
            "WA03007X->Unable to read from script file X.INI, Command:UNDO");
  agent::Log().undoMode = 1;
  EXPECT_EQ(agent::FormatLogLine(3, 3007, "X.INI", true, true), "");
}

TEST_F(AgentLogTest, TrimsTheOldestBytesPastTheCap) {
  // 19989 bytes and a line of 27 make 20016: a sixteenth (1251 bytes) goes, 18765 stay.
  std::string before;
  // Numbered lines make each stretch of the text different, so a cut at the wrong offset shows.
  // The loop may overshoot, and the resize then brings the text to exactly 19989 bytes.
  for (int i = 0; before.size() < 19989; ++i) before += "line " + std::to_string(i) + "\r\n";
  before.resize(19989);
  WriteText(kLog, before);
  agent::WriteLog(0, 2021 /* "%s" */, "012345678901234");
  std::string all = before + "WA02021I->012345678901234\r\n";
  ASSERT_EQ(all.size(), 20016u);
  EXPECT_EQ(LogText(), all.substr(1251));
  EXPECT_EQ(LogText().size(), 18765u);
}

// 19973 bytes plus the line of 27 make exactly 20000. Only a size above the cap trims, so all
// bytes stay.
TEST_F(AgentLogTest, AtTheCapNothingIsTrimmed) {
  WriteText(kLog, std::string(20000 - 27, 'a'));
  agent::WriteLog(0, 2021 /* "%s" */, "012345678901234");
  EXPECT_EQ(LogText().size(), 20000u);
}

// WriteLog neither creates the missing agent directory nor reports the loss to its caller.
TEST_F(AgentLogTest, MissingDirectoryLosesTheLineQuietly) {
  agent::SetAgentDirectory("C:\\NOWHERE\\");
  agent::WriteLog(3, 3007, "X.INI");
  EXPECT_FALSE(Exists("C:\\NOWHERE"));
}

TEST_F(AgentLogTest, WaitsOutAShortHoldByAnotherWriter) {
  WriteText(kLog, "");
  // Sharing only for reading means that nobody else can open the log for writing until this handle
  // is closed.
  win::FileHandle holder = win::CreateFile(kLog, win::GENERIC_WRITE, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  ASSERT_TRUE(holder);
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    holder.Close();
  });
  // Starts while the handle is most likely still held, so the line gets through only if WriteLog
  // keeps trying for longer than the 50 milliseconds.
  agent::WriteLog(0, 2021 /* "%s" */, "after the hold");
  // The thread uses holder by reference, so it must end before holder goes out of scope.
  release.join();
  EXPECT_EQ(LogText(), "WA02021I->after the hold\r\n");
}

TEST_F(AgentLogTest, GivesUpOnAWriterThatKeepsTheFile) {
  WriteText(kLog, "held\r\n");
  win::FileHandle holder = win::CreateFile(kLog, win::GENERIC_WRITE, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  ASSERT_TRUE(holder);
  // The handle is closed only after this call returns, so a WriteLog that waited without limit
  // would hang the test here.
  agent::WriteLog(0, 2021 /* "%s" */, "lost");
  holder.Close();
  EXPECT_EQ(LogText(), "held\r\n");
}

// Hands back the code and text it was given, so a row can pair any code with any text and show
// which of the two reaches the log.
class ReaderError : public agent::ProfileReaderError {
 public:
  ReaderError(int32_t code, std::string text) : m_code(code), m_text(std::move(text)) {}
  std::string ErrorText() const override { return m_text; }
  int32_t ErrorCode() const override { return m_code; }

 private:
  int32_t m_code;
  std::string m_text;
};

// The code picks the wording and the row's message number stays in the prefix. The error's text
// fills the wording's %s if there is one (row 3), is ignored if there is none (row 1), and stands
// alone for a code without a message (row 5). Message 3005 puts its own words in front. INT32_MIN
// is there because its positive counterpart doesn't fit in 32 bits.
TEST_F(AgentLogTest, ProfileReaderErrorsUseTheirCodesMessage) {
  struct Row {
    int n;
    int32_t code;
    const char* text;
    unsigned message;
    const char* expected;
  };
  const Row rows[] = {
      {1, 2, "ignored", 2026, "WA02026X->The distribution was cancelled by the user, Command:RUN\r\n"},
      {2, -3, "ignored", 2026, "WA02026X->The distribution has been postponed by the user, Command:RUN\r\n"},
      {3, -101, "C:\\A.TXT", 2026, "WA02026X->Unable to find source file C:\\A.TXT, Command:RUN\r\n"},
      {4, -141, "[Commands]", 3005,
       "WA03005X->Abnormal script termination: Section [Commands] not found in .INI file, Command:RUN\r\n"},
      {5, 77, "no such text", 2026, "WA02026X->no such text, Command:RUN\r\n"},
      {6, INT32_MIN, "lowest", 2026, "WA02026X->lowest, Command:RUN\r\n"},
  };
  agent::SetCurrentCommand("RUN");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    RemoveLog();
    agent::WriteLogProfileError(agent::LogKind::Error, row.message, ReaderError(row.code, row.text));
    EXPECT_EQ(LogText(), row.expected);
  }
}

// Profile-reader errors are written with X even in undo mode. Code 3 gives the same wording as -3
// in the table above, so the sign makes no difference.
TEST_F(AgentLogTest, ProfileReaderErrorsAreNotSuppressedInUndoMode) {
  agent::Log().undoMode = 1;
  agent::WriteLogProfileError(agent::LogKind::Error, 2026, ReaderError(3, ""));
  EXPECT_EQ(LogText(), "WA02026X->The distribution has been postponed by the user\r\n");
}

// Only the first %s takes the argument; later ones and conversions such as %08lx stay as text, and
// %% becomes a single %. In row 8 "%%s" gives "%s", while "%%%s" gives a percent sign followed by
// the argument, "%x".
TEST(FormatMessageTextTest, OneArgumentIntoOneConversion) {
  struct Row {
    int n;
    const char* format;
    const char* argument;
    const char* expected;
  };
  const Row rows[] = {
      {1, "Copy failed. %s", "why", "Copy failed. why"},
      {2, "%s", "", ""},
      {3, "100%% of %s", "it", "100% of it"},
      {4, "%s and %s", "one", "one and %s"},
      {5, "errno=%08lx %s", "x", "errno=%08lx x"},
      {6, "ends in %", "x", "ends in %"},
      {7, "no conversion", "x", "no conversion"},
      {8, "%%s then %%%s", "x", "%s then %x"},
      {9, "", "x", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(agent::FormatMessageText(row.format, row.argument), row.expected);
  }
}

class TrimLogTest : public testsupport::StationTest {
 protected:
  // The letters repeat every 23 bytes, which doesn't divide the usual power-of-two block sizes. A
  // block misplaced by 2048 bytes is off by one letter, since 2048 is 89 times 23 plus 1.
  static std::string Pattern(size_t size) {
    std::string s;
    for (size_t i = 0; i < size; ++i) s += static_cast<char>('a' + i % 23);
    return s;
  }
  static constexpr const char* kFile = "C:\\DATA\\BIG.DAT";
};

TEST_F(TrimLogTest, DropsTheFirstBytes) {
  struct Row {
    int n;
    size_t size;
    int64_t count;
  };
  // Counts of zero or below keep the whole file, and counts at or past its size leave it empty but
  // present.
  const Row rows[] = {{1, 5000, 100}, {2, 5000, 0}, {3, 5000, -4}, {4, 5000, 4999}, {5, 5000, 5000},
                      {6, 5000, 9000}, {7, 4096, 2048}, {8, 0, 10}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    std::string content = Pattern(row.size);
    WriteText(kFile, content);
    agent::TrimLog(kFile, row.count);
    // The sign is tested before the cast: -4 as size_t would be a huge number, and min would turn
    // it into the whole length.
    size_t cut = row.count <= 0 ? 0 : std::min(static_cast<size_t>(row.count), content.size());
    EXPECT_EQ(ReadText(kFile), content.substr(cut));
  }
}

TEST_F(TrimLogTest, MissingFileStaysMissing) {
  agent::TrimLog("C:\\DATA\\NONE.LOG", 100);
  EXPECT_FALSE(Exists("C:\\DATA\\NONE.LOG"));
}

TEST_F(TrimLogTest, FileErrorDuringTheMoveKeepsTheOldLength) {
  std::string content = Pattern(5000);
  WriteText(kFile, content);
  // The fault hits one WriteFile only, so the second trim below goes through.
  win::faults::FailNext("WriteFile", "*\\BIG.DAT", win::ERROR_DISK_FULL);
  agent::TrimLog(kFile, 100);
  EXPECT_EQ(ReadText(kFile), content);
  // The failed trim closed the file: the next one can have it.
  agent::TrimLog(kFile, 100);
  // Exactly 100 bytes are gone after two calls, which shows that the failed one removed nothing.
  EXPECT_EQ(ReadText(kFile), content.substr(100));
}

TEST_F(TrimLogTest, ReadErrorLeavesTheFileAsItWas) {
  std::string content = Pattern(3000);
  WriteText(kFile, content);
  // Here the read fails, so there is nothing to move and the file must keep both its length and
  // its bytes.
  win::faults::FailNext("ReadFile", "*\\BIG.DAT", 23 /* ERROR_CRC */);
  agent::TrimLog(kFile, 10);
  EXPECT_EQ(ReadText(kFile), content);
}

}  // namespace
