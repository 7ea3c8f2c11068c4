// File operations between a client and a listener of the same station, over loopback.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "platform/file.h"

#include "transport/remote.h"
#include "tests/transport/transport_fixture.h"

namespace transporttest {
namespace {

// Client and listener share one station, so both ends of a transfer lie on the same drives: C:\OUT
// and C:\BACK stand for the client's side, C:\DIST for the partner's.
class FilesTest : public TransportTest {
 protected:
  void Configure(win::StationConfig& cfg) override {
    // D: is a network drive, refused to partners when DISABLENETWORK is set.
    cfg.drives['D'] = win::StationDrive{'D', win::DriveType::Remote, cfg.root + "/drives/D", "NET"};
  }
  void SetUp() override {
    TransportTest::SetUp();
    // Configure maps D: to this directory, which must exist before a test writes to the drive.
    std::filesystem::create_directories(m_root + "/drives/D");
    m_listener = TcpListener();
    m_client = Client(*m_listener);
  }
  // The seed is fixed, so each call gives the same bytes for the same length and a failure can be
  // repeated.
  static std::string RandomBytes(std::size_t n) {
    std::mt19937 gen(42);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
  }

  // Members are destroyed in reverse order, so the client closes its link before the listener
  // goes.
  std::unique_ptr<CRemote> m_listener, m_client;
};

// A progress callback is a plain function with no object behind it, so what it saw is left here
// for the test to read once the transfer has returned.
std::uint64_t g_lastDone = 0, g_lastTotal = 0;
int NoteProgress(std::uintptr_t value, std::uint64_t done, std::uint64_t total) {
  EXPECT_EQ(value, 77u);
  g_lastDone = done;
  g_lastTotal = total;
  return 0;
}
// A non-zero return cancels the transfer, which the caller sees as StatusCancelled.
int StopAtOnce(std::uintptr_t, std::uint64_t, std::uint64_t) { return 1; }

TEST_F(FilesTest, PutThenGetKeepsEveryByte) {
  // 5 MiB and 17 bytes is 5242897. In data frames of the largest size, 256 KiB, that is 20 full
  // ones and a last one of 17 bytes, so a lost tail would show in the hash.
  std::string bytes = RandomBytes(5 * 1024 * 1024 + 17);  // past the size written on a writer thread
  WriteText("C:\\OUT\\APP.EXE", bytes);
  WriteText("C:\\DIST\\KEEP.TXT", "");
  WriteText("C:\\BACK\\OTHER.TXT", "");
  ASSERT_EQ(m_client->PutFile("C:\\OUT\\APP.EXE", "\\\\WS17\\\\C:\\DIST\\APP.EXE", NoteProgress, 77, 1), 0)
      << m_client->m_reply;
  EXPECT_EQ(g_lastDone, bytes.size());
  EXPECT_EQ(Sha256Of(Host("C:\\DIST\\APP.EXE")), Sha256Of(Host("C:\\OUT\\APP.EXE")));
  ASSERT_EQ(m_client->GetFile("::WS17::C:\\DIST\\APP.EXE", "C:\\BACK\\APP.EXE", NoteProgress, 77, 1), 0)
      << m_client->m_reply;
  EXPECT_EQ(g_lastTotal, bytes.size());
  EXPECT_EQ(Sha256Of(Host("C:\\BACK\\APP.EXE")), Sha256Of(Host("C:\\OUT\\APP.EXE")));
  // Empty files travel too.
  ASSERT_EQ(m_client->GetFile("C:\\DIST\\KEEP.TXT", "C:\\BACK\\KEEP.TXT", nullptr, 0, 0), 0) << m_client->m_reply;
  EXPECT_TRUE(Exists("C:\\BACK\\KEEP.TXT"));
}

TEST_F(FilesTest, FailuresLeaveTheTargetAlone) {
  WriteText("C:\\DIST\\APP.EXE", "old");
  // This file is never read. It is there for its directory, as a fetch into a missing one fails,
  // which the C:\NODIR case below shows.
  WriteText("C:\\BACK\\OTHER.TXT", "");
  WriteText("C:\\OUT\\NEW.EXE", RandomBytes(600 * 1024));
  // 600 KiB does not fit in one data frame, so the stop comes with the file incomplete. The old
  // target must still be whole, so the new bytes may not go straight into it.
  EXPECT_EQ(m_client->PutFile("C:\\OUT\\NEW.EXE", "C:\\DIST\\APP.EXE", StopAtOnce, 0, 1), transport::StatusCancelled);
  EXPECT_EQ(ReadText("C:\\DIST\\APP.EXE"), "old");
  EXPECT_EQ(m_client->GetFile("C:\\DIST\\MISSING.EXE", "C:\\BACK\\M.EXE", nullptr, 0, 0),
            transport::StatusRemoteFileError);
  EXPECT_NE(std::string(m_client->m_reply).find("MISSING.EXE"), std::string::npos);
  EXPECT_FALSE(Exists("C:\\BACK\\M.EXE"));
  // The status tells which end failed: a source missing here or a directory missing here is a
  // local file error, a file missing at the listener a remote one.
  EXPECT_EQ(m_client->PutFile("C:\\OUT\\NONE.EXE", "C:\\DIST\\X.EXE", nullptr, 0, 0), transport::StatusLocalFileError);
  EXPECT_EQ(m_client->GetFile("C:\\DIST\\APP.EXE", "C:\\NODIR\\APP.EXE", nullptr, 0, 0), transport::StatusLocalFileError);
  // A cancelled fetch leaves no partial file and the link is usable again.
  WriteText("C:\\DIST\\BIG.BIN", RandomBytes(900 * 1024));
  EXPECT_EQ(m_client->GetFile("C:\\DIST\\BIG.BIN", "C:\\BACK\\BIG.BIN", StopAtOnce, 0, 1), transport::StatusCancelled);
  EXPECT_FALSE(Exists("C:\\BACK\\BIG.BIN"));
  // Same link as the cancelled fetch: what was left of BIG.BIN must not be taken for the answer to
  // this request.
  EXPECT_EQ(m_client->GetFile("C:\\DIST\\APP.EXE", "C:\\BACK\\APP.EXE", nullptr, 0, 0), 0) << m_client->m_reply;
  EXPECT_EQ(ReadText("C:\\BACK\\APP.EXE"), "old");
}

TEST_F(FilesTest, RefusedPaths) {
  WriteText("C:\\SECRET\\PW.TXT", "x");
  WriteText("C:\\PUBLIC\\A.TXT", "a");
  WriteText("D:\\SHARED\\B.TXT", "b");
  // The lock is given in lower case and the files in upper case, so it has to match without regard
  // to case.
  m_listener->SetLocks({"C:\\secret"});
  m_listener->SetFlags(transport::FlagDisableNetwork);
  // Row 2 shows that a lock covers the directory itself as well as what is in it. Row 3 has to be
  // resolved to C:\SECRET before it is compared, and row 4 climbs above the drive. Row 7 starts
  // with the locked text but does not continue with a backslash.
  struct Row {
    int n;
    const char* path;
    std::uint8_t status;
  } rows[] = {
      {1, "C:\\SECRET\\PW.TXT", transport::StatusSecurityViolation},
      {2, "C:\\Secret", transport::StatusSecurityViolation},
      {3, "C:\\PUBLIC\\..\\SECRET\\PW.TXT", transport::StatusSecurityViolation},
      {4, "C:\\..\\..\\etc\\passwd", transport::StatusSecurityViolation},
      {5, "D:\\SHARED\\B.TXT", transport::StatusSecurityViolation},
      {6, "C:\\PUBLIC\\A.TXT", 0},
      {7, "C:\\SECRETS.TXT", transport::StatusRemoteFileError},  // not inside the lock, just missing
      {8, "relative\\a.txt", transport::StatusRemoteFileError},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(m_client->GetFileStatus(row.path, nullptr, 0, 0), row.status) << m_client->m_reply;
    EXPECT_EQ(m_client->GetFile(row.path, "C:\\GOT.TXT", nullptr, 0, 0), row.status);
    if (row.status == transport::StatusSecurityViolation) {
      EXPECT_NE(std::string(m_client->m_reply).find("Security Violation"), std::string::npos);
      // Deletes are tried only where a refusal is expected; on row 6 the delete would really
      // remove the file.
      EXPECT_EQ(m_client->DeleteFile(row.path, 0, nullptr, 0, 0), row.status);
    }
  }
  EXPECT_TRUE(Exists("C:\\SECRET\\PW.TXT"));
  // The listener keeps running and the client keeps its link, so the changed flag has to apply to
  // the next request.
  m_listener->SetFlags(0);
  EXPECT_EQ(m_client->GetFileStatus("D:\\SHARED\\B.TXT", nullptr, 0, 0), 0) << m_client->m_reply;
}

TEST_F(FilesTest, FileStatusRecordAndSetFileStatusAndDelete) {
  WriteText("C:\\DIST\\APP.EXE", "12345");
  ASSERT_EQ(m_client->GetFileStatus("C:\\dist\\app.exe", nullptr, 0, 0), 0) << m_client->m_reply;
  CFileStatus fs;
  // The reply holds a binary record, not text. It may contain zero bytes, so it is copied by size;
  // the copy also avoids reading the struct through a char buffer that may not be aligned for it.
  std::memcpy(&fs, m_client->m_reply, sizeof fs);
  EXPECT_EQ(fs.m_size, 5);
  EXPECT_STREQ(fs.m_szFullName, "C:\\dist\\app.exe");  // the full name as asked
  EXPECT_EQ(fs.m_attribute & transport::AttributeReadOnly, 0);
  EXPECT_GT(fs.m_mtime, 0);

  // A read-only source sent with its status (without read-only) keeps the partner's copy writable
  // and takes the given time.
  WriteText("C:\\OUT\\RO.TXT", "ro");
  CFileStatus status;
  status.m_mtime = 1000000000;
  status.m_attribute = transport::AttributeArchive;
  // The order matters: the status is sent while the target does not exist yet, and is then applied
  // to the file that the following put creates under the same path.
  ASSERT_EQ(m_client->SetFileStatus("C:\\DIST\\RO.TXT", status, nullptr, 0, 0), 0) << m_client->m_reply;
  ASSERT_EQ(m_client->PutFile("C:\\OUT\\RO.TXT", "C:\\DIST\\RO.TXT", nullptr, 0, 0), 0) << m_client->m_reply;
  struct stat st;
  ASSERT_EQ(::stat(Host("C:\\DIST\\RO.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_TRUE(st.st_mode & S_IWUSR);

  ::chmod(Host("C:\\DIST\\APP.EXE").c_str(), 0444);
  // Mode 0444 has no write bit. That makes the file read-only to partners: the delete is refused,
  // and the status record below carries the attribute.
  EXPECT_EQ(m_client->DeleteFile("C:\\DIST\\APP.EXE", 0, nullptr, 0, 0), transport::StatusRemoteFileError);
  ASSERT_EQ(m_client->GetFileStatus("C:\\DIST\\APP.EXE", nullptr, 0, 0), 0);
  std::memcpy(&fs, m_client->m_reply, sizeof fs);
  EXPECT_EQ(fs.m_attribute & transport::AttributeReadOnly, transport::AttributeReadOnly);
  ::chmod(Host("C:\\DIST\\APP.EXE").c_str(), 0644);
  EXPECT_EQ(m_client->DeleteFile("C:\\DIST\\APP.EXE", 0, nullptr, 0, 0), 0) << m_client->m_reply;
  EXPECT_FALSE(Exists("C:\\DIST\\APP.EXE"));
  // Deleting a file that is already gone is an error, not a silent success.
  EXPECT_EQ(m_client->DeleteFile("C:\\DIST\\APP.EXE", 0, nullptr, 0, 0), transport::StatusRemoteFileError);
}

TEST_F(FilesTest, FileInUseWithoutWriteSharingIsNotReplaced) {
  WriteText("C:\\DIST\\LOCKED.DLL", "in use");
  WriteText("C:\\OUT\\NEW.DLL", "new");
  // Sharing only reads keeps every other writer out while the handle is open. The put must then
  // fail with Windows error 32, a sharing violation, and can succeed only after Close.
  win::FileHandle holder = win::CreateFile("C:\\DIST\\LOCKED.DLL", win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  ASSERT_TRUE(holder);
  EXPECT_EQ(m_client->PutFile("C:\\OUT\\NEW.DLL", "C:\\DIST\\LOCKED.DLL", nullptr, 0, 0), transport::StatusRemoteFileError);
  EXPECT_NE(std::string(m_client->m_reply).find("error 32"), std::string::npos) << m_client->m_reply;
  holder.Close();
  EXPECT_EQ(m_client->PutFile("C:\\OUT\\NEW.DLL", "C:\\DIST\\LOCKED.DLL", nullptr, 0, 0), 0) << m_client->m_reply;
  EXPECT_EQ(ReadText("C:\\DIST\\LOCKED.DLL"), "new");
}

TEST_F(FilesTest, ServedRootIsConfined) {
  std::string root = testsupport::MakeTempDir("mgr");
  std::filesystem::create_directories(root + "/C/Dist");
  { std::ofstream(root + "/C/Dist/App.exe") << "from the manager"; }
  std::string outside = testsupport::MakeTempDir("outside");
  { std::ofstream(outside + "/secret.txt") << "no"; }
  // The link lies inside the root but leads out of it. Comparing path texts would find
  // C:\DIST\LINK\SECRET.TXT acceptable, so the real location has to be checked.
  std::filesystem::create_symlink(outside, root + "/C/Dist/link");
  CRemote manager("XPTCP.DLL");
  manager.SetOption(transport::OptionServeRoot, root.c_str(), root.size());
  ASSERT_EQ(manager.Listen("*127.0.0.1:0", nullptr, 0), 0);
  auto client = Client(manager, kLink);
  // The names on disk are Dist and App.exe; the request finds them although it is written in upper
  // case.
  ASSERT_EQ(client->GetFile("\\\\MGR\\\\C:\\DIST\\APP.EXE", "C:\\APP.EXE", nullptr, 0, 0), 0) << client->m_reply;
  EXPECT_EQ(ReadText("C:\\APP.EXE"), "from the manager");
  EXPECT_EQ(client->GetFile("C:\\DIST\\LINK\\SECRET.TXT", "C:\\S.TXT", nullptr, 0, 0), transport::StatusSecurityViolation);
  EXPECT_EQ(client->GetFile("C:\\..\\..\\SECRET.TXT", "C:\\S.TXT", nullptr, 0, 0), transport::StatusSecurityViolation);
  WriteText("C:\\LOG.TXT", "log");
  ASSERT_EQ(client->PutFile("C:\\LOG.TXT", "C:\\Dist\\WSAGENT.LOG", nullptr, 0, 0), 0) << client->m_reply;
  EXPECT_TRUE(std::filesystem::exists(root + "/C/Dist/WSAGENT.LOG"));
  EXPECT_FALSE(std::filesystem::exists(root + "/C/Dist/link/WSAGENT.LOG"));
  // The target does not exist yet, so for a put it is the directory that has to be resolved and
  // checked.
  EXPECT_EQ(client->PutFile("C:\\LOG.TXT", "C:\\Dist\\link\\x.txt", nullptr, 0, 0), transport::StatusSecurityViolation);
  testsupport::RemoveTree(root);
  testsupport::RemoveTree(outside);
}

TEST_F(FilesTest, GetNameFillsTheRecord) {
  transport::NameRequest seen;
  m_listener->SetNameHandler([&](const transport::NameRequest& r) {
    // Copied, as the request is looked at after the handler has returned; GetName comes back only
    // once the handler's answer is there.
    seen = r;
    return transport::NameAnswer{0, "", "WS17NEW", std::string(300, 'd'), "1z2y"};
  });
  ASSERT_EQ(m_client->GetName("WS17", "_JSMITH", "INSTALL", "\\\\MGR\\METER", 0x21, nullptr, 0, 0), 0)
      << m_client->m_reply;
  EXPECT_EQ(seen.stationName, "WS17");
  EXPECT_EQ(seen.meterDir, "\\\\MGR\\METER");
  EXPECT_EQ(seen.classWord, 0x21u);
  EXPECT_STREQ(m_client->m_reply, "WS17NEW");
  // The second text is cut to its field; the password starts at byte 371.
  EXPECT_EQ(std::strlen(m_client->m_reply + transport::kNameRecordSecondText), 264u);
  // The offsets fit fields lying end to end: 105 characters of name and a NUL make 106, then 264
  // and a NUL make 371. Uncut, the 300 letters would have run over the password.
  EXPECT_STREQ(m_client->m_reply + transport::kNameRecordPassword, "1z2y");
}

}  // namespace
}  // namespace transporttest
