// Copy and BlockCopy on a fresh station: naming, free space, announcements, files in use and
// the append copy's failures.
#include "agent/methods/copy_engine.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "agent/methods/copy_engine_steps.h"
#include "platform/faults.h"
#include "platform/file.h"
#include "platform/filesys.h"
#include "tests/methods/sink_recorder.h"
#include "tests/support/station_test.h"

namespace {

using Notice = testsupport::SinkRecorder::Notice;
using agent::FileOpContext;

class CopyEngineTest : public testsupport::StationTest {
 protected:
  void Configure(win::StationConfig& cfg) override {
    cfg.drives['E'] = win::StationDrive{'E', win::DriveType::CdRom, cfg.root + "/drives/E", "CD"};
  }
  void TearDown() override {
    win::faults::Clear();
    StationTest::TearDown();
  }
  bool Copy(const std::string& from, const std::string& to, uint32_t flags = 0) {
    return agent::Copy(m_ctx, from, to, flags, m_rec.Sink());
  }
  bool CopyWithoutSink(const std::string& from, const std::string& to, uint32_t flags = 0) {
    return agent::Copy(m_ctx, from, to, flags, agent::NotificationSink());
  }
  void SetAttributes(const std::string& dos, win::DWORD attributes) {
    ASSERT_TRUE(win::SetFileAttributes(dos, attributes));
  }
  win::FILETIME WriteTime(const std::string& dos) {
    win::FILETIME t{};
    EXPECT_TRUE(win::GetFileTime(dos, nullptr, nullptr, &t));
    return t;
  }

  FileOpContext m_ctx;
  testsupport::SinkRecorder m_rec;
};

// Every spelling of the same destination gives the same files under their own names.
TEST_F(CopyEngineTest, DestinationNamingTable) {
  WriteText("C:\\SRC\\A.DLL", "a");
  WriteText("C:\\SRC\\B.DLL", "b");
  WriteText("C:\\SRC\\C.TXT", "c");
  struct Row {
    int n;
    const char* from;
    const char* to;
    std::vector<std::string> made;  // name=content
  } rows[] = {
      {1, "C:\\SRC\\*.DLL", "C:\\D1\\", {"C:\\D1\\A.DLL=a", "C:\\D1\\B.DLL=b"}},
      {2, "C:\\SRC\\A.DLL", "C:\\D2\\A.DLL", {"C:\\D2\\A.DLL=a"}},
      {3, "C:\\SRC\\A.DLL", "C:\\D3\\", {"C:\\D3\\A.DLL=a"}},
      {4, "C:\\SRC\\A.DLL", "C:\\D1", {"C:\\D1\\A.DLL=a"}},           // an existing directory
      {5, "C:\\SRC\\A.DLL", "C:\\D5\\OTHER.DLL", {"C:\\D5\\OTHER.DLL=a"}},
      {6, "C:\\SRC\\*.DLL", "C:\\D6\\*.dll", {"C:\\D6\\A.DLL=a", "C:\\D6\\B.DLL=b"}},  // pattern cut off
      {7, "c:\\src\\a.dll", "C:\\D7\\", {"C:\\D7\\A.DLL=a"}},         // the name as found on disk
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_TRUE(CopyWithoutSink(row.from, row.to)) << m_ctx.ErrorMessage();
    EXPECT_EQ(m_ctx.ErrorCode(), 0);
    for (const std::string& made : row.made) {
      size_t eq = made.find('=');
      EXPECT_EQ(ReadText(made.substr(0, eq)), made.substr(eq + 1)) << made;
    }
  }
  EXPECT_FALSE(Exists("C:\\D1\\C.TXT"));
}

TEST_F(CopyEngineTest, FailuresTable) {
  WriteText("C:\\SRC\\A.DLL", "a");
  WriteText("C:\\SRC\\RO.DLL", "new");
  WriteText("C:\\DST\\RO.DLL", "old");
  SetAttributes("C:\\DST\\RO.DLL", win::FILE_ATTRIBUTE_READONLY);
  WriteText("C:\\FILE", "not a directory");
  struct Row {
    int n;
    const char* from;
    const char* to;
    int32_t code;
    const char* message;
  } rows[] = {
      {1, "C:\\SRC\\*.EXE", "C:\\DST\\", -103, "The file is invalid C:\\SRC\\*.EXE (The file could not be located.)"},
      {2, "C:\\SRC\\NONE.DLL", "C:\\DST\\", -103,
       "The file is invalid C:\\SRC\\NONE.DLL (The file could not be located.)"},
      {3, "C:\\SRC\\A.DLL", "E:\\DST\\", -104, "Unable to create destination file E:\\DST\\ (The volume is read-only.)"},
      {4, "C:\\SRC\\RO.DLL", "C:\\DST\\", -120, "Copy failed. C:\\DST\\RO.DLL"},
      {5, "C:\\SRC\\A.DLL", "C:\\FILE\\SUB\\", -104,
       "Unable to create destination file C:\\FILE\\SUB (The file could not be accessed.)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_FALSE(CopyWithoutSink(row.from, row.to));
    EXPECT_EQ(m_ctx.ErrorCode(), row.code);
    EXPECT_EQ(m_ctx.ErrorMessage(), row.message);
  }
  EXPECT_EQ(ReadText("C:\\DST\\RO.DLL"), "old");
  // Flag 2 clears the read-only attribute first.
  EXPECT_TRUE(CopyWithoutSink("C:\\SRC\\RO.DLL", "C:\\DST\\", agent::CopyClearAttributes));
  EXPECT_EQ(ReadText("C:\\DST\\RO.DLL"), "new");
}

TEST_F(CopyEngineTest, HiddenFilesOnlyWhenNamedAlone) {
  WriteText("C:\\SRC\\SHOWN.DLL", "s");
  WriteText("C:\\SRC\\HIDDEN.DLL", "h");
  SetAttributes("C:\\SRC\\HIDDEN.DLL", win::FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(CopyWithoutSink("C:\\SRC\\*.DLL", "C:\\DST\\"));
  EXPECT_TRUE(Exists("C:\\DST\\SHOWN.DLL"));
  EXPECT_FALSE(Exists("C:\\DST\\HIDDEN.DLL"));
  EXPECT_TRUE(CopyWithoutSink("C:\\SRC\\HIDDEN.DLL", "C:\\DST\\"));
  EXPECT_EQ(ReadText("C:\\DST\\HIDDEN.DLL"), "h");
}

// New directories and the destination are announced before they exist; a refusal leaves the
// disk as it was.
TEST_F(CopyEngineTest, AnnouncementsComeFirstAndRefusalsStop) {
  WriteText("C:\\SRC\\A.DLL", "a");
  ASSERT_TRUE(Copy("C:\\SRC\\A.DLL", "C:\\NEW\\SUB\\"));
  EXPECT_EQ(m_rec.notices, (std::vector<Notice>{{128, "C:\\NEW\\"}, {128, "C:\\NEW\\SUB\\"}, {128, "C:\\NEW\\SUB\\A.DLL"}}));

  struct Row {
    int n;
    const char* to;
    const char* refuse;
    const char* untouched;  // does not exist afterwards
  } rows[] = {
      {1, "C:\\R1\\SUB\\", "C:\\R1\\SUB\\", "C:\\R1\\SUB"},
      {2, "C:\\R2\\", "C:\\R2\\A.DLL", "C:\\R2\\A.DLL"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    m_rec.notices.clear();
    m_rec.refuse = row.refuse;
    EXPECT_FALSE(Copy("C:\\SRC\\A.DLL", row.to));
    EXPECT_EQ(m_ctx.ErrorCode(), agent::CannotCreate);
    EXPECT_NE(m_ctx.ErrorMessage().find("(The disk is full.)"), std::string::npos) << m_ctx.ErrorMessage();
    EXPECT_EQ(m_rec.notices.back().text, row.refuse);
    EXPECT_FALSE(Exists(row.untouched));
  }
}

// Flag 8 leaves a destination with the same write time, attributes and size; without it the
// file is copied again.
TEST_F(CopyEngineTest, SkipSameLeavesAnEqualDestination) {
  WriteText("C:\\SRC\\A.DLL", "abc");
  ASSERT_TRUE(CopyWithoutSink("C:\\SRC\\A.DLL", "C:\\DST\\"));
  WriteText("C:\\DST\\A.DLL", "xyz");
  win::FILETIME when = WriteTime("C:\\SRC\\A.DLL");
  ASSERT_TRUE(win::SetFileTime("C:\\DST\\A.DLL", nullptr, nullptr, &when));
  SetAttributes("C:\\DST\\A.DLL", win::GetFileAttributes("C:\\SRC\\A.DLL"));
  EXPECT_TRUE(Copy("C:\\SRC\\A.DLL", "C:\\DST\\", agent::CopySkipSame));
  EXPECT_TRUE(m_rec.notices.empty());
  EXPECT_EQ(ReadText("C:\\DST\\A.DLL"), "xyz");
  EXPECT_TRUE(Copy("C:\\SRC\\A.DLL", "C:\\DST\\"));
  EXPECT_EQ(ReadText("C:\\DST\\A.DLL"), "abc");
  EXPECT_EQ(win::CompareFileTime(WriteTime("C:\\DST\\A.DLL"), when), 0);
}

// A pattern copied onto one existing file puts only the file of that name there.
TEST_F(CopyEngineTest, PatternOntoOneFileTakesOnlyItsName) {
  WriteText("C:\\SRC\\A.DLL", "a");
  WriteText("C:\\SRC\\B.DLL", "b");
  WriteText("C:\\DST\\b.dll", "old");
  EXPECT_TRUE(Copy("C:\\SRC\\*.DLL", "C:\\DST\\B.DLL"));
  EXPECT_EQ(ReadText("C:\\DST\\b.dll"), "b");
  EXPECT_EQ(m_rec.notices, (std::vector<Notice>{{128, "C:\\DST\\B.DLL"}}));
  // Into a directory the copy makes: the first file takes the name, the next ones find it there.
  m_rec.notices.clear();
  EXPECT_TRUE(Copy("C:\\SRC\\*.DLL", "C:\\NEW\\ONE.DLL"));
  EXPECT_EQ(ReadText("C:\\NEW\\ONE.DLL"), "a");
  EXPECT_EQ(m_rec.notices, (std::vector<Notice>{{128, "C:\\NEW\\"}, {128, "C:\\NEW\\ONE.DLL"}}));
}

TEST_F(CopyEngineTest, FreeSpaceIsTestedBeforeAnythingIsTouched) {
  uint64_t free = 0;
  ASSERT_TRUE(agent::copysteps::FreeBytes("C:\\", &free));
  // Sparse: as large as the whole free space, using none of it. Under a sink twice its size
  // plus the reserve is needed, so other writers on the disk cannot make room meanwhile.
  WriteText("C:\\SRC\\HUGE.BIN", "");
  std::filesystem::resize_file(Host("C:\\SRC\\HUGE.BIN"), free);
  // Should the test be wrong, nothing that size is written.
  win::faults::FailNext("CopyFile", "*", win::ERROR_DISK_FULL, 10);
  EXPECT_FALSE(Copy("C:\\SRC\\HUGE.BIN", "C:\\DST\\"));
  EXPECT_EQ(m_ctx.ErrorMessage(), "Unable to create destination file C:\\DST\\HUGE.BIN (The disk is full.)");
  EXPECT_TRUE(m_rec.notices.empty());
  EXPECT_FALSE(Exists("C:\\DST"));
  win::faults::Clear();

  WriteText("C:\\SRC\\A.DLL", "a");
  win::faults::FailNext("GetDiskFreeSpace", "*", win::ERROR_NOT_READY, 10);
  EXPECT_FALSE(Copy("C:\\SRC\\A.DLL", "C:\\DST\\"));
  EXPECT_EQ(m_ctx.ErrorMessage(), "The file is invalid C:\\DST\\A.DLL (All or part of the path is invalid.)");
  // "#": no free-space test at all.
  EXPECT_TRUE(Copy("C:\\SRC\\A.DLL", "#C:\\DST\\")) << m_ctx.ErrorMessage();
  EXPECT_EQ(ReadText("C:\\DST\\A.DLL"), "a");
}

// Under a sink a destination in use (or any existing one with flag 0x20) is written under the
// "~" name and replaced at the next restart; without a sink the copy fails.
TEST_F(CopyEngineTest, InUseDestinationGoesThroughTheTemporaryName) {
  WriteText("C:\\SRC\\A.DLL", "new");
  WriteText("C:\\APP\\A.DLL", "old");
  {
    win::FileHandle held = win::CreateFile("C:\\APP\\A.DLL", win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    ASSERT_TRUE(held);
    EXPECT_FALSE(CopyWithoutSink("C:\\SRC\\A.DLL", "C:\\APP\\"));
    EXPECT_EQ(m_ctx.ErrorCode(), agent::CopyFailed);
    EXPECT_TRUE(Copy("C:\\SRC\\A.DLL", "C:\\APP\\")) << m_ctx.ErrorMessage();
  }
  EXPECT_EQ(m_rec.notices, (std::vector<Notice>{{128, "C:\\APP\\A.DLL"}, {133, "C:\\APP\\A.DLL=C:\\APP\\A.DL~"}}));
  EXPECT_EQ(ReadText("C:\\APP\\A.DLL"), "old");
  EXPECT_EQ(ReadText("C:\\APP\\A.DL~"), "new");

  m_rec.notices.clear();
  ASSERT_TRUE(win::DeleteFile("C:\\APP\\A.DL~"));
  EXPECT_TRUE(Copy("C:\\SRC\\A.DLL", "C:\\APP\\", agent::CopyReplaceAtRestart));
  EXPECT_EQ(m_rec.notices.back(), (Notice{133, "C:\\APP\\A.DLL=C:\\APP\\A.DL~"}));
  EXPECT_EQ(ReadText("C:\\APP\\A.DL~"), "new");

  // A refused replacement leaves no temporary file behind.
  m_rec.refuse = "C:\\APP\\A.DLL=C:\\APP\\A.DL~";
  EXPECT_FALSE(Copy("C:\\SRC\\A.DLL", "C:\\APP\\", agent::CopyReplaceAtRestart));
  EXPECT_EQ(m_ctx.ErrorCode(), agent::CannotCreate);
  EXPECT_FALSE(Exists("C:\\APP\\A.DL~"));
  EXPECT_EQ(ReadText("C:\\APP\\A.DLL"), "old");

  // A read-only destination is never replaced at restart: the copy fails on it.
  m_rec.refuse.clear();
  SetAttributes("C:\\APP\\A.DLL", win::FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(Copy("C:\\SRC\\A.DLL", "C:\\APP\\", agent::CopyReplaceAtRestart));
  EXPECT_EQ(m_ctx.ErrorMessage(), "Copy failed. C:\\APP\\A.DLL");
}

TEST_F(CopyEngineTest, AppendCopiesOntoTheEnd) {
  WriteText("C:\\SRC\\TAIL.TXT", std::string(10000, 't'));
  WriteText("C:\\DST\\LOG.TXT", "head");
  EXPECT_TRUE(Copy("C:\\SRC\\TAIL.TXT", "C:\\DST\\LOG.TXT", agent::CopyAppend));
  EXPECT_EQ(ReadText("C:\\DST\\LOG.TXT"), "head" + std::string(10000, 't'));
  EXPECT_TRUE(Copy("C:\\SRC\\TAIL.TXT", "C:\\DST\\NEW.TXT", agent::CopyAppend));
  EXPECT_EQ(ReadText("C:\\DST\\NEW.TXT"), std::string(10000, 't'));
  // Replaced at restart, the appended file starts from what the destination holds.
  WriteText("C:\\DST\\LOG.TXT", "head");
  EXPECT_TRUE(Copy("C:\\SRC\\TAIL.TXT", "C:\\DST\\LOG.TXT", agent::CopyAppend | agent::CopyReplaceAtRestart));
  EXPECT_EQ(ReadText("C:\\DST\\LOG.TXT"), "head");
  EXPECT_EQ(ReadText("C:\\DST\\LOG.TX~"), "head" + std::string(10000, 't'));
}

// A failed append keeps the file that was there at its old length and leaves no file it made.
TEST_F(CopyEngineTest, FailedAppendKeepsTheFileThatWasThere) {
  WriteText("C:\\SRC\\TAIL.TXT", std::string(10000, 't'));
  struct Row {
    int n;
    const char* operation;
    const char* faultPath;
    const char* to;
    const char* message;
  } rows[] = {
      {1, "ReadFile", "C:\\SRC\\TAIL.TXT", "C:\\DST\\LOG.TXT", "Copy failed. C:\\SRC\\TAIL.TXT (There was a hardware error.)"},
      {2, "WriteFile", "C:\\DST\\LOG.TXT", "C:\\DST\\LOG.TXT", "Copy failed. C:\\DST\\LOG.TXT (The disk is full.)"},
      {3, "ReadFile", "C:\\SRC\\TAIL.TXT", "C:\\DST\\NEW.TXT", "Copy failed. C:\\SRC\\TAIL.TXT (There was a hardware error.)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    WriteText("C:\\DST\\LOG.TXT", "what was there");
    win::faults::FailNext(row.operation, row.faultPath,
                          std::string(row.operation) == "ReadFile" ? win::ERROR_READ_FAULT : win::ERROR_DISK_FULL);
    EXPECT_FALSE(Copy("C:\\SRC\\TAIL.TXT", row.to, agent::CopyAppend));
    EXPECT_EQ(m_ctx.ErrorCode(), agent::CopyFailed);
    EXPECT_EQ(m_ctx.ErrorMessage(), row.message);
    EXPECT_EQ(ReadText("C:\\DST\\LOG.TXT"), "what was there");
    EXPECT_FALSE(Exists("C:\\DST\\NEW.TXT"));
  }
}

TEST_F(CopyEngineTest, BlockCopyRefusals) {
  WriteText("C:\\SRC\\A.TXT", "a");
  agent::BlockCopyFailure failure;
  EXPECT_FALSE(agent::BlockCopy("C:\\SRC\\NONE.TXT", "C:\\DST.TXT", &failure));
  EXPECT_EQ(failure.cause, 2);
  EXPECT_TRUE(failure.sourceSide);
  EXPECT_FALSE(agent::BlockCopy("C:\\SRC\\A.TXT", "E:\\A.TXT", &failure));
  EXPECT_FALSE(failure.sourceSide);
  EXPECT_FALSE(agent::BlockCopy("C:\\SRC\\A.TXT", "C:\\NODIR\\A.TXT", &failure));
  EXPECT_EQ(failure.cause, 3);
  EXPECT_FALSE(failure.sourceSide);
}

}  // namespace
