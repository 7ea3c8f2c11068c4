// Network connections over the station's shares: drive letters and sessions, their errors,
// enumeration, volume information, and connected letters as remote drives of the station.
#include "platform/wnet.h"

#include <sys/wait.h>
#include <unistd.h>

#include "platform/drive.h"
#include "platform/faults.h"
#include "platform/file.h"
#include "platform/filesys.h"
#include "platform/path.h"
#include "platform/sysinfo.h"
#include "tests/support/family_test.h"

namespace {

using namespace win;

// Exercises network connections against three configured shares whose directories lie under the
// test root: two open ones on SRV, and one on SECURE that wants alice's logon. A test usually
// connects a letter or a session through Connect and then checks it from another side: RemoteOf,
// the drive and file calls, a path mapping or an enumeration. Connections belong to the station
// and outlast the call that made them, so steps and table rows within a test build on earlier ones
// and their order matters. The WNet calls return their error code, while the file and volume calls
// return false and leave it in GetLastError.
class WNetTest : public testsupport::FamilyTest {
 protected:
  void Configure(StationConfig& cfg) override {
    FamilyTest::Configure(cfg);
    // The last two fields are the user and password the share asks for; left empty, the share
    // takes a connection without credentials.
    cfg.shares.push_back({"\\\\SRV\\DATA", m_root + "/shares/data", "", ""});
    cfg.shares.push_back({"\\\\SRV\\APPS", m_root + "/shares/apps", "", ""});
    cfg.shares.push_back({"\\\\SECURE\\VAULT", m_root + "/shares/vault", "alice", "s3cret"});
  }
  // Clears what a test can leave behind, even when an ASSERT ends it early: an impersonated thread
  // account and a current directory on a connected letter. Both are undone before the base class
  // tears the station down.
  void TearDown() override {
    RevertThreadAccount();
    SetCurrentDirectoryDos("C:\\");
    FamilyTest::TearDown();
  }
  static NETRESOURCE Disk(const std::string& local, const std::string& remote) {
    NETRESOURCE r;
    r.lpLocalName = local;
    r.lpRemoteName = remote;
    return r;
  }
  // Takes the user before the password, whereas WNetAddConnection2A wants the password first,
  // hence the swap in the call. A null user and password mean the calling account's own logon.
  static DWORD Connect(const std::string& local, const std::string& remote, const char* user = nullptr,
                       const char* password = nullptr) {
    return WNetAddConnection2A(Disk(local, remote), password, user, 0);
  }
  // Folds name and error into one string so that a single comparison covers both: a letter without
  // a connection reads "error 2250", and a malformed device name "error 1200".
  static std::string RemoteOf(const std::string& local) {
    std::string remote;
    DWORD length = 260;
    DWORD rc = WNetGetConnectionA(local, &remote, &length);
    return rc == ERROR_SUCCESS ? remote : "error " + std::to_string(rc);
  }
  // Passes back only the result of the open through rc. When that fails there is no handle to
  // close, so the list returns empty at once.
  static std::vector<NETRESOURCE> Enumerate(DWORD scope, const std::string& container, DWORD* rc) {
    NETRESOURCE c;
    c.lpRemoteName = container;
    WNetEnumHandle h;
    std::vector<NETRESOURCE> out;
    *rc = WNetOpenEnum(scope, RESOURCETYPE_DISK, 0, container.empty() ? nullptr : &c, &h);
    if (*rc != ERROR_SUCCESS) return out;
    // All bits set asks for as many entries as there are. The call overwrites count with the
    // number delivered, so the loop sets it again before each round; entries are appended to out.
    DWORD count = 0xFFFFFFFFu;
    while (WNetEnumResource(&h, &count, &out) == ERROR_SUCCESS) count = 0xFFFFFFFFu;
    EXPECT_EQ(WNetCloseEnum(&h), ERROR_SUCCESS);
    return out;
  }
  // Joins letter and remote name with "=", so an entry without a letter starts with it, as in
  // "=\\SRV".
  static std::vector<std::string> RemoteNames(const std::vector<NETRESOURCE>& resources) {
    std::vector<std::string> names;
    for (const NETRESOURCE& r : resources) names.push_back(r.lpLocalName + "=" + r.lpRemoteName);
    return names;
  }
};

DESKWARD_PER_FAMILY(WNetTest);

TEST_P(WNetTest, ConnectedLetterIsARemoteDriveOnTheSharesDirectory) {
  // Written through the share path before any letter exists, so reading it back through Z: proves
  // that both names reach the same directory.
  WriteText("\\\\SRV\\DATA\\REPORT.TXT", "numbers");
  EXPECT_EQ(GetDriveType("Z:\\"), DRIVE_NO_ROOT_DIR);
  ASSERT_EQ(Connect("z:", "\\\\srv\\data\\"), ERROR_SUCCESS);

  // The remote name keeps the case it was connected with but loses its trailing backslash. The
  // letter matches in either case, with or without the colon.
  EXPECT_EQ(RemoteOf("Z:"), "\\\\srv\\data");
  EXPECT_EQ(RemoteOf("z"), "\\\\srv\\data");
  EXPECT_EQ(GetDriveType("Z:\\"), DRIVE_REMOTE);
  // Bit 0 stands for A:, so Z: is bit 25.
  EXPECT_NE(GetLogicalDrives() & (1u << 25), 0u);
  EXPECT_EQ(ReadText("Z:\\report.txt"), "numbers");
  WriteText("Z:\\NEW\\F.TXT", "written through the letter");
  EXPECT_EQ(ReadText("\\\\SRV\\DATA\\NEW\\F.TXT"), "written through the letter");
  EXPECT_NE(GetFileAttributes("Z:\\NEW"), INVALID_FILE_ATTRIBUTES);
}

TEST_P(WNetTest, ConnectionErrorsAreTheOnesWindowsGives) {
  struct Row {
    int n;
    const char* local;
    const char* remote;
    const char* user;
    const char* password;
    DWORD expected;
  };
  // The rows share one station and run in order. Row 2 fails because row 1 took Y:, and row 16
  // because row 15 opened the session. Rows 5 to 13 must leave X: free, or row 14 could not
  // connect it.
  const Row rows[] = {
      {1, "Y:", "\\\\SRV\\APPS", nullptr, nullptr, ERROR_SUCCESS},
      {2, "Y:", "\\\\SRV\\DATA", nullptr, nullptr, ERROR_ALREADY_ASSIGNED},    // connected already
      {3, "C:", "\\\\SRV\\DATA", nullptr, nullptr, ERROR_ALREADY_ASSIGNED},    // a local drive
      {4, "1:", "\\\\SRV\\DATA", nullptr, nullptr, ERROR_BAD_DEVICE},
      {5, "X:", "\\\\NOWHERE\\DATA", nullptr, nullptr, ERROR_BAD_NETPATH},
      {6, "X:", "\\\\SRV\\NOSHARE", nullptr, nullptr, ERROR_BAD_NET_NAME},
      {7, "X:", "\\\\SRV", nullptr, nullptr, ERROR_BAD_NET_NAME},              // a letter needs a share
      {8, "X:", "\\\\SRV\\DATA\\SUB", nullptr, nullptr, ERROR_BAD_NET_NAME},   // not below a share
      {9, "X:", "SRV\\DATA", nullptr, nullptr, ERROR_BAD_NET_NAME},
      {10, "X:", "\\\\SECURE\\VAULT", nullptr, nullptr, ERROR_LOGON_FAILURE},  // j.smith is no user there
      {11, "X:", "\\\\SECURE\\VAULT", "bob", "s3cret", ERROR_LOGON_FAILURE},
      {12, "X:", "\\\\SECURE\\VAULT", "ALICE", "wrong", ERROR_INVALID_PASSWORD},
      {13, "X:", "\\\\SECURE\\VAULT", "alice", nullptr, ERROR_INVALID_PASSWORD},  // not alice's own logon
      {14, "X:", "\\\\SECURE\\VAULT", "ALICE", "s3cret", ERROR_SUCCESS},
      {15, "", "\\\\SRV", nullptr, nullptr, ERROR_SUCCESS},                    // a session with the server
      {16, "", "\\\\srv\\", nullptr, nullptr, ERROR_ALREADY_ASSIGNED},
      {17, "", "\\\\SECURE", "alice", "bad", ERROR_INVALID_PASSWORD},
      {18, "", "\\\\SECURE", "alice", "s3cret", ERROR_SUCCESS},
      {19, "", "\\\\SRV\\DATA", nullptr, nullptr, ERROR_SUCCESS},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // Cleared first so that a code left by the previous row cannot pass for this one's; the return
    // value and the last error have to agree.
    SetLastError(0);
    EXPECT_EQ(Connect(row.local, row.remote, row.user, row.password), row.expected);
    EXPECT_EQ(GetLastError(), row.expected);
  }
  // Only row 14 may have assigned X:, so the failed attempts before it left no trace.
  EXPECT_EQ(RemoteOf("X:"), "\\\\SECURE\\VAULT");
}

TEST_P(WNetTest, ImpersonatedAccountConnectsWithItsOwnLogon) {
  EXPECT_EQ(Connect("V:", "\\\\SECURE\\VAULT"), ERROR_LOGON_FAILURE);
  // No password is passed here either: the thread's account alone satisfies the share, and its
  // name matches the configured "alice" without regard to case.
  SetThreadAccount("Alice");
  EXPECT_EQ(Connect("V:", "\\\\SECURE\\VAULT"), ERROR_SUCCESS);
  EXPECT_EQ(Connect("", "\\\\SECURE"), ERROR_SUCCESS);
}

TEST_P(WNetTest, CancelForgetsTheLetterAndKeepsTheCurrentDriveWithoutForce) {
  ASSERT_EQ(Connect("Q:", "\\\\SRV\\DATA"), ERROR_SUCCESS);
  // A session without a letter on the same server, kept beside Q: to show further down that
  // cancelling the letter does not end it.
  ASSERT_EQ(Connect("", "\\\\SRV"), ERROR_SUCCESS);
  ASSERT_TRUE(SetCurrentDirectory("Q:\\"));
  // The current directory stands on Q:, which counts as in use. Without force the cancel is
  // refused and the connection stays whole.
  EXPECT_EQ(WNetCancelConnection2A("Q:", 0, false), ERROR_DEVICE_IN_USE);
  EXPECT_EQ(RemoteOf("Q:"), "\\\\SRV\\DATA");
  EXPECT_EQ(WNetCancelConnection2A("q:", 0, true), ERROR_SUCCESS);
  EXPECT_EQ(RemoteOf("Q:"), "error 2250");
  EXPECT_EQ(GetDriveType("Q:\\"), DRIVE_NO_ROOT_DIR);
  // Path mapping must forget the letter as well, or files could still be reached through a
  // cancelled connection.
  std::string host;
  EXPECT_FALSE(ToHostPath("Q:\\F.TXT", &host));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(WNetCancelConnection2A("Q:", 0, true), ERROR_NOT_CONNECTED);

  // A remote name cancels the session without a device, not a letter.
  EXPECT_EQ(WNetCancelConnection2A("\\\\srv", 0, false), ERROR_SUCCESS);
  EXPECT_EQ(WNetCancelConnection2A("\\\\SRV", 0, false), ERROR_NOT_CONNECTED);
  // C: is a valid device name that merely has no connection, while "C:\" is no device name at all,
  // so the two errors differ.
  EXPECT_EQ(RemoteOf("C:"), "error 2250");
  EXPECT_EQ(RemoteOf("C:\\"), "error 1200");
}

TEST_P(WNetTest, RemoteNameThatDoesNotFitIsMoreData) {
  ASSERT_EQ(Connect("R:", "\\\\SRV\\APPS"), ERROR_SUCCESS);
  std::string remote = "untouched";
  // "\\SRV\APPS" has 10 characters and needs 11 with its terminator. The first call therefore
  // fails, stores 11 in length and leaves the text alone; the second succeeds with that same
  // length.
  DWORD length = 10;
  EXPECT_EQ(WNetGetConnectionA("R:", &remote, &length), ERROR_MORE_DATA);
  EXPECT_EQ(length, 11u);
  EXPECT_EQ(remote, "untouched");
  EXPECT_EQ(WNetGetConnectionA("R:", &remote, &length), ERROR_SUCCESS);
  EXPECT_EQ(remote, "\\\\SRV\\APPS");
}

TEST_P(WNetTest, AnotherProcessOfTheStationSeesTheConnection) {
  ASSERT_EQ(Connect("S:", "\\\\SRV\\DATA"), ERROR_SUCCESS);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // A failed expectation in the child would not reach the parent's result, so the child reports
  // through its exit code. It leaves with _exit to keep the test framework's cleanup from running
  // twice.
  if (child == 0) {
    // The child cancels what the parent made and connects a letter of its own.
    bool ok = RemoteOf("S:") == "\\\\SRV\\DATA" && WNetCancelConnection2A("S:", 0, true) == ERROR_SUCCESS &&
              Connect("T:", "\\\\SRV\\APPS") == ERROR_SUCCESS;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code means something only after a normal exit, so this has to hold before it is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Both changes were made in the child, which has ended by now. The parent still sees them, so
  // connections are not kept in process memory.
  EXPECT_EQ(RemoteOf("S:"), "error 2250");
  EXPECT_EQ(RemoteOf("T:"), "\\\\SRV\\APPS");
}

TEST_P(WNetTest, EnumerationListsServersSharesAndConnections) {
  DWORD rc = 0;
  // SECURE comes first although it was configured last, and SRV appears once despite its two
  // shares. The shares below it, by contrast, keep their configured order.
  EXPECT_EQ(RemoteNames(Enumerate(RESOURCE_GLOBALNET, "", &rc)),
            (std::vector<std::string>{"=\\\\SECURE", "=\\\\SRV"}));
  EXPECT_EQ(RemoteNames(Enumerate(RESOURCE_GLOBALNET, "\\\\srv", &rc)),
            (std::vector<std::string>{"=\\\\SRV\\DATA", "=\\\\SRV\\APPS"}));
  EXPECT_EQ(rc, ERROR_SUCCESS);
  Enumerate(RESOURCE_GLOBALNET, "\\\\NOWHERE", &rc);
  EXPECT_EQ(rc, ERROR_BAD_NETPATH);
  // A share is not a container, so opening one fails like an unknown server.
  Enumerate(RESOURCE_GLOBALNET, "\\\\SRV\\DATA", &rc);
  EXPECT_EQ(rc, ERROR_BAD_NETPATH);

  // A server whose shares need credentials: only to its user or once connected.
  Enumerate(RESOURCE_GLOBALNET, "\\\\SECURE", &rc);
  EXPECT_EQ(rc, ERROR_ACCESS_DENIED);
  SetThreadAccount("alice");
  EXPECT_EQ(Enumerate(RESOURCE_GLOBALNET, "\\\\SECURE", &rc).size(), 1u);
  // Dropping alice's account first makes sure that the next listing is allowed by the session and
  // not by the account.
  RevertThreadAccount();
  ASSERT_EQ(Connect("", "\\\\SECURE", "alice", "s3cret"), ERROR_SUCCESS);
  EXPECT_EQ(RemoteNames(Enumerate(RESOURCE_GLOBALNET, "\\\\SECURE", &rc)),
            (std::vector<std::string>{"=\\\\SECURE\\VAULT"}));

  ASSERT_EQ(Connect("P:", "\\\\SRV\\APPS"), ERROR_SUCCESS);
  std::vector<NETRESOURCE> connected = Enumerate(RESOURCE_CONNECTED, "", &rc);
  // The session with SECURE is still open but has no letter, and it does not appear among the
  // connections.
  EXPECT_EQ(RemoteNames(connected), (std::vector<std::string>{"P:=\\\\SRV\\APPS"}));
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(connected[0].lpProvider, kStationNetworkProvider);
}

TEST_P(WNetTest, EnumerationHandsOutEntriesInChunksAndThenNoMoreItems) {
  NETRESOURCE container;
  container.lpRemoteName = "\\\\SRV";
  WNetEnumHandle h;
  ASSERT_EQ(WNetOpenEnum(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, &container, &h), ERROR_SUCCESS);
  std::vector<NETRESOURCE> out;
  DWORD count = 1;
  EXPECT_EQ(WNetEnumResource(&h, &count, &out), ERROR_SUCCESS);
  EXPECT_EQ(count, 1u);
  // SRV has two shares and one is already handed out. Asking for five succeeds with the single
  // entry left and lowers count to 1; only the call after that reports the end.
  count = 5;
  EXPECT_EQ(WNetEnumResource(&h, &count, &out), ERROR_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(WNetEnumResource(&h, &count, &out), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(WNetCloseEnum(&h), ERROR_SUCCESS);
  EXPECT_EQ(WNetEnumResource(&h, &count, &out), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WNetCloseEnum(&h), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WNetOpenEnum(RESOURCE_REMEMBERED, RESOURCETYPE_ANY, 0, nullptr, &h), ERROR_INVALID_PARAMETER);
}

TEST_P(WNetTest, VolumeInformationOfLocalAndRemoteRoots) {
  ASSERT_EQ(Connect("Z:", "\\\\SRV\\DATA"), ERROR_SUCCESS);
  struct Row {
    int n;
    const char* root;
    bool ok;
    const char* name;  // or the error as text
  };
  // A root needs its trailing backslash, so "C:" and "\\SRV\APPS" are invalid names (123), as is a
  // directory below the root. An unconnected letter gives path not found (3), and an unknown share
  // a bad network path (53).
  const Row rows[] = {
      {1, "C:\\", true, "SYSTEM"},
      {2, "c:\\", true, "SYSTEM"},
      {3, "Z:\\", true, "DATA"},
      {4, "\\\\srv\\apps\\", true, "APPS"},
      {5, "C:", false, "123"},
      {6, "C:\\WINDOWS\\", false, "123"},
      {7, "\\\\SRV\\APPS", false, "123"},
      {8, "Q:\\", false, "3"},
      {9, "\\\\SRV\\NONE\\", false, "53"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    std::string name, fs;
    DWORD serial = 0, component = 0, flags = 0;
    bool ok = GetVolumeInformationA(row.root, &name, &serial, &component, &flags, &fs);
    ASSERT_EQ(ok, row.ok);
    if (!ok) {
      EXPECT_EQ(std::to_string(GetLastError()), row.name);
      continue;
    }
    EXPECT_EQ(name, row.name);
    EXPECT_EQ(component, 255u);
    EXPECT_EQ(fs, IsNt() ? "NTFS" : "FAT");
  }
  // The serial number belongs to the volume: the case of the letter does not change it, and the
  // share has a different one. Outputs that are not wanted may be null.
  DWORD c1 = 0, c2 = 0, z = 0;
  ASSERT_TRUE(GetVolumeInformationA("C:\\", nullptr, &c1, nullptr, nullptr, nullptr));
  ASSERT_TRUE(GetVolumeInformationA("c:\\", nullptr, &c2, nullptr, nullptr, nullptr));
  ASSERT_TRUE(GetVolumeInformationA("Z:\\", nullptr, &z, nullptr, nullptr, nullptr));
  EXPECT_EQ(c1, c2);
  EXPECT_NE(c1, z);

  // A share whose directory is gone cannot be read through its letter either.
  testsupport::RemoveTree(m_root + "/shares/data");
  // The letter is still connected, so the error is the network one and not the path not found of
  // an unconnected letter such as Q: in row 8.
  EXPECT_FALSE(GetVolumeInformationA("Z:\\", nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
}

TEST_P(WNetTest, InjectedFaultsFailTheCall) {
  // A fault is matched by call name and target and is used up by one call, so the same connection
  // succeeds right afterwards.
  faults::FailNext("WNetAddConnection2", "\\\\SRV\\DATA", ERROR_NO_NET_OR_BAD_PATH);
  EXPECT_EQ(Connect("Z:", "\\\\SRV\\DATA"), ERROR_NO_NET_OR_BAD_PATH);
  EXPECT_EQ(Connect("Z:", "\\\\SRV\\DATA"), ERROR_SUCCESS);
  faults::FailNext("GetVolumeInformation", "Z:\\", ERROR_NOT_READY);
  EXPECT_FALSE(GetVolumeInformationA("Z:\\", nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  faults::FailNext("WNetOpenEnum", "\\\\SRV", ERROR_BAD_NETPATH);
  WNetEnumHandle h;
  NETRESOURCE container;
  container.lpRemoteName = "\\\\SRV";
  EXPECT_EQ(WNetOpenEnum(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, &container, &h), ERROR_BAD_NETPATH);
  // A failed open leaves the handle empty, so there is nothing to close.
  EXPECT_FALSE(h);
}

}  // namespace
