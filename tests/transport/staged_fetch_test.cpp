// GetArchive and VerGetFile: a file fetched over loopback, then expanded into a directory or
// version-installed, with the changes announced to the process's listener callback first.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file.h"
#include "tests/platform/archive_inputs.h"
#include "tests/transport/transport_fixture.h"
#include "transport/remote.h"

namespace transporttest {
namespace {

// The listener's callback: records the announcements and answers as told (0 goes ahead).
struct Announcements {
  // Guards seen, which is filled in the callback while tests read it. The two atomics can be
  // changed between calls without it.
  std::mutex lock;
  std::vector<std::pair<std::uint32_t, std::string>> seen;
  std::atomic<int> answer{0};
  std::atomic<std::uint32_t> refuse{0};  // the event answered with `answer`; 0: every event
};
// The callback is a plain function without a context argument, so its record has to be shared by
// the process. SetUp resets it for each test.
Announcements& Seen() {
  static Announcements a;
  return a;
}
int RecordAnnouncement(std::uint32_t event, void* pointer) {
  // Only these three events are recorded, and for them the pointer is read as text. Others may
  // pass something else, so they are answered with 0 before the cast.
  if (event != 128 && event != 130 && event != 133) return 0;
  std::lock_guard<std::mutex> l(Seen().lock);
  Seen().seen.emplace_back(event, static_cast<const char*>(pointer));
  // With refuse 133 and answer 1, event 128 gets 0 and goes ahead while 133 gets 1. With refuse 0,
  // every announcement gets the answer.
  return Seen().refuse == 0 || Seen().refuse == event ? Seen().answer.load() : 0;
}

// Reads in binary mode so that no byte changes. A missing fixture gives an empty string and no
// error, so callers need a check of their own.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(DESKWARD_SOURCE_DIR) + "/tests/fixtures/pe/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// This process is both ends of the link: m_listener serves the files, and the fetches made by
// m_client announce their changes to the callback of that same listener.
class StagedFetchTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    ::setenv("DESKWARD_MODULE_PATH", DESKWARD_MODULE_DIR, 1);
    {
      std::lock_guard<std::mutex> l(Seen().lock);
      Seen().seen.clear();
    }
    Seen().answer = 0;
    Seen().refuse = 0;
    // Created after the record is cleared and the answers are back at 0, so nothing from the
    // previous test influences it.
    m_listener.reset(new CRemote("XPTCP.DLL", 6, "*127.0.0.1:0", RecordAnnouncement, 0, 1, 0));
    ASSERT_EQ(m_listener->m_status, 0) << m_listener->m_reply;
    m_client = Client(*m_listener);
  }
  void TearDown() override {
    // The client goes before the listener it is connected to, and both go before the base class
    // takes down its part.
    m_client.reset();
    m_listener.reset();
    ::unsetenv("DESKWARD_MODULE_PATH");
    TransportTest::TearDown();
  }
  // Returns a copy made under the lock, so a test can compare it while later announcements are
  // added.
  std::vector<std::pair<std::uint32_t, std::string>> Announced() {
    std::lock_guard<std::mutex> l(Seen().lock);
    return Seen().seen;
  }
  // Nothing the library staged is left in a directory.
  bool NoStagedFileIn(const std::string& dosDir) {
    // Looks at this one directory and not below it, for names that begin with the library's
    // staging prefix.
    for (const auto& e : std::filesystem::directory_iterator(Host(dosDir)))
      if (e.path().filename().string().rfind(".~dw", 0) == 0) return false;
    return true;
  }

  std::unique_ptr<CRemote> m_listener, m_client;
};

using AnnouncedList = std::vector<std::pair<std::uint32_t, std::string>>;

TEST_F(StagedFetchTest, ArchivesOfEachFormatAreExpandedIntoTheDirectory) {
  std::filesystem::create_directories(Host("C:\\DIST"));
  ASSERT_TRUE(archivetest::WriteArchive(Host("C:\\DIST\\APP.ZIP"), ARCHIVE_FORMAT_ZIP,
                                        {{"APP/A.TXT", "alpha"}, {"B.TXT", "bravo"}}));
  ASSERT_TRUE(archivetest::WriteBytes(Host("C:\\DIST\\APP.CAB"), archivetest::MakeCabinet({{"C.TXT", "charlie"}})));
  // The source has a machine prefix here, while the cabinet below is fetched by its plain path;
  // both forms must reach the file.
  ASSERT_EQ(m_client->GetArchive("\\\\MGR\\\\C:\\DIST\\APP.ZIP", "C:\\DEST", nullptr, 0, 0), 0) << m_client->m_reply;
  EXPECT_EQ(ReadText("C:\\DEST\\APP\\A.TXT"), "alpha");
  EXPECT_EQ(ReadText("C:\\DEST\\B.TXT"), "bravo");
  // Every change was announced before it was made: the new directories and each file.
  const AnnouncedList zip = Announced();
  // Directories are announced with a closing backslash, files without one. Only their presence is
  // checked, not the order between archive members.
  for (const char* text : {"C:\\DEST\\", "C:\\DEST\\APP\\", "C:\\DEST\\APP\\A.TXT", "C:\\DEST\\B.TXT"})
    EXPECT_NE(std::find(zip.begin(), zip.end(), std::make_pair(128u, std::string(text))), zip.end()) << text;
  ASSERT_EQ(m_client->GetArchive("C:\\DIST\\APP.CAB", "C:\\DEST", nullptr, 0, 0), 0) << m_client->m_reply;
  EXPECT_EQ(ReadText("C:\\DEST\\C.TXT"), "charlie");
  EXPECT_TRUE(NoStagedFileIn("C:\\DEST"));
  EXPECT_TRUE(NoStagedFileIn("C:\\"));
}

TEST_F(StagedFetchTest, ArchiveFailuresLeaveNothingBehind) {
  WriteText("C:\\DIST\\NOT.ZIP", "this is no archive");
  WriteText("C:\\DEST\\KEEP.TXT", "kept");
  // The archive holds a file with the same name as the one already in DEST, so an expansion that
  // goes too far shows as changed text.
  ASSERT_TRUE(archivetest::WriteArchive(Host("C:\\DIST\\APP.ZIP"), ARCHIVE_FORMAT_ZIP, {{"KEEP.TXT", "new"}}));
  // The status tells which end failed: a source that can't be read is a remote error and the reply
  // names it, while a bad archive or a missing drive is a local one and the reply names the target
  // directory.
  struct Row {
    const char* archive;
    const char* directory;
    std::uint8_t status;
    const char* inReply;
  } rows[] = {
      {"C:\\DIST\\MISSING.ZIP", "C:\\DEST", transport::StatusRemoteFileError, "MISSING.ZIP"},
      {"C:\\DIST\\NOT.ZIP", "C:\\DEST", transport::StatusLocalFileError, "C:\\DEST"},
      {"C:\\DIST\\APP.ZIP", "Q:\\NODRIVE", transport::StatusLocalFileError, "Q:\\NODRIVE"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.archive);
    EXPECT_EQ(m_client->GetArchive(row.archive, row.directory, nullptr, 0, 0), row.status);
    EXPECT_NE(std::string(m_client->m_reply).find(row.inReply), std::string::npos) << m_client->m_reply;
    EXPECT_TRUE(NoStagedFileIn("C:\\DEST"));
  }
  // A refused announcement stops the expansion before the file is replaced.
  Seen().answer = 1;
  // refuse is still 0, so the answer 1 turns down every announcement.
  EXPECT_EQ(m_client->GetArchive("C:\\DIST\\APP.ZIP", "C:\\DEST", nullptr, 0, 0), transport::StatusLocalFileError);
  EXPECT_EQ(ReadText("C:\\DEST\\KEEP.TXT"), "kept");
  EXPECT_TRUE(NoStagedFileIn("C:\\DEST"));
  // The link stays usable after each failure.
  Seen().answer = 0;
  // The same call now succeeds on the same client, so the refusal above came from the answer and
  // left no lasting state.
  ASSERT_EQ(m_client->GetArchive("C:\\DIST\\APP.ZIP", "C:\\DEST", nullptr, 0, 0), 0) << m_client->m_reply;
  EXPECT_EQ(ReadText("C:\\DEST\\KEEP.TXT"), "new");
}

TEST_F(StagedFetchTest, VersionedFetchInstallsOnlyWhatIsNotOlder) {
  WriteText("C:\\DIST\\NEW\\SAMPLE.DLL", Fixture("new/SAMPLE.DLL"));
  WriteText("C:\\DIST\\OLD\\SAMPLE.DLL", Fixture("old/SAMPLE.DLL"));
  const std::string newSha = Sha256Of(Host("C:\\DIST\\NEW\\SAMPLE.DLL"));
  const std::string oldSha = Sha256Of(Host("C:\\DIST\\OLD\\SAMPLE.DLL"));
  // The digest checks below mean something only if the two fixtures differ. This also catches both
  // being missing, since two empty files would hash the same.
  ASSERT_NE(newSha, oldSha);
  // A missing destination (and its directory) is made.
  ASSERT_EQ(m_client->VerGetFile("\\\\MGR\\\\C:\\DIST\\OLD\\SAMPLE.DLL", "C:\\APP\\SYS\\SAMPLE.DLL", nullptr, 0, 0), 0)
      << m_client->m_reply;
  EXPECT_EQ(Sha256Of(Host("C:\\APP\\SYS\\SAMPLE.DLL")), oldSha);
  // The list is compared whole, so the order counts: the outer directory, the inner one, then the
  // file. Nothing else may be announced.
  EXPECT_EQ(Announced(), (AnnouncedList{{128, "C:\\APP\\"}, {128, "C:\\APP\\SYS\\"}, {128, "C:\\APP\\SYS\\SAMPLE.DLL"}}));
  // A newer version replaces it; an older one leaves the newer in place and still succeeds.
  ASSERT_EQ(m_client->VerGetFile("C:\\DIST\\NEW\\SAMPLE.DLL", "C:\\APP\\SYS\\SAMPLE.DLL", nullptr, 0, 0), 0)
      << m_client->m_reply;
  EXPECT_EQ(Sha256Of(Host("C:\\APP\\SYS\\SAMPLE.DLL")), newSha);
  // Keeping the newer file is reported as success, so the status can't tell whether anything was
  // installed. The digest on the next lines does.
  ASSERT_EQ(m_client->VerGetFile("C:\\DIST\\OLD\\SAMPLE.DLL", "C:\\APP\\SYS\\SAMPLE.DLL", nullptr, 0, 0), 0)
      << m_client->m_reply;
  EXPECT_EQ(Sha256Of(Host("C:\\APP\\SYS\\SAMPLE.DLL")), newSha);
  EXPECT_TRUE(NoStagedFileIn("C:\\APP\\SYS"));
  // Only the DLL is there: no temporary copy of the installer, no staged file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host("C:\\APP\\SYS")), {}), 1);
}

TEST_F(StagedFetchTest, VersionedFetchOfAFileInUseWaitsForTheRestart) {
  WriteText("C:\\DIST\\NEW\\SAMPLE.DLL", Fixture("new/SAMPLE.DLL"));
  WriteText("C:\\SYS\\SAMPLE.DLL", Fixture("old/SAMPLE.DLL"));
  const std::string oldSha = Sha256Of(Host("C:\\SYS\\SAMPLE.DLL"));
  {
    // Another opener denies writes: the file is in use.
    win::FileHandle held = win::CreateFile("C:\\SYS\\SAMPLE.DLL", win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    // The handle stays open to the end of this block, and all the steps for a file in use have to
    // happen within it.
    ASSERT_TRUE(held);
    ASSERT_EQ(m_client->VerGetFile("C:\\DIST\\NEW\\SAMPLE.DLL", "C:\\SYS\\SAMPLE.DLL", nullptr, 0, 0), 0)
        << m_client->m_reply;
    // The call returned 0 although the old file is still in place. The new version waits beside it
    // under the same name with the last letter replaced by "~".
    EXPECT_EQ(Sha256Of(Host("C:\\SYS\\SAMPLE.DLL")), oldSha);
    EXPECT_EQ(Sha256Of(Host("C:\\SYS\\SAMPLE.DL~")), Sha256Of(Host("C:\\DIST\\NEW\\SAMPLE.DLL")));
    // First the change of the file is announced, then the replacement at restart as
    // "target=replacement". The second event is the one that a listener must act on.
    EXPECT_EQ(Announced(), (AnnouncedList{{128, "C:\\SYS\\SAMPLE.DLL"}, {133, "C:\\SYS\\SAMPLE.DLL=C:\\SYS\\SAMPLE.DL~"}}));
    // A refused restart replacement takes the "~" copy away again.
    Seen().answer = 1;
    // Only 133 is refused, so the fetch gets past the first announcement and fails at the point
    // where the "~" copy already exists.
    Seen().refuse = 133;
    EXPECT_EQ(m_client->VerGetFile("C:\\DIST\\NEW\\SAMPLE.DLL", "C:\\SYS\\SAMPLE.DLL", nullptr, 0, 0),
              transport::StatusLocalFileError);
    EXPECT_FALSE(Exists("C:\\SYS\\SAMPLE.DL~"));
  }
  // A refused backup changes nothing.
  Seen().refuse = 128;
  // The handle is closed by now, so the file could be replaced at once. The answer is still 1, and
  // with refuse at 128 the fetch stops at its first announcement.
  EXPECT_EQ(m_client->VerGetFile("C:\\DIST\\NEW\\SAMPLE.DLL", "C:\\SYS\\SAMPLE.DLL", nullptr, 0, 0),
            transport::StatusLocalFileError);
  EXPECT_NE(std::string(m_client->m_reply).find("refused"), std::string::npos) << m_client->m_reply;
  EXPECT_EQ(Sha256Of(Host("C:\\SYS\\SAMPLE.DLL")), oldSha);
  EXPECT_TRUE(NoStagedFileIn("C:\\SYS"));
}

TEST_F(StagedFetchTest, WithoutAListenerCallbackAFileInUseIsNotReplaced) {
  m_client.reset();
  // The new listener is built before reset destroys the old one, so for a moment both exist. Port
  // 0 lets the system pick a free port for each.
  m_listener.reset(new CRemote("XPTCP.DLL", 6, "*127.0.0.1:0", nullptr, 0, 1, 0));
  ASSERT_EQ(m_listener->m_status, 0) << m_listener->m_reply;
  m_client = Client(*m_listener);
  WriteText("C:\\DIST\\NEW\\SAMPLE.DLL", Fixture("new/SAMPLE.DLL"));
  WriteText("C:\\SYS\\SAMPLE.DLL", Fixture("old/SAMPLE.DLL"));
  // Held until the test ends, with the same sharing as in the test above. The missing callback is
  // the difference that turns success into a failure.
  win::FileHandle held = win::CreateFile("C:\\SYS\\SAMPLE.DLL", win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  ASSERT_TRUE(held);
  EXPECT_EQ(m_client->VerGetFile("C:\\DIST\\NEW\\SAMPLE.DLL", "C:\\SYS\\SAMPLE.DLL", nullptr, 0, 0),
            transport::StatusLocalFileError);
  EXPECT_NE(std::string(m_client->m_reply).find("in use"), std::string::npos) << m_client->m_reply;
  // With no callback to take the restart request, a "~" copy would never be put in place, so none
  // may be left.
  EXPECT_FALSE(Exists("C:\\SYS\\SAMPLE.DL~"));
  EXPECT_TRUE(NoStagedFileIn("C:\\SYS"));
}

}  // namespace
}  // namespace transporttest
