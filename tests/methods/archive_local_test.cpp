// ExpandArchiveLocal, CompressFileLocal and ExpandFileLocal through the real PAKLIB32.DLL, and the
// details of a missing module or export.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "agent/methods/local_file_ops.h"
#include "platform/filesys.h"
#include "tests/methods/sink_recorder.h"
#include "tests/platform/archive_inputs.h"
#include "tests/support/station_test.h"

namespace {

using Notice = testsupport::SinkRecorder::Notice;
using archivetest::Entry;

// Runs expanding an archive and compressing or expanding a single file against a station rebuilt
// for each test, with the compression module located through the DESKWARD_MODULE_PATH environment
// variable. SetUp points the variable at the real module and a test may redirect it to make
// loading fail. Calls report through the context, which holds the last error code and message,
// while the recorder collects the announcements and can refuse one of them.
class ArchiveLocalTest : public testsupport::StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    UseModuleDir(DESKWARD_MODULE_DIR);
  }
  // The variable belongs to the whole process, so a directory chosen by one test would otherwise
  // still be set for the next.
  void TearDown() override {
    ::unsetenv("DESKWARD_MODULE_PATH");
    StationTest::TearDown();
  }
  // The final 1 lets setenv overwrite, which is how a test replaces the directory set in SetUp.
  void UseModuleDir(const std::string& dir) { ::setenv("DESKWARD_MODULE_PATH", dir.c_str(), 1); }

  agent::FileOpContext m_ctx;
  testsupport::SinkRecorder m_rec;
};

TEST_F(ArchiveLocalTest, ExpandsAnArchiveAnnouncingEachChange) {
  // The archive is written with host file calls, so the DOS path goes through Host first. Entry
  // names use forward slashes and come out as backslashes.
  ASSERT_TRUE(archivetest::WriteArchive(Host("C:\\IN.ZIP"), ARCHIVE_FORMAT_ZIP,
                                        {{"APP/A.TXT", "a"}, {"B.TXT", "b"}}));
  ASSERT_TRUE(win::CreateDirectory("C:\\DEST"));
  EXPECT_TRUE(agent::ExpandArchiveLocal(m_ctx, "C:\\IN.ZIP", "C:\\DEST", 0, m_rec.Sink()));
  EXPECT_EQ(ReadText("C:\\DEST\\APP\\A.TXT"), "a");
  EXPECT_EQ(ReadText("C:\\DEST\\B.TXT"), "b");
  // Two entries give three notices: the new APP directory, with its trailing backslash, comes
  // before the file inside it. C:\DEST already exists and is not announced.
  EXPECT_EQ(m_rec.notices, (std::vector<Notice>{{128, "C:\\DEST\\APP\\"}, {128, "C:\\DEST\\APP\\A.TXT"},
                                                 {128, "C:\\DEST\\B.TXT"}}));
  // Without a sink nothing is announced and the expansion still runs.
  EXPECT_TRUE(agent::ExpandArchiveLocal(m_ctx, "C:\\IN.ZIP", "C:\\OTHER", 0, agent::NotificationSink()));
  // C:\OTHER was not there before the call, so this also shows that the destination directory is
  // made on demand.
  EXPECT_EQ(ReadText("C:\\OTHER\\B.TXT"), "b");
}

TEST_F(ArchiveLocalTest, RefusalAndUnsafeEntriesComeBackAsTheLibrarysError) {
  ASSERT_TRUE(archivetest::WriteArchive(Host("C:\\IN.ZIP"), ARCHIVE_FORMAT_ZIP, {{"B.TXT", "b"}}));
  m_rec.refuse = "C:\\DEST\\B.TXT";
  EXPECT_FALSE(agent::ExpandArchiveLocal(m_ctx, "C:\\IN.ZIP", "C:\\DEST", 0, m_rec.Sink()));
  EXPECT_EQ(m_ctx.ErrorMessage(), "Unable to create destination file C:\\DEST\\B.TXT (Refused by the notification target.)");
  EXPECT_FALSE(Exists("C:\\DEST\\B.TXT"));

  // From C:\DEST this entry would land in C:\B.TXT, which is the path checked below. The message
  // gives the entry name as stored in the archive.
  ASSERT_TRUE(archivetest::WriteArchive(Host("C:\\BAD.ZIP"), ARCHIVE_FORMAT_ZIP, {{"../B.TXT", "b"}}));
  EXPECT_FALSE(agent::ExpandArchiveLocal(m_ctx, "C:\\BAD.ZIP", "C:\\DEST", 0, m_rec.Sink()));
  EXPECT_EQ(m_ctx.ErrorMessage(), "Unable to expand archive file. ../B.TXT (An entry leaves the destination directory.)");
  EXPECT_FALSE(Exists("C:\\B.TXT"));
}

TEST_F(ArchiveLocalTest, MissingModuleOrExportGivesItsDetail) {
  std::string empty = testsupport::MakeTempDir("nomodule");
  struct Row {
    int n;
    std::string dir;
    std::string detail;
  } rows[] = {{1, empty, "Unable to load library PAKLIB.DLL"},
              {2, std::string(DESKWARD_TEST_MODULE_DIR) + "/without_exports", "GetProcAddress failed on PAKLIB.DLL"}};
  WriteText("C:\\A.ZIP", "");
  WriteText("C:\\A.TXT", "a");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    UseModuleDir(row.dir);
    // A fresh context per row keeps a library or an error from an earlier call out of the result.
    agent::FileOpContext ctx;
    EXPECT_FALSE(agent::ExpandArchiveLocal(ctx, "C:\\A.ZIP", "C:\\D", 0, m_rec.Sink()));
    EXPECT_EQ(ctx.ErrorMessage(), "Unable to expand archive file. C:\\A.ZIP (" + row.detail + ")");
    EXPECT_FALSE(agent::CompressFileLocal(ctx, "C:\\A.TXT", "C:\\A.GZ", 0));
    EXPECT_EQ(ctx.ErrorMessage(), "Unable to compress file. C:\\A.TXT (" + row.detail + ")");
    // C:\A.GZ was never made because the compression failed, yet the detail still names the module
    // problem, not a missing file.
    EXPECT_FALSE(agent::ExpandFileLocal(ctx, "C:\\A.GZ", "C:\\B.TXT", 0));
    EXPECT_EQ(ctx.ErrorMessage(), "Unable to expand file. C:\\A.GZ (" + row.detail + ")");
  }
  // The loop uses only EXPECT checks, so a failing row does not skip this removal.
  testsupport::RemoveTree(empty);
}

TEST_F(ArchiveLocalTest, LibraryIsKeptOnceLoaded) {
  WriteText("C:\\A.TXT", "a");
  EXPECT_TRUE(agent::CompressFileLocal(m_ctx, "C:\\A.TXT", "C:\\A.GZ", 0));
  // A second search for the module would fail in this directory, so the expansion succeeds only
  // with the library already loaded.
  UseModuleDir("/nonexistent");
  EXPECT_TRUE(agent::ExpandFileLocal(m_ctx, "C:\\A.GZ", "C:\\B.TXT", 0));
  EXPECT_EQ(ReadText("C:\\B.TXT"), "a");
}

TEST_F(ArchiveLocalTest, CompressAndExpandMakeDirectoriesAndKeepTimes) {
  // One repeated byte shrinks from 30000 to well under the 1000 checked below, so a plain copy
  // would not pass.
  std::string data(30000, 'z');
  WriteText("C:\\SRC\\DATA.BIN", data);
  win::FILETIME when = win::FileTimeFromTicks(132000000000000000ull);
  ASSERT_TRUE(win::SetFileTime("C:\\SRC\\DATA.BIN", nullptr, nullptr, &when));
  EXPECT_TRUE(agent::CompressFileLocal(m_ctx, "C:\\SRC\\DATA.BIN", "C:\\SAVE\\DEEP\\DATA.GZ", 0));
  EXPECT_LT(ReadText("C:\\SAVE\\DEEP\\DATA.GZ").size(), 1000u);
  win::FILETIME got;
  ASSERT_TRUE(win::GetFileTime("C:\\SAVE\\DEEP\\DATA.GZ", nullptr, nullptr, &got));
  EXPECT_EQ(win::CompareFileTime(got, when), 0);

  // A read-only destination is replaced only with flag 2, which clears nothing but read-only.
  WriteText("C:\\OUT\\DATA.BIN", "old");
  ASSERT_TRUE(win::SetFileAttributes("C:\\OUT\\DATA.BIN", win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_HIDDEN));
  EXPECT_FALSE(agent::ExpandFileLocal(m_ctx, "C:\\SAVE\\DEEP\\DATA.GZ", "C:\\OUT\\DATA.BIN", 0));
  EXPECT_EQ(ReadText("C:\\OUT\\DATA.BIN"), "old");
  EXPECT_TRUE(agent::ExpandFileLocal(m_ctx, "C:\\SAVE\\DEEP\\DATA.GZ", "C:\\OUT\\DATA.BIN", 2));
  EXPECT_EQ(ReadText("C:\\OUT\\DATA.BIN"), data);
  // An exact comparison, so read-only must be gone and hidden must have survived.
  EXPECT_EQ(win::GetFileAttributes("C:\\OUT\\DATA.BIN"), win::FILE_ATTRIBUTE_HIDDEN);

  // The first 40 bytes keep the gzip header but lose the end of the stream. The message then has
  // no detail in parentheses, unlike a module failure.
  WriteText("C:\\BROKEN.GZ", archivetest::Gzip(data).substr(0, 40));
  EXPECT_FALSE(agent::ExpandFileLocal(m_ctx, "C:\\BROKEN.GZ", "C:\\OUT\\X.BIN", 0));
  EXPECT_EQ(m_ctx.ErrorMessage(), "Unable to expand file. C:\\BROKEN.GZ");
  EXPECT_FALSE(agent::CompressFileLocal(m_ctx, "C:\\MISSING.BIN", "C:\\OUT\\M.GZ", 0));
  EXPECT_EQ(m_ctx.ErrorCode(), agent::CannotCompress);
}

}  // namespace
