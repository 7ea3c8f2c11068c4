// VersionedInstall and CompareVersions with real PE files: newer over older, older over newer,
// files without a version, compressed sources, files in use, and what a failure leaves behind.
#include "agent/methods/versioned_install.h"

#include <gtest/gtest.h>


#include "agent/methods/copy_engine.h"
#include "platform/faults.h"
#include "platform/file.h"
#include "platform/filesys.h"
#include "platform/find.h"
#include "tests/methods/pe_fixture.h"
#include "tests/methods/sink_recorder.h"
#include "tests/platform/archive_inputs.h"
#include "tests/support/station_test.h"

namespace {

using Notice = testsupport::SinkRecorder::Notice;

class VersionedInstallTest : public testsupport::StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    m_new = testsupport::PeFixture("new/SAMPLE.DLL");
    m_old = testsupport::PeFixture("old/SAMPLE.DLL");
    ASSERT_FALSE(m_new.empty());
    ASSERT_NE(m_new, m_old);
  }
  void TearDown() override {
    win::faults::Clear();
    StationTest::TearDown();
  }
  bool Install(const std::string& from, const std::string& to, uint32_t flags = 0) {
    return agent::VersionedInstall(m_ctx, from, to, flags, m_rec.Sink());
  }
  // Moves a file's write time by seconds (negative: older).
  void Age(const std::string& dos, int64_t seconds) {
    win::FILETIME t{};
    ASSERT_TRUE(win::GetFileTime(dos, nullptr, nullptr, &t));
    t = win::FileTimeFromTicks(win::FileTimeTicks(t) + seconds * 10000000);
    ASSERT_TRUE(win::SetFileTime(dos, nullptr, nullptr, &t));
  }
  // Nothing the installer leaves in a directory (VERxxxx.TMP).
  bool NoInstallerLeftovers(const std::string& dir) { return win::FindFiles(dir + "\\VER*.TMP", 0).empty(); }

  std::string m_new, m_old;
  agent::FileOpContext m_ctx;
  testsupport::SinkRecorder m_rec;
};

TEST_F(VersionedInstallTest, VersionRecordsOfTheFixtures) {
  WriteText("C:\\PE\\NEW.DLL", m_new);
  WriteText("C:\\PE\\UNICODE32.DLL", testsupport::PeFixture("UNICODE32.DLL"));
  WriteText("C:\\PE\\NOVER.DLL", testsupport::PeFixture("NOVER.DLL"));
  EXPECT_EQ(agent::VersionRecord("C:\\PE\\NEW.DLL"), "4.0.2");
  // Only the 040904e4 table counts: a file with 040904b0 tables has no record.
  EXPECT_EQ(agent::VersionRecord("C:\\PE\\UNICODE32.DLL"), "");
  EXPECT_EQ(agent::VersionRecord("C:\\PE\\NOVER.DLL"), "");
  EXPECT_EQ(agent::VersionRecord("C:\\PE\\MISSING.DLL"), "");
}

TEST_F(VersionedInstallTest, CompareVersionsTable) {
  WriteText("C:\\S\\NEW.DLL", m_new);
  WriteText("C:\\S\\OLD.DLL", m_old);
  WriteText("C:\\S\\NOVER.DLL", testsupport::PeFixture("NOVER.DLL"));
  WriteText("C:\\S\\U32.DLL", testsupport::PeFixture("UNICODE32.DLL"));
  WriteText("C:\\D\\NEW.DLL", m_new);
  WriteText("C:\\D\\OLD.DLL", m_old);
  WriteText("C:\\D\\NOVER.DLL", testsupport::PeFixture("NOVER.DLL"));
  WriteText("C:\\D\\U32.DLL", testsupport::PeFixture("UNICODE32.DLL"));
  win::FILETIME when{};
  ASSERT_TRUE(win::GetFileTime("C:\\S\\NOVER.DLL", nullptr, nullptr, &when));
  for (const char* same : {"C:\\D\\NOVER.DLL", "C:\\S\\NEW.DLL", "C:\\D\\NEW.DLL"}) {
    ASSERT_TRUE(win::SetFileTime(same, nullptr, nullptr, &when));
  }
  Age("C:\\D\\U32.DLL", -60);  // the installed copy is older by its time only
  Age("C:\\D\\OLD.DLL", 3600);  // a newer time does not outweigh an older record
  struct Row {
    int n;
    const char* source;
    const char* destination;
    int answer;
  } rows[] = {
      {1, "NEW.DLL", "OLD.DLL", agent::VersionInstallNewer},
      {2, "OLD.DLL", "NEW.DLL", agent::VersionSkipOlder},
      {3, "NEW.DLL", "NEW.DLL", agent::VersionSkipSame},        // same record, same time
      {4, "NOVER.DLL", "NOVER.DLL", agent::VersionSkipSame},    // no records, same time
      {5, "NEW.DLL", "MISSING.DLL", agent::VersionInstallForced},
      {6, "MISSING.DLL", "NEW.DLL", agent::VersionSkipOlder},
      {7, "U32.DLL", "U32.DLL", agent::VersionInstallForced},   // newer by time
      {8, "NOVER.DLL", "OLD.DLL", agent::VersionSkipOlder},     // one record only: times decide
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(agent::CompareVersions(row.source, "C:\\S", "C:\\D", row.destination), row.answer);
  }
}

// A newer build replaces an older one; an older one leaves the newer in place and succeeds.
TEST_F(VersionedInstallTest, NewerOverOlderInstallsOlderOverNewerIsSkipped) {
  WriteText("C:\\DIST\\NEW\\SAMPLE.DLL", m_new);
  WriteText("C:\\DIST\\OLD\\SAMPLE.DLL", m_old);
  WriteText("C:\\APP\\SAMPLE.DLL", m_old);
  EXPECT_TRUE(Install("C:\\DIST\\NEW\\SAMPLE.DLL", "C:\\APP\\")) << m_ctx.ErrorMessage();
  EXPECT_TRUE(ReadText("C:\\APP\\SAMPLE.DLL") == m_new);
  EXPECT_EQ(m_rec.notices, (std::vector<Notice>{{128, "C:\\APP\\SAMPLE.DLL"}}));
  EXPECT_TRUE(NoInstallerLeftovers("C:\\APP"));

  m_rec.notices.clear();
  EXPECT_TRUE(Install("C:\\DIST\\OLD\\SAMPLE.DLL", "C:\\APP\\SAMPLE.DLL"));
  EXPECT_EQ(m_ctx.ErrorCode(), 0);
  EXPECT_TRUE(ReadText("C:\\APP\\SAMPLE.DLL") == m_new);
  EXPECT_TRUE(m_rec.notices.empty());
  // Forced, the record is still compared first: an older build never reaches the installer.
  EXPECT_TRUE(Install("C:\\DIST\\OLD\\SAMPLE.DLL", "C:\\APP\\", agent::CopyForceInstall));
  EXPECT_TRUE(ReadText("C:\\APP\\SAMPLE.DLL") == m_new);
  EXPECT_TRUE(NoInstallerLeftovers("C:\\APP"));
}

// A missing destination is always installed, its new directories announced first; a file without
// a version resource goes by its time.
TEST_F(VersionedInstallTest, MissingDestinationAndFilesWithoutVersion) {
  WriteText("C:\\DIST\\NOVER.DLL", testsupport::PeFixture("NOVER.DLL"));
  EXPECT_TRUE(Install("C:\\DIST\\NOVER.DLL", "C:\\NEW\\SUB\\")) << m_ctx.ErrorMessage();
  EXPECT_TRUE(ReadText("C:\\NEW\\SUB\\NOVER.DLL") == testsupport::PeFixture("NOVER.DLL"));
  EXPECT_EQ(m_rec.notices, (std::vector<Notice>{{128, "C:\\NEW\\"}, {128, "C:\\NEW\\SUB\\"},
                                                {128, "C:\\NEW\\SUB\\NOVER.DLL"}}));
  // The same time again: identical, skipped.
  m_rec.notices.clear();
  EXPECT_TRUE(Install("C:\\DIST\\NOVER.DLL", "C:\\NEW\\SUB\\"));
  EXPECT_TRUE(m_rec.notices.empty());
  // An installed copy that is newer stays.
  WriteText("C:\\NEW\\SUB\\NOVER.DLL", "newer local build");
  Age("C:\\DIST\\NOVER.DLL", -3600);
  EXPECT_TRUE(Install("C:\\DIST\\NOVER.DLL", "C:\\NEW\\SUB\\"));
  EXPECT_EQ(ReadText("C:\\NEW\\SUB\\NOVER.DLL"), "newer local build");
}

// A compressed source is installed expanded, under the name stored inside it.
TEST_F(VersionedInstallTest, CompressedSourceTakesItsExpandedName) {
  WriteText("C:\\DIST\\SAMPLE.DL_", archivetest::MakeSzdd(m_new, 'L'));
  WriteText("C:\\DIST\\README.TX_", archivetest::MakeSzdd("read me", 'T'));
  EXPECT_TRUE(Install("C:\\DIST\\*.*", "C:\\APP\\")) << m_ctx.ErrorMessage();
  EXPECT_TRUE(ReadText("C:\\APP\\SAMPLE.DLL") == m_new);
  EXPECT_EQ(ReadText("C:\\APP\\README.TXT"), "read me");
  EXPECT_FALSE(Exists("C:\\APP\\SAMPLE.DL_"));
  EXPECT_EQ(m_rec.notices, (std::vector<Notice>{{128, "C:\\APP\\"}, {128, "C:\\APP\\README.TXT"},
                                                {128, "C:\\APP\\SAMPLE.DLL"}}));
  // A compressed file has no readable record: its time decides.
  WriteText("C:\\OLD\\SAMPLE.DL_", archivetest::MakeSzdd(m_old, 'L'));
  Age("C:\\OLD\\SAMPLE.DL_", -3600);
  EXPECT_TRUE(Install("C:\\OLD\\SAMPLE.DL_", "C:\\APP\\"));
  EXPECT_TRUE(ReadText("C:\\APP\\SAMPLE.DLL") == m_new);
  Age("C:\\OLD\\SAMPLE.DL_", 7200);
  EXPECT_TRUE(Install("C:\\OLD\\SAMPLE.DL_", "C:\\APP\\"));
  EXPECT_TRUE(ReadText("C:\\APP\\SAMPLE.DLL") == m_old);
}

// Under a sink a destination in use goes to the "~" name and is replaced at the restart; without
// one the install fails with the installer's answer.
TEST_F(VersionedInstallTest, InUseDestinationGoesThroughTheTemporaryName) {
  WriteText("C:\\DIST\\SAMPLE.DLL", m_new);
  WriteText("C:\\APP\\SAMPLE.DLL", m_old);
  win::FileHandle held =
      win::CreateFile("C:\\APP\\SAMPLE.DLL", win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  ASSERT_TRUE(held);
  EXPECT_FALSE(agent::VersionedInstall(m_ctx, "C:\\DIST\\SAMPLE.DLL", "C:\\APP\\", 0, agent::NotificationSink()));
  EXPECT_EQ(m_ctx.ErrorMessage(),
            "Unable to create destination file C:\\APP\\SAMPLE.DLL (VersionInstall failed on C:\\DIST\\SAMPLE.DLL to "
            "C:\\APP\\SAMPLE.DLL.  File is in use.(return code=81))");
  EXPECT_TRUE(NoInstallerLeftovers("C:\\APP"));

  EXPECT_TRUE(Install("C:\\DIST\\SAMPLE.DLL", "C:\\APP\\")) << m_ctx.ErrorMessage();
  EXPECT_EQ(m_rec.notices, (std::vector<Notice>{{128, "C:\\APP\\SAMPLE.DLL"},
                                                {133, "C:\\APP\\SAMPLE.DLL=C:\\APP\\SAMPLE.DL~"}}));
  EXPECT_TRUE(ReadText("C:\\APP\\SAMPLE.DLL") == m_old);
  EXPECT_TRUE(ReadText("C:\\APP\\SAMPLE.DL~") == m_new);
  EXPECT_TRUE(NoInstallerLeftovers("C:\\APP"));
}

// Every failure after the destination's announcement leaves no file of its own: the undo must not
// find an empty file where there was none.
TEST_F(VersionedInstallTest, AFailedInstallLeavesNoPlaceholder) {
  WriteText("C:\\DIST\\SAMPLE.DLL", m_new);
  WriteText("C:\\APP\\KEEP.TXT", "the directory exists");
  struct Row {
    int n;
    const char* operation;  // a fault, or empty for a refused announcement
    const char* message;
  } rows[] = {
      {1, "CopyFile",
       "Unable to create destination file C:\\APP\\SAMPLE.DLL (VersionInstall failed on C:\\DIST\\SAMPLE.DLL to "
       "C:\\APP\\SAMPLE.DLL(return code=800))"},
      {2, "MoveFile",
       "Unable to create destination file C:\\APP\\SAMPLE.DLL (VersionInstall failed on C:\\DIST\\SAMPLE.DLL to "
       "C:\\APP\\SAMPLE.DLL(return code=2001))"},
      {3, "GetDiskFreeSpace", "The file is invalid C:\\APP\\SAMPLE.DLL (All or part of the path is invalid.)"},
      {4, "", "Unable to create destination file C:\\APP\\SAMPLE.DLL (The disk is full.)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    m_rec.notices.clear();
    m_rec.refuse = *row.operation ? "" : "C:\\APP\\SAMPLE.DLL";
    if (*row.operation) win::faults::FailNext(row.operation, "*", win::ERROR_GEN_FAILURE, 10);
    EXPECT_FALSE(Install("C:\\DIST\\SAMPLE.DLL", "C:\\APP\\"));
    win::faults::Clear();
    EXPECT_EQ(m_ctx.ErrorCode(), *row.operation && std::string(row.operation) == "GetDiskFreeSpace"
                                     ? agent::FileInvalid
                                     : agent::CannotCreate);
    EXPECT_EQ(m_ctx.ErrorMessage(), row.message);
    EXPECT_FALSE(Exists("C:\\APP\\SAMPLE.DLL"));
    EXPECT_TRUE(NoInstallerLeftovers("C:\\APP"));
  }
}

TEST_F(VersionedInstallTest, SourceAndDestinationRefusals) {
  struct Row {
    int n;
    const char* from;
    const char* to;
    const char* message;
  } rows[] = {
      {1, "C:\\DIST\\NONE.DLL", "C:\\APP\\", "The file is invalid C:\\DIST\\NONE.DLL (The file could not be located.)"},
      {2, "C:\\DIST\\*.DLL", "C:\\APP\\", "The file is invalid C:\\DIST\\*.DLL (The file could not be located.)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_FALSE(Install(row.from, row.to));
    EXPECT_EQ(m_ctx.ErrorMessage(), row.message);
  }
  EXPECT_TRUE(m_rec.notices.empty());
}

}  // namespace
