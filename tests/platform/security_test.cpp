// LogonUser with its logon types, tokens and per-thread impersonation, account lookup, the
// security authority of ADVAPI32, and the protected directories the file functions enforce.
#include "platform/security.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <thread>

#include "platform/account.h"
#include "platform/file.h"
#include "platform/filesys.h"
#include "platform/module.h"
#include "platform/path.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/sysinfo.h"
#include "tests/support/station_test.h"

namespace {

using namespace win;

class SecurityTest : public testsupport::StationTest {
 protected:
  // The expectations below depend on these names: "agent" is who a thread is when it acts for
  // nobody else, and "WS17" is the local domain.
  void Configure(StationConfig& cfg) override {
    cfg.userName = "agent";
    cfg.computerName = "WS17";
  }
  void TearDown() override {
    // Impersonation belongs to the thread, and the tests share one. A test that stops at a failed
    // ASSERT could otherwise pass its account on to the base teardown and to the next test.
    RevertToSelf();
    StationTest::TearDown();
  }
  // Returns null when the logon is refused and leaves the reason in GetLastError for the test to
  // check. The default type is the service logon, which needs kServiceLogonRight.
  static HTOKEN Logon(const std::string& user, const std::string& password, DWORD type = LOGON32_LOGON_SERVICE) {
    HTOKEN token = nullptr;
    return LogonUser(user, "", password, type, LOGON32_PROVIDER_DEFAULT, &token) ? token : nullptr;
  }
};

TEST_F(SecurityTest, LogonTypesAndTheirFailures) {
  // The two accounts differ in one point: svc holds the service logon right and plain does not.
  ASSERT_TRUE(AddStationAccount("svc", "pw-svc", {}, {kServiceLogonRight}));
  ASSERT_TRUE(AddStationAccount("plain", "pw-plain", {}, {}));
  // An empty domain, "." and the computer's own name in any case mean this station; another name
  // fails as a domain. An unknown user and a wrong password give the same error. The plain account
  // proves that the right is tied to the logon type: its correct password is refused for a service
  // logon and accepted for an interactive one.
  struct Row {
    const char* user;
    const char* domain;
    const char* password;
    DWORD type;
    DWORD error;  // 0: logs on
  } rows[] = {
      {"svc", "", "pw-svc", LOGON32_LOGON_SERVICE, 0},
      {"SVC", ".", "pw-svc", LOGON32_LOGON_SERVICE, 0},
      {"svc", "ws17", "pw-svc", LOGON32_LOGON_SERVICE, 0},
      {"svc", "OTHERDOM", "pw-svc", LOGON32_LOGON_SERVICE, ERROR_NO_SUCH_DOMAIN},
      {"svc", "", "wrong", LOGON32_LOGON_SERVICE, ERROR_LOGON_FAILURE},
      {"nobody", "", "pw-svc", LOGON32_LOGON_SERVICE, ERROR_LOGON_FAILURE},
      {"plain", "", "pw-plain", LOGON32_LOGON_SERVICE, ERROR_LOGON_TYPE_NOT_GRANTED},
      {"plain", "", "pw-plain", LOGON32_LOGON_INTERACTIVE, 0},
      {"plain", "", "wrong", LOGON32_LOGON_INTERACTIVE, ERROR_LOGON_FAILURE},
      {"plain", "", "pw-plain", 9, ERROR_INVALID_PARAMETER},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.user) + "@" + row.domain + " type " + std::to_string(row.type));
    HTOKEN token = nullptr;
    const bool ok = LogonUser(row.user, row.domain, row.password, row.type, LOGON32_PROVIDER_DEFAULT, &token);
    EXPECT_EQ(ok, row.error == 0);
    if (ok) {
      // The comparison ignores case because one row logs on as "SVC", while the account was added
      // as "svc".
      EXPECT_TRUE(EqualNoCase(TokenAccount(token), row.user));
      EXPECT_TRUE(CloseHandle(token));
    } else {
      EXPECT_EQ(GetLastError(), row.error);
      // A refused logon must not leave something in token that a caller could take for a handle.
      EXPECT_EQ(token, nullptr);
    }
  }
}

TEST_F(SecurityTest, ImpersonationIsPerThreadAndMovesTheCurrentUserHive) {
  ASSERT_TRUE(AddStationAccount("svc", "pw", {}, {kServiceLogonRight}));
  HTOKEN token = Logon("svc", "pw");
  ASSERT_NE(token, nullptr);
  ASSERT_TRUE(ImpersonateLoggedOnUser(token));
  std::string name;
  ASSERT_TRUE(GetUserName(&name));
  EXPECT_EQ(name, "svc");
  // A new thread does not take over the impersonation of the thread that starts it, so it sees the
  // station's user while this one is still svc.
  std::thread([] {
    std::string other;
    ASSERT_TRUE(GetUserName(&other));
    EXPECT_EQ(other, "agent");
  }).join();
  {
    RegKey key;
    // HKEY_CURRENT_USER means the hive of svc at this point. The open through HKEY_USERS below
    // checks that the key really landed there.
    ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Software\\Probe", key.put()), ERROR_SUCCESS);
  }
  RegKey seen;
  EXPECT_EQ(RegOpenKey(HKEY_USERS, UserHiveName("svc") + "\\Software\\Probe", seen.put()), ERROR_SUCCESS);
  ASSERT_TRUE(RevertToSelf());
  ASSERT_TRUE(GetUserName(&name));
  EXPECT_EQ(name, "agent");
  RegKey own;
  // Back as agent, the same path leads into a hive where the key was not made. Just the failure
  // matters here, not its code.
  EXPECT_NE(RegOpenKey(HKEY_CURRENT_USER, "Software\\Probe", own.put()), ERROR_SUCCESS);
  ASSERT_TRUE(CloseHandle(token));
  // The first close ends the token. A second close and an attempt to impersonate with it must both
  // fail.
  EXPECT_FALSE(CloseHandle(token));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ImpersonateLoggedOnUser(token));
}

TEST_F(SecurityTest, LookupAccountNameAsksForRoomFirst) {
  ASSERT_TRUE(AddStationAccount("svc", "pw", {"Operators"}, {}));
  std::vector<BYTE> sid;
  std::string domain;
  // With both sizes at 0 the first call has no room and fails, but it fills in what is needed. The
  // second call passes the same variables on as its room.
  DWORD sidSize = 0, domainSize = 0;
  SID_NAME_USE use{};
  EXPECT_FALSE(LookupAccountName("", "svc", &sid, &sidSize, &domain, &domainSize, &use));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // A SID starts with 8 fixed bytes, namely revision, count and a six-byte authority, and an
  // account's SID has sub-authorities after them.
  EXPECT_GT(sidSize, 8u);
  // "WS17" is 4 characters, and the closing zero makes 5.
  EXPECT_EQ(domainSize, 5u);
  // The name may carry its domain in front, and its case does not matter.
  ASSERT_TRUE(LookupAccountName("", "WS17\\SVC", &sid, &sidSize, &domain, &domainSize, &use));
  std::string text;
  ASSERT_TRUE(ConvertSidToStringSidA(sid, &text));
  EXPECT_EQ(text, AccountSid("svc"));
  EXPECT_EQ(domain, "WS17");
  EXPECT_EQ(use, SidTypeUser);
  DWORD big = 100, bigDomain = 100;
  // The Operators group exists because svc was added as a member of it. A group is found by the
  // same call and told apart by its SidTypeAlias.
  ASSERT_TRUE(LookupAccountName("", "operators", &sid, &big, &domain, &bigDomain, &use));
  EXPECT_EQ(use, SidTypeAlias);
  EXPECT_FALSE(LookupAccountName("", "nobody", &sid, &big, &domain, &bigDomain, &use));
  EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
  // The first argument names the system to ask. An unknown one fails before the account name
  // counts, although svc does exist here.
  EXPECT_FALSE(LookupAccountName("OTHER", "svc", &sid, &big, &domain, &bigDomain, &use));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DOMAIN);
}

// The entry points are looked up at run time, so a pointer stays null when the module does not
// export that function.
struct Lsa {
  HMODULE module = nullptr;
  LsaOpenPolicyProc open = nullptr;
  LsaAddAccountRightsProc add = nullptr;
  LsaRemoveAccountRightsProc remove = nullptr;
  LsaCloseProc close = nullptr;
  LsaNtStatusToWinErrorProc toWin = nullptr;
};

// Nothing is checked here. A caller has to test the module and the pointers before it relies on
// them, and it owns the loaded module.
Lsa LoadLsa() {
  Lsa l;
  l.module = LoadLibrary("advapi32.dll");
  l.open = reinterpret_cast<LsaOpenPolicyProc>(GetProcAddress(l.module, "LsaOpenPolicy"));
  l.add = reinterpret_cast<LsaAddAccountRightsProc>(GetProcAddress(l.module, "LsaAddAccountRights"));
  l.remove = reinterpret_cast<LsaRemoveAccountRightsProc>(GetProcAddress(l.module, "LsaRemoveAccountRights"));
  l.close = reinterpret_cast<LsaCloseProc>(GetProcAddress(l.module, "LsaClose"));
  l.toWin = reinterpret_cast<LsaNtStatusToWinErrorProc>(GetProcAddress(l.module, "LsaNtStatusToWinError"));
  return l;
}

// Goes through the text form of the SID, as AccountSid returns text while the authority functions
// take bytes. The result of the conversion is not reported.
std::vector<BYTE> SidOf(const std::string& account) {
  std::vector<BYTE> sid;
  ConvertStringSidToSidA(AccountSid(account), &sid);
  return sid;
}

TEST_F(SecurityTest, SecurityAuthorityGrantsTheServiceLogon) {
  Lsa lsa = LoadLsa();
  ASSERT_NE(lsa.module, nullptr);
  ASSERT_TRUE(lsa.open && lsa.add && lsa.remove && lsa.close && lsa.toWin);
  // A function that the module does not offer gives a null pointer, not a stub.
  EXPECT_EQ(GetProcAddress(lsa.module, "LsaLookupNames"), nullptr);
  ASSERT_TRUE(AddStationAccount("admin", "pw", {"Administrators"}, {}));
  // Membership of Administrators does not bring the service logon with it; the right has to be
  // granted.
  EXPECT_EQ(Logon("admin", "pw"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_LOGON_TYPE_NOT_GRANTED);

  const std::u16string here = u"WS17", elsewhere = u"FAR";
  LSA_HANDLE policy = nullptr;
  // The system name picks the machine, and one that is not this station cannot be found.
  EXPECT_EQ(lsa.open(&elsewhere, POLICY_ALL_ACCESS, &policy), STATUS_OBJECT_NAME_NOT_FOUND);
  ASSERT_EQ(lsa.open(&here, POLICY_CREATE_ACCOUNT | POLICY_LOOKUP_NAMES, &policy), STATUS_SUCCESS);
  const std::vector<BYTE> sid = SidOf("admin"), stranger = SidOf("nobody");
  const std::u16string rights[] = {u"SeTcbPrivilege", u"SeServiceLogonRight"};
  // The SID is built from a name that no account here has, so there is nobody to grant the rights
  // to.
  EXPECT_EQ(lsa.add(policy, &stranger, rights, 2), STATUS_NO_SUCH_USER);
  ASSERT_EQ(lsa.add(policy, &sid, rights, 2), STATUS_SUCCESS);
  // The same logon failed above. The granted right takes effect at once, without adding the
  // account again.
  HTOKEN token = Logon("admin", "pw");
  ASSERT_NE(token, nullptr);
  CloseHandle(token);
  // With true as the third argument no list is needed: the account loses all its rights, and the
  // service logon with them.
  ASSERT_EQ(lsa.remove(policy, &sid, true, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(Logon("admin", "pw"), nullptr);
  EXPECT_EQ(lsa.close(policy), STATUS_SUCCESS);
  EXPECT_EQ(lsa.close(policy), STATUS_INVALID_HANDLE);
  // The authority functions return NTSTATUS values and not Win32 errors, so callers need this
  // conversion before they compare with ERROR_ codes.
  EXPECT_EQ(lsa.toWin(STATUS_ACCESS_DENIED), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(FreeLibrary(lsa.module));
}

TEST_F(SecurityTest, SecurityAuthorityRefusesWhatItMustRefuse) {
  Lsa lsa = LoadLsa();
  ASSERT_TRUE(AddStationAccount("admin", "pw", {"Administrators"}, {}));
  ASSERT_TRUE(AddStationAccount("guest", "pw", {}, {kServiceLogonRight}));
  const std::vector<BYTE> sid = SidOf("admin");
  const std::u16string right = u"SeServiceLogonRight";
  LSA_HANDLE viewOnly = nullptr, policy = nullptr;
  // A null system name means this station. The handle opens for viewing, and the refusal comes
  // when it is used to add a right.
  ASSERT_EQ(lsa.open(nullptr, POLICY_VIEW_LOCAL_INFORMATION, &viewOnly), STATUS_SUCCESS);
  EXPECT_EQ(lsa.add(viewOnly, &sid, &right, 1), STATUS_ACCESS_DENIED);
  ASSERT_EQ(lsa.open(nullptr, POLICY_CREATE_ACCOUNT, &policy), STATUS_SUCCESS);
  // A thread acting as an account that is no administrator may not hand out rights.
  HTOKEN guest = Logon("guest", "pw");
  // This policy handle was opened by the station's user with enough access. The refusal therefore
  // shows that the account of the calling thread is checked on each call, not just at the open.
  ASSERT_TRUE(ImpersonateLoggedOnUser(guest));
  EXPECT_EQ(lsa.add(policy, &sid, &right, 1), STATUS_ACCESS_DENIED);
  // Reverting first makes sure that the next error comes from the unknown right and not from the
  // guest account.
  RevertToSelf();
  const std::u16string bogus = u"NotARight";
  EXPECT_EQ(lsa.add(policy, &sid, &bogus, 1), STATUS_NO_SUCH_PRIVILEGE);
  // The address is valid memory but was never handed out as a policy handle, so it has to be
  // recognised as foreign.
  int dummy = 0;
  EXPECT_EQ(lsa.add(&dummy, &sid, &right, 1), STATUS_INVALID_HANDLE);
  lsa.close(viewOnly);
  lsa.close(policy);
  CloseHandle(guest);
}

class ProtectedDirectoryTest : public SecurityTest {
 protected:
  void SetUp() override {
    SecurityTest::SetUp();
    // Both accounts may log on as a service, which ActAs needs. What sets them apart is the
    // membership of Administrators.
    ASSERT_TRUE(AddStationAccount("admin", "pw", {"Administrators"}, {kServiceLogonRight}));
    ASSERT_TRUE(AddStationAccount("clerk", "pw", {}, {kServiceLogonRight}));
    // The directory and its file come before the protection, because afterwards the station's own
    // account could not create them.
    ASSERT_TRUE(CreateDirectory("C:\\LOCKED"));
    WriteText("C:\\LOCKED\\OLD.TXT", "old");
    ASSERT_TRUE(ProtectDirectory("c:\\locked\\", {"Administrators"}));
  }
  // An empty name means the station's own account. The revert comes first, so the logon is not
  // made while the thread still acts as the previous account.
  void ActAs(const std::string& account) {
    RevertToSelf();
    if (account.empty()) return;
    HTOKEN token = Logon(account, "pw");
    ASSERT_NE(token, nullptr);
    ASSERT_TRUE(ImpersonateLoggedOnUser(token));
    // The token can be closed at once because the thread keeps acting as the account without it.
    CloseHandle(token);
  }
};

// Every way of changing something inside: allowed for a member of the group only.
TEST_F(ProtectedDirectoryTest, OnlyNamedAccountsChangeInside) {
  // The order of the rows matters, as admin really carries each change out. "move out" puts
  // OLD.TXT back, the changes for the next start leave it in place for now, and "delete" comes
  // last because earlier rows need the file. Its path with ".." shows that the check works on the
  // resolved path.
  struct Change {
    const char* what;
    bool (*run)();
  } changes[] = {
      {"create", [] { return static_cast<bool>(CreateFile("C:\\LOCKED\\NEW.TXT", GENERIC_WRITE, 0, CREATE_ALWAYS)); }},
      {"write", [] { return static_cast<bool>(CreateFile("C:\\locked\\old.txt", GENERIC_WRITE, 0, OPEN_EXISTING)); }},
      {"copy in", [] { return CopyFile("C:\\WINDOWS\\WIN.INI", "C:\\LOCKED\\WIN.INI", false); }},
      {"mkdir", [] { return CreateDirectory("C:\\LOCKED\\SUB"); }},
      {"attributes", [] { return SetFileAttributes("C:\\LOCKED\\OLD.TXT", FILE_ATTRIBUTE_HIDDEN); }},
      {"move out", [] { return MoveFile("C:\\LOCKED\\OLD.TXT", "C:\\OLD.TXT") && MoveFile("C:\\OLD.TXT", "C:\\LOCKED\\OLD.TXT"); }},
      // What the next start would change is checked when it is asked for.
      {"delete at start", [] { return MoveFileEx("C:\\LOCKED\\OLD.TXT", "", MOVEFILE_DELAY_UNTIL_REBOOT); }},
      {"replace at start", [] {
         // The source lies outside and the target inside, so the target has to be checked too.
         return MoveFileEx("C:\\WINDOWS\\WIN.INI", "C:\\LOCKED\\OLD.TXT",
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT);
       }},
      {"rename at start (95)", [] { return AppendWininitRename("C:\\LOCKED\\OLD.TXT", "C:\\WINDOWS\\WIN.INI"); }},
      {"delete at start (95)", [] { return AppendWininitRename("NUL", "C:\\LOCKED\\OLD.TXT"); }},
      {"delete", [] { return DeleteFile("C:\\LOCKED\\..\\LOCKED\\OLD.TXT"); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    // The refused accounts go first: a refusal must change nothing, so that admin then finds what
    // the row needs. The empty name stands for the station's own user, who is not let in either.
    for (const char* refused : {"", "clerk"}) {
      ActAs(refused);
      EXPECT_FALSE(change.run()) << refused;
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << refused;
    }
    ActAs("admin");
    EXPECT_TRUE(change.run()) << GetLastError();
  }
  ActAs("");
  // Reading stays open to all, and so does the rest of the drive.
  EXPECT_TRUE(static_cast<bool>(CreateFile("C:\\LOCKED\\WIN.INI", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING)));
  // This name begins with the protected path but is another directory, so the match must end at a
  // whole path component.
  EXPECT_TRUE(CreateDirectory("C:\\LOCKEDNOT"));
  // The directory itself is covered as well. It still has content by now, yet the answer is that
  // access is denied.
  EXPECT_FALSE(RemoveDirectory("C:\\LOCKED"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(ProtectedDirectoryTest, ListingReplacingAndLifting) {
  // SetUp protected the same directory, written in lower case with a trailing backslash. This call
  // replaces that entry instead of adding a second one, so the list has one element and
  // Administrators is no longer on it.
  ASSERT_TRUE(ProtectDirectory("C:\\LOCKED", {"clerk"}));
  std::vector<ProtectedDirectory> dirs = ListProtectedDirectories();
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0].dosPath, "C:\\LOCKED");
  EXPECT_EQ(dirs[0].allowed, (std::vector<std::string>{"clerk"}));
  // The list can name an account directly and not just a group.
  ActAs("clerk");
  EXPECT_TRUE(CreateDirectory("C:\\LOCKED\\BYCLERK"));
  ActAs("");
  ASSERT_TRUE(UnprotectDirectory("C:\\LOCKED"));
  // The first call removed the entry, so the second finds none to lift.
  EXPECT_FALSE(UnprotectDirectory("C:\\LOCKED"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The station's own account may write here again, which it could not do while the directory was
  // protected.
  EXPECT_TRUE(CreateDirectory("C:\\LOCKED\\FREE"));
}

TEST_F(SecurityTest, CoreDumpsCanBeSwitchedOff) {
  ASSERT_TRUE(DisableCoreDumps());
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, 0u);
  // The hard limit has to drop as well, since with the soft limit alone the process could raise it
  // again. The change lasts for the rest of the test process.
  EXPECT_EQ(limit.rlim_max, 0u);
}

class NinetyFiveSecurityTest : public SecurityTest {
 protected:
  void Configure(StationConfig& cfg) override {
    // The base settings come first, so this fixture differs from SecurityTest in its family alone.
    SecurityTest::Configure(cfg);
    cfg.family = Family::Win95;
  }
};

TEST_F(NinetyFiveSecurityTest, TheFamilyHasNoLogons) {
  ASSERT_TRUE(AddStationAccount("svc", "pw", {}, {kServiceLogonRight}));
  // The password and the right are both in order, so the refusal comes from the family and not
  // from the account.
  EXPECT_EQ(Logon("svc", "pw"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

}  // namespace
