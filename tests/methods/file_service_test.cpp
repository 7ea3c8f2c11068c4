// The FileService methods as built-in methods of the executor: whole method lines through
// Execute on a fresh station, their argument forms, flags, undo announcements, results and log.
#include "agent/methods/file_service.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>

#include "agent/methods/method_executor.h"
#include "platform/file.h"
#include "platform/filesys.h"
#include "tests/log/log_fixture.h"
#include "tests/methods/pe_fixture.h"
#include "tests/methods/sink_recorder.h"

namespace {

using Notice = testsupport::SinkRecorder::Notice;

// Answers the executor's variable lookups from two maps that a test fills before it calls Run. A
// name not found in values counts as undefined, which the failure test expects to see reported in
// the log.
class Variables : public agent::VariableSource {
 public:
  // The key is the whole reference with its brackets, so a lookup for a bare APPDIR would miss.
  std::map<std::string, std::string> values;  // by reference, "%[NAME]"
  std::map<std::string, uint32_t> flags;
  bool GetVariable(const std::string& name, std::string* value) override {
    auto it = values.find(name);
    if (it == values.end()) return false;
    *value = it->second;
    return true;
  }
  // Variables without an entry get flags 3. The count test comes first because operator[] would
  // insert a zero for a missing name and return that instead.
  uint32_t GetVariableFlags(const std::string& name) override { return flags.count(name) ? flags[name] : 3; }
};

// Builds a complete method line. The length field counts the data only, not the dash before it:
// for "C:\A" the line ends in "4, -C:\A". A wrong count makes the executor refuse the line before
// the method runs.
std::string Line(const std::string& method, const std::string& data) {
  return "OLE_OA1, FileService, " + method + ", 1.00.00, 0, " + std::to_string(data.size()) + ", -" + data;
}

// The message numbers of the log's lines, in order.
std::vector<unsigned> Logged(const std::string& log) {
  // The first search takes the first "WA" it meets; later ones must follow a newline, so a "WA"
  // inside a later message text is not taken for a new line.
  std::vector<unsigned> numbers;
  for (size_t at = log.find("WA"); at != std::string::npos; at = log.find("\nWA", at + 1)) {
    // Steps over "\nWA" (3 characters) or the first "WA" (2). The five characters after it are
    // parsed as a decimal number, so 02024 would give 2024.
    const size_t from = at + (log[at] == '\n' ? 3 : 2);
    numbers.push_back(static_cast<unsigned>(std::stoul(log.substr(from, 5))));
  }
  return numbers;
}

// Runs method lines through a new executor each time, while the variables, method table, locked
// directories and recorder live in the fixture. Files therefore carry over from one Run to the
// next within a test, but the log and the notices do not.
class FileServiceTest : public logtest::LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // The value ends in a backslash, so "%[APPDIR]\LIB\" expands to "C:\APP\\LIB\". The tests
    // expect the doubled separator to do no harm: the file lands in C:\APP\LIB.
    m_variables.values["%[APPDIR]"] = "C:\\APP\\";
  }
  // A table with nothing registered: the FileService methods are every table's own.
  int Run(const std::string& line) {
    // Log and notices are emptied first, so what a test reads after Run belongs to this one line.
    // Checks on them must come before the next Run.
    WriteText(kLog, "");
    m_rec.notices.clear();
    agent::MethodExecutorSetup setup;
    setup.localName = "WS17";
    // The setup holds plain pointers to fixture members; they outlive the executor, which ends
    // with this call.
    setup.client = &m_variables;
    setup.builtins = &m_table;
    setup.lockedDirectories = &m_locked;
    agent::LoggedMethodExecutor executor(std::move(setup));
    return executor.Execute(line, m_rec.Sink());
  }
  std::string Log() { return ReadText(kLog); }

  Variables m_variables;
  agent::BuiltinMethods m_table;
  agent::LockedDirectories m_locked{"C:\\LOCKED"};
  testsupport::SinkRecorder m_rec;
};

TEST_F(FileServiceTest, EveryTableHasTheEightMethods) {
  agent::BuiltinMethods table;
  // Eight methods but nine lookups: the last repeats CopyFile in lower case, and the class name is
  // lower case throughout, so neither name may be matched by case.
  for (const char* method : {"CopyFile", "VersionInstall", "DeleteFile", "MakeDirectory", "RemoveDirectory",
                             "FileAttributes", "ExpandArchive", "StandAloneInstall", "copyfile"}) {
    EXPECT_NE(table.Find("fileservice", method), nullptr) << method;
  }
  // One lookup has the right class with an unknown method, the other a known method under another
  // class; both must come back null.
  EXPECT_EQ(table.Find("FileService", "Rename"), nullptr);
  EXPECT_EQ(table.Find("SystemEditor", "CopyFile"), nullptr);
}

TEST_F(FileServiceTest, SeparatorOfAPath) {
  struct Row {
    const char* path;
    char separator;
  } rows[] = {{"::MGR::C:\\X", ':'}, {"\\\\MGR\\\\C:\\X", '\\'}, {"MGR:C:X", ':'},
              {"C:\\X", '\\'},       {"X.DLL", '\0'},           {"C:X", '\0'}};
  // A manager prefix decides the separator even when the path behind it uses another:
  // "::MGR::C:\X" gives a colon. A bare name and the drive-relative "C:X" have none and give a
  // null character.
  for (const Row& row : rows) EXPECT_EQ(agent::PathSeparatorOf(row.path), row.separator) << row.path;
}

// CopyFile's argument forms: variables, text functions, each option word, and where the files go.
TEST_F(FileServiceTest, CopyFileArgumentForms) {
  WriteText("C:\\SRC\\A.DLL", "a");
  WriteText("C:\\SRC\\B.DLL", "b");
  struct Row {
    // Row number, shown in the trace when a row fails.
    int n;
    std::string data;
    int result;
    const char* file;      // what must hold the source's bytes afterwards
    const char* contents;
  } rows[] = {
      {1, "C:\\SRC\\A.DLL, C:\\D1\\", agent::MethodOk, "C:\\D1\\A.DLL", "a"},
      {2, "C:\\SRC\\*.DLL, %[APPDIR]\\LIB\\", agent::MethodOk, "C:\\APP\\LIB\\B.DLL", "b"},
      {3, "C:\\SRC\\A.DLL,C:\\D3\\NEW.DLL,Add", agent::MethodOk, "C:\\D3\\NEW.DLL", "a"},
      {4, "C:\\SRC\\B.DLL, DOSENV$(windir)\\, Ignore", agent::MethodOk, "C:\\WINDOWS\\B.DLL", "b"},
      {5, "C:\\SRC\\A.DLL, C:\\D1\\B.DLL, NoReplace", agent::MethodOk, "C:\\D1\\B.DLL", "b"},  // left alone
  };
  // Row 5 needs a destination that already exists. It holds "b" while the source holds "a", so
  // reading "b" afterwards proves that NoReplace kept the old file, although the method still
  // returns MethodOk.
  WriteText("C:\\D1\\B.DLL", "b");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(Run(Line("CopyFile", row.data)), row.result) << Log();
    EXPECT_EQ(ReadText(row.file), row.contents);
  }
  // Every destination was announced before it was written.
  Run(Line("CopyFile", "C:\\SRC\\A.DLL, C:\\D6\\"));
  // C:\D6 does not exist yet, so the directory is announced first, with a trailing backslash, and
  // then the file.
  EXPECT_EQ(m_rec.notices, (std::vector<Notice>{{128, "C:\\D6\\"}, {128, "C:\\D6\\A.DLL"}}));
}

// Failures report 2024 and 2026 with the operation's message; bad data never reaches a file.
TEST_F(FileServiceTest, FailuresAreReportedWithTheOperationsMessage) {
  WriteText("C:\\SRC\\A.DLL", "a");
  WriteText("C:\\RO\\A.DLL", "old");
  // The read-only target is what makes row 3 fail; its old contents are checked at the end.
  ASSERT_TRUE(win::SetFileAttributes("C:\\RO\\A.DLL", win::FILE_ATTRIBUTE_READONLY));
  struct Row {
    int n;
    std::string line;
    int result;
    // A method that fails logs 2024 and then 2026. Row 9 logs 3016 alone: its line claims 99
    // characters but carries 21, so it is turned away before CopyFile starts.
    std::vector<unsigned> logged;
    const char* text;
  } rows[] = {
      {1, Line("CopyFile", "C:\\SRC\\NONE.DLL, C:\\DST\\"), agent::MethodFailed, {2024, 2026},
       "The file is invalid C:\\SRC\\NONE.DLL (The file could not be located.)"},
      {2, Line("CopyFile", "C:\\SRC\\A.DLL, C:\\LOCKED\\A.DLL"), agent::MethodFailed, {2024, 2026},
       "Copy failed. Security violation"},
      {3, Line("CopyFile", "C:\\SRC\\A.DLL, C:\\RO\\"), agent::MethodFailed, {2024, 2026},
       "Copy failed. C:\\RO\\A.DLL"},
      {4, Line("CopyFile", "C:\\SRC\\A.DLL, %[NOSUCH]\\"), agent::MethodFailed, {2024, 2026},
       "Variable ( %[NOSUCH] ) is undefined"},
      {5, Line("CopyFile", "C:\\SRC\\A.DLL, DOSENV$(NOSUCHVAR)\\"), agent::MethodFailed, {2024, 2026},
       "Dos Variable 'NOSUCHVAR' is undefined"},
      {6, Line("MakeDirectory", "\\\\NOWHERE\\SHARE\\DIR"), agent::MethodFailed, {2024, 2026},
       "Unable to make directory. Directory is not local"},
      {7, Line("FileAttributes", "C:\\NONE.TXT, 1, 0"), agent::MethodFailed, {2024, 2026},
       "The file is invalid C:\\NONE.TXT"},
      {8, Line("ExpandArchive", "C:\\NONE.ZIP, C:\\DST"), agent::MethodFailed, {2024, 2026},
       "Unable to expand archive file. The file could not be located."},
      {9, "OLE_OA1, FileService, CopyFile, 1.00.00, 0, 99, -C:\\SRC\\A.DLL, C:\\DST\\", agent::MethodFailed, {3016},
       "The length specified does not match the length of the method data."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(Run(row.line), row.result);
    const std::string log = Log();
    EXPECT_EQ(Logged(log), row.logged) << log;
    // Searches for part of the text only, since the log line has more around it.
    EXPECT_NE(log.find(row.text), std::string::npos) << log;
  }
  EXPECT_EQ(ReadText("C:\\RO\\A.DLL"), "old");
  // Rows 1, 8 and 9 name C:\DST as the destination, so a failing source or a bad line must not
  // leave even an empty directory behind. The locked directory must not appear either.
  EXPECT_FALSE(Exists("C:\\DST"));
  EXPECT_FALSE(Exists("C:\\LOCKED"));
}

// A variable that belongs to the user hands the line to the user context untouched.
TEST_F(FileServiceTest, PerUserDataGoesToTheUserContext) {
  m_variables.values["%[PERSONAL]"] = "C:\\WINDOWS\\Profiles\\j.smith\\Personal\\";
  // Flags 2 instead of the default 3 mark this variable as the user's; that difference alone sends
  // the line to the other context.
  m_variables.flags["%[PERSONAL]"] = 2;
  WriteText("C:\\SRC\\A.DLL", "a");
  const std::string line = Line("CopyFile", "C:\\SRC\\A.DLL, %[PERSONAL]");
  // MethodHandled, not MethodOk: the line was passed on, and nothing was copied here.
  EXPECT_EQ(Run(line), agent::MethodHandled);
  // The stored line still contains "%[PERSONAL]" unexpanded, because its value has to be looked up
  // in the user context. A line break is added after it.
  EXPECT_EQ(ReadText("C:\\AGENT\\WSAGENT.UTP"), line + "\r\n");
  EXPECT_FALSE(Exists("C:\\WINDOWS\\Profiles\\j.smith\\Personal\\A.DLL"));
  EXPECT_TRUE(m_rec.notices.empty());
}

TEST_F(FileServiceTest, VersionInstallAndStandAloneInstall) {
  // Two builds of the same DLL as raw bytes, so the version comparison has real version data to
  // read.
  const std::string newer = testsupport::PeFixture("new/SAMPLE.DLL"), older = testsupport::PeFixture("old/SAMPLE.DLL");
  ASSERT_FALSE(newer.empty());
  WriteText("C:\\DIST\\NEW\\SAMPLE.DLL", newer);
  WriteText("C:\\DIST\\OLD\\SAMPLE.DLL", older);
  WriteText("C:\\APP\\SAMPLE.DLL", older);
  for (const char* method : {"VersionInstall", "StandAloneInstall"}) {
    SCOPED_TRACE(method);
    // Puts the older build back for each method; otherwise the second pass would find the newer
    // one already installed and have nothing to do.
    WriteText("C:\\APP\\SAMPLE.DLL", older);
    EXPECT_EQ(Run(Line(method, "C:\\DIST\\NEW\\SAMPLE.DLL, %[APPDIR]")), agent::MethodOk) << Log();
    // Compared inside EXPECT_TRUE, so a mismatch does not print two whole binaries.
    EXPECT_TRUE(ReadText("C:\\APP\\SAMPLE.DLL") == newer);
    EXPECT_EQ(m_rec.notices, (std::vector<Notice>{{128, "C:\\APP\\SAMPLE.DLL"}}));
    // An older build is passed over: done, nothing announced, the newer stays.
    EXPECT_EQ(Run(Line(method, "C:\\DIST\\OLD\\SAMPLE.DLL, C:\\APP\\, Force")), agent::MethodOk);
    EXPECT_TRUE(ReadText("C:\\APP\\SAMPLE.DLL") == newer);
    EXPECT_TRUE(m_rec.notices.empty());
  }
  // The destination names a manager in front of the drive, and VersionInstall accepts local
  // destinations only.
  EXPECT_EQ(Run(Line("VersionInstall", "C:\\DIST\\NEW\\SAMPLE.DLL, \\\\MGR\\\\C:\\APP\\")), agent::MethodFailed);
  EXPECT_NE(Log().find("Copy failed. Destination must be local"), std::string::npos) << Log();
}

// On a shared Windows installation a stand-alone install only checks that the file is there.
TEST_F(FileServiceTest, StandAloneFileMustBePresent) {
  // A compressed file header in the SZDD form. The letter after the 'A' is the last character of
  // the original name, so SAMPLE.DL_ is looked for as SAMPLE.DLL.
  WriteText("C:\\DIST\\SAMPLE.DL_", std::string("SZDD\x88\xf0\x27\x33", 8) + "AL" + std::string(4, '\0'));
  WriteText("C:\\WINDOWS\\SYSTEM32\\SAMPLE.DLL", "installed");
  // The directory is accepted with or without its final backslash. The next check fails because
  // the file is in SYSTEM32, not in C:\WINDOWS itself.
  EXPECT_TRUE(agent::StandAloneFilePresent("C:\\DIST\\SAMPLE.DL_", "C:\\WINDOWS\\SYSTEM32\\", "WS17"));
  EXPECT_TRUE(agent::StandAloneFilePresent("C:\\DIST\\SAMPLE.DL_", "C:\\WINDOWS\\SYSTEM32", "WS17"));
  EXPECT_FALSE(agent::StandAloneFilePresent("C:\\DIST\\SAMPLE.DL_", "C:\\WINDOWS\\", "WS17"));
  // A source that cannot be read counts as present, even though the directory holds no such file.
  EXPECT_TRUE(agent::StandAloneFilePresent("C:\\DIST\\UNREADABLE.DLL", "C:\\WINDOWS\\", "WS17"));
}

// When-missing and option words of DeleteFile; RemoveDirectory removes trees depth first.
TEST_F(FileServiceTest, DeleteFileWhenMissing) {
  // The word after the path decides what a missing file means: Ignore is a silent success, Warning
  // logs 2023, and Error or an empty field logs 2024. Row 5 has the word in lower case and a
  // missing directory instead of a missing file.
  struct Row {
    int n;
    const char* data;
    int result;
    std::vector<unsigned> logged;
  } rows[] = {
      {1, "C:\\NONE.TXT, Ignore", agent::MethodOk, {}},
      {2, "C:\\NONE.TXT, Warning", agent::MethodWarning, {2023, 2026}},
      {3, "C:\\NONE.TXT, ", agent::MethodFailed, {2024, 2026}},
      {4, "C:\\NONE.TXT, Error", agent::MethodFailed, {2024, 2026}},
      {5, "C:\\NODIR\\*.*, warning", agent::MethodWarning, {2023, 2026}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(Run(Line("DeleteFile", row.data)), row.result);
    const std::string log = Log();
    EXPECT_EQ(Logged(log), row.logged) << log;
    if (!row.logged.empty()) {
      // The shortened "C:\NO" matches both C:\NONE.TXT and C:\NODIR.
      EXPECT_NE(log.find("Unable to locate requested file C:\\NO"), std::string::npos) << log;
    }
  }
  WriteText("C:\\OLD\\A.TXT", "a");
  WriteText("C:\\OLD\\B.TXT", "b");
  // Remove, the third field, also takes the directory once the pattern has emptied it.
  EXPECT_EQ(Run(Line("DeleteFile", "C:\\OLD\\*.TXT, Error, Remove")), agent::MethodOk) << Log();
  EXPECT_FALSE(Exists("C:\\OLD"));
  // Files are announced under 128 by name, for a backup. The directory comes under 130 as a
  // complete MakeDirectory line that would create it again.
  EXPECT_EQ(m_rec.notices, (std::vector<Notice>{{128, "C:\\OLD\\A.TXT"},
                                                {128, "C:\\OLD\\B.TXT"},
                                                {130, agent::FileServiceLine("MakeDirectory", "C:\\OLD")}}));
}

TEST_F(FileServiceTest, RemoveDirectoryTakesTheTreeDeepestFirst) {
  WriteText("C:\\APP\\A.TXT", "a");
  WriteText("C:\\APP\\SUB\\B.TXT", "b");
  WriteText("C:\\APP\\SUB\\DEEP\\C.TXT", "c");
  // The empty second field keeps the default, under which a missing directory is an error, and X=1
  // turns on the recursion.
  EXPECT_EQ(Run(Line("RemoveDirectory", "C:\\APP, , X=1")), agent::MethodOk) << Log();
  EXPECT_FALSE(Exists("C:\\APP"));
  std::vector<Notice> undo;
  for (const Notice& n : m_rec.notices)
    if (n.code == 130) undo.push_back(n);
  // A directory can only go once it is empty, so DEEP comes before SUB and SUB before APP.
  EXPECT_EQ(undo, (std::vector<Notice>{{130, agent::FileServiceLine("MakeDirectory", "C:\\APP\\SUB\\DEEP")},
                                       {130, agent::FileServiceLine("MakeDirectory", "C:\\APP\\SUB")},
                                       {130, agent::FileServiceLine("MakeDirectory", "C:\\APP")}}));
  // Three files under 128 plus three directories under 130.
  EXPECT_EQ(m_rec.notices.size(), 6u);  // and each file's backup first
  // Without the recursion only an empty directory goes.
  WriteText("C:\\FULL\\A.TXT", "a");
  // Flags=0 leaves the recursion off, so the file inside blocks the removal; Warning lowers that
  // failure to MethodWarning.
  EXPECT_EQ(Run(Line("RemoveDirectory", "C:\\FULL\\, Warning, Flags=0")), agent::MethodWarning);
  EXPECT_TRUE(Exists("C:\\FULL\\A.TXT"));
  EXPECT_NE(Log().find("Unable to remove requested file."), std::string::npos) << Log();
  // The same missing directory succeeds under Ignore and fails with the field left empty.
  EXPECT_EQ(Run(Line("RemoveDirectory", "C:\\NONE, Ignore, X=1")), agent::MethodOk);
  EXPECT_EQ(Run(Line("RemoveDirectory", "C:\\NONE, , X=1")), agent::MethodFailed);
}

TEST_F(FileServiceTest, MakeDirectoryAndFileAttributesAnnounceTheirUndo) {
  WriteText("C:\\A\\KEEP", "");
  EXPECT_EQ(Run(Line("MakeDirectory", "%[APPDIR]\\B\\C")), agent::MethodOk) << Log();
  EXPECT_TRUE(Exists("C:\\APP\\B\\C"));
  // C:\APP does not exist at this point either, so three levels are announced, from the top down.
  EXPECT_EQ(m_rec.notices, (std::vector<Notice>{{128, "C:\\APP\\"}, {128, "C:\\APP\\B\\"}, {128, "C:\\APP\\B\\C\\"}}));

  WriteText("C:\\F.TXT", "");
  // The first number is the bits to set, the second the bits to clear; 3 is read-only (1) plus
  // hidden (2).
  EXPECT_EQ(Run(Line("FileAttributes", "C:\\F.TXT, 3, 0")), agent::MethodOk) << Log();
  EXPECT_EQ(win::GetFileAttributes("C:\\F.TXT"), win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(m_rec.notices, (std::vector<Notice>{{130, agent::FileServiceLine("FileAttributes", "C:\\F.TXT,0,0")}}));
  EXPECT_EQ(Run(Line("FileAttributes", "C:\\F.TXT, 0, 1")), agent::MethodOk);
  EXPECT_EQ(win::GetFileAttributes("C:\\F.TXT"), win::FILE_ATTRIBUTE_HIDDEN);
  // The undo line carries the attributes from before the call, 3, followed by the clear mask this
  // call was given, 1.
  EXPECT_EQ(m_rec.notices, (std::vector<Notice>{{130, agent::FileServiceLine("FileAttributes", "C:\\F.TXT,3,1")}}));
}

}  // namespace
