// Shell folders of the current account, the process account's SID and profile entry, WinSock
// host name and address, and the absent VINES client.
#include "platform/shell.h"

#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

#include "platform/faults.h"
#include "platform/filesys.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "tests/support/family_test.h"

namespace {

using namespace win;

// Each test starts with the thread on the station's own account. Tests that switch it with
// SetThreadAccount may end early on a failed ASSERT, or not switch back at all, so the cleanup
// belongs to the fixture.
class ShellTest : public testsupport::FamilyTest {
 protected:
  // The account is reverted before the base class tears down, so that its cleanup doesn't run
  // under an account a test left set.
  void TearDown() override {
    RevertThreadAccount();
    FamilyTest::TearDown();
  }
  // Folds result and error code into one string for easy comparison. The path is appended to the
  // error text on purpose: a failed call has to leave it empty, since "error 2untouched" would not
  // equal the expected "error 2".
  static std::string Folder(int csidl, bool create = false) {
    std::string path = "untouched";
    return SHGetSpecialFolderPathA(&path, csidl, create) ? path : "error " + std::to_string(GetLastError()) + path;
  }
};

DESKWARD_PER_FAMILY(ShellTest);

TEST_P(ShellTest, FoldersOfTheAccountAreTheOnesInitMade) {
  // On NT each account has a profile directory of its own; on 95 the Windows directory itself
  // serves as the profile.
  const std::string profile = IsNt() ? "C:\\WINDOWS\\Profiles\\j.smith" : "C:\\WINDOWS";
  struct Row {
    int n;
    int csidl;
    std::string nt, win95;
  };
  // The families differ in rows 5 and 6 only: 95 keeps the personal folder outside the profile and
  // has no common startup folder (error 2, file not found). Row 7 is an unknown folder number,
  // which both refuse with error 87, invalid parameter.
  const Row rows[] = {
      {1, CSIDL_DESKTOPDIRECTORY, profile + "\\Desktop", profile + "\\Desktop"},
      {2, CSIDL_STARTMENU, profile + "\\Start Menu", profile + "\\Start Menu"},
      {3, CSIDL_STARTUP, profile + "\\Start Menu\\Programs\\Startup", profile + "\\Start Menu\\Programs\\Startup"},
      {4, CSIDL_PROGRAMS, profile + "\\Start Menu\\Programs", profile + "\\Start Menu\\Programs"},
      {5, CSIDL_PERSONAL, profile + "\\Personal", "C:\\My Documents"},
      {6, CSIDL_COMMON_STARTUP, "C:\\WINDOWS\\Profiles\\All Users\\Start Menu\\Programs\\Startup", "error 2"},
      {7, 0x7777, "error 87", "error 87"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    std::string path = Folder(row.csidl);
    EXPECT_EQ(path, IsNt() ? row.nt : row.win95);
    // rfind with position 0 is a prefix test. Rows that gave a path must name something that
    // exists already, as Folder was called without create.
    if (path.rfind("error", 0) != 0) {
      EXPECT_NE(GetFileAttributes(path), INVALID_FILE_ATTRIBUTES) << path;
    }
  }
}

TEST_P(ShellTest, ImpersonatedAccountHasItsOwnFolders) {
  SetThreadAccount("ANNE");
  // This account has no Shell Folders entry yet, so the lookup fails instead of falling back to
  // the folders of j.smith.
  EXPECT_EQ(Folder(CSIDL_DESKTOPDIRECTORY), "error 2");
  {
    // While the thread impersonates, HKEY_CURRENT_USER is ANNE's part of the registry. The value
    // written here therefore must not show up after the revert at the end of the test.
    RegKey key;
    ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                           key.put()),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(key.get(), "Desktop", "C:\\USERS\\ANNE\\DESKTOP"), ERROR_SUCCESS);
  }
  // Writing the value makes no directory. Without create the call still returns the registered
  // path unchecked; only the call with create makes the directory.
  EXPECT_EQ(GetFileAttributes("C:\\USERS\\ANNE\\DESKTOP"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Folder(CSIDL_DESKTOPDIRECTORY), "C:\\USERS\\ANNE\\DESKTOP");
  EXPECT_EQ(Folder(CSIDL_DESKTOPDIRECTORY, true), "C:\\USERS\\ANNE\\DESKTOP");
  EXPECT_NE(GetFileAttributes("C:\\USERS\\ANNE\\DESKTOP") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  RevertThreadAccount();
  EXPECT_NE(Folder(CSIDL_DESKTOPDIRECTORY), "C:\\USERS\\ANNE\\DESKTOP");
}

TEST_P(ShellTest, ProcessAccountKeepsItsSidWhileTheThreadImpersonates) {
  SetThreadAccount("ANNE");
  std::string account;
  std::vector<BYTE> sid;
  // The process token stays with the account that owns the process, while GetUserName further down
  // follows the thread. Code that needs the SID of the process can't take the name from
  // GetUserName.
  ASSERT_TRUE(GetProcessTokenUser(&account, &sid));
  EXPECT_EQ(account, "j.smith");
  std::string text;
  ASSERT_TRUE(ConvertSidToStringSidA(sid, &text));
  EXPECT_EQ(text, AccountSid("j.smith"));
  std::string user;
  ASSERT_TRUE(GetUserName(&user));
  EXPECT_EQ(user, "ANNE");
}

TEST_P(ShellTest, ProfileListEntryCarriesTheBinarySid) {
  RegKey list;
  LONG rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", 0,
                         KEY_READ, list.put());
  // The 95 family has no ProfileList key, so the failed open is the whole result there.
  if (!IsNt()) {
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
    return;
  }
  ASSERT_EQ(rc, ERROR_SUCCESS);
  std::string account;
  std::vector<BYTE> sid;
  ASSERT_TRUE(GetProcessTokenUser(&account, &sid));
  // The entry is found the way a process finds it: by the binary value, not the key's name.
  std::string found, name;
  // Enumeration ends at the first index that gives anything but success. The loop doesn't stop at
  // a match, so each entry is looked at.
  for (DWORD i = 0; RegEnumKeyEx(list.get(), i, &name) == ERROR_SUCCESS; ++i) {
    RegKey entry;
    ASSERT_EQ(RegOpenKeyEx(list.get(), name, 0, KEY_READ, entry.put()), ERROR_SUCCESS);
    DWORD type = 0;
    std::string data;
    // The SID holds zero bytes, so it is compared as a std::string built from a range, with its
    // length, and not as a C string.
    if (RegQueryValueEx(entry.get(), "Sid", &type, &data) == ERROR_SUCCESS && type == REG_BINARY &&
        data == std::string(sid.begin(), sid.end())) {
      found = name;
      std::string image;
      ASSERT_EQ(RegQueryString(entry.get(), "ProfileImagePath", &image), ERROR_SUCCESS);
      // The path is stored unexpanded; a reader has to replace %SystemRoot% itself.
      EXPECT_EQ(image, "%SystemRoot%\\Profiles\\j.smith");
    }
  }
  // The key found by its bytes must also be named by the SID's text form. With no match, found
  // stays empty and this fails.
  EXPECT_EQ(found, AccountSid("j.smith"));
}

TEST_P(ShellTest, SidTextAndBinaryRoundTrip) {
  struct Row {
    int n;
    const char* text;
    bool ok;
    std::vector<BYTE> binary;
  };
  // Binary layout: revision, count of sub-authorities, a six-byte authority with the high byte
  // first, then each sub-authority as four bytes with the low byte first. In row 1 the 544 is
  // 0x220, so it becomes 20 02 00 00. Row 2 holds 4294967295, the largest value that fits; row 5
  // is one above it and is refused. Row 3 has no sub-authority at all.
  const Row rows[] = {
      {1, "S-1-5-32-544", true, {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0}},
      {2, "S-1-5-21-1-4294967295-3-500", true,
       {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 0xF4, 1, 0, 0}},
      {3, "S-1-5", false, {}},
      {4, "S-2-5-21", false, {}},
      {5, "S-1-5-4294967296", false, {}},
      {6, "S-1-5-x", false, {}},
      {7, "X-1-5-21", false, {}},
      {8, "S-1-5--21", false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    std::vector<BYTE> binary;
    ASSERT_EQ(ConvertStringSidToSidA(row.text, &binary), row.ok);
    if (!row.ok) {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
      continue;
    }
    EXPECT_EQ(binary, row.binary);
    std::string back;
    ASSERT_TRUE(ConvertSidToStringSidA(binary, &back));
    EXPECT_EQ(back, row.text);
  }
  std::string text;
  EXPECT_FALSE(ConvertSidToStringSidA({1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0}, &text));  // one sub-authority short
  // Empty input has not even a revision and a count to read.
  EXPECT_FALSE(ConvertSidToStringSidA({}, &text));
}

TEST_P(ShellTest, WinSockGivesTheRealHostNameAndItsFirstAddress) {
  char expected[256] = {};
  // The leading :: picks the host's own function over the one in win. One byte less than the
  // buffer is offered, so the zeroed last byte ends the string even if the name is cut.
  ASSERT_EQ(::gethostname(expected, sizeof expected - 1), 0);
  EXPECT_EQ(WinSockHostName(), expected);

  // The first IPv4 address the host's resolver gives, when it gives one.
  std::string first;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // If the host can't resolve its own name, first stays empty, and WinSockHostAddress is expected
  // to give an empty string as well.
  if (::getaddrinfo(expected, nullptr, &hints, &found) == 0 && found) {
    std::array<BYTE, 4> a;
    // sin_addr is in network order, so its bytes are already in the order of the dotted text and
    // need no swap.
    std::memcpy(a.data(), &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, 4);
    first = inet_ntoa(a);
    ::freeaddrinfo(found);
  }
  EXPECT_EQ(WinSockHostAddress(), first);
}

TEST_P(ShellTest, WinSockCallsNeedAStartedLayer) {
  std::string name;
  // Nothing has called WSAStartup yet in this test.
  EXPECT_EQ(gethostname(&name, 256), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  WSADATA data;
  // The low byte is the major version. A request for 1.0 is refused, while one for 2.2 is accepted
  // and brought down to 1.1, so a caller must read wVersion.
  EXPECT_EQ(WSAStartup(MakeWord(1, 0), &data), WSAVERNOTSUPPORTED);
  ASSERT_EQ(WSAStartup(MakeWord(2, 2), &data), 0);
  EXPECT_EQ(data.wVersion, MakeWord(1, 1));
  // One byte has room for the terminator only, so no host name fits.
  EXPECT_EQ(gethostname(&name, 1), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  HOSTENT host;
  // The top-level name "invalid" is reserved and never resolves, whatever network the test runs
  // on.
  EXPECT_FALSE(gethostbyname("no-such-host.invalid", &host));
  EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
  ASSERT_TRUE(gethostbyname("127.0.0.1", &host));
  ASSERT_FALSE(host.h_addr_list.empty());
  EXPECT_EQ(inet_ntoa(host.h_addr_list[0]), "127.0.0.1");
  // Only the successful startup counts: one cleanup balances it, and the second finds nothing left
  // to close.
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
}

TEST_P(ShellTest, LayerThatCannotBeLoadedGivesEmptyNames) {
  // The count of 2 covers the next two calls, one failure each. The third call loads the library
  // normally, which shows that a failed load is not remembered.
  faults::FailNext("LoadLibrary", "WSOCK32.DLL", ERROR_MOD_NOT_FOUND, 2);
  EXPECT_EQ(WinSockHostName(), "");
  EXPECT_EQ(WinSockHostAddress(), "");
  EXPECT_FALSE(WinSockHostName().empty());
}

TEST_P(ShellTest, StationWithoutVinesHasNoStreetTalkName) { EXPECT_EQ(GetVinesUserName(), ""); }

}  // namespace
