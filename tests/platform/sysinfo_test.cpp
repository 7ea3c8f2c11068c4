// System information per family: version numbers, directories, names, the impersonation hook,
// the station's environment and the clocks.
#include "platform/sysinfo.h"

#include <stdlib.h>

#include <thread>

#include "platform/systime.h"
#include "tests/support/family_test.h"

namespace {

using namespace win;

// Checks the system information calls against a station built for each test, run once per family,
// where IsNt() picks the expected value. Restation writes a changed configuration and reloads it,
// so the calls that follow answer for another family or version. Env turns a lookup into one
// comparable string. The loaded station and the host environment are shared by the whole process,
// so a test that unsets or adds a host variable puts that back before it ends.
class SysinfoTest : public testsupport::FamilyTest {
 protected:
  // Rewrites station.ini with a changed configuration and loads it.
  void Restation(Family family, int major, int minor) {
    StationConfig cfg = *Station();
    cfg.family = family;
    cfg.majorVersion = major;
    cfg.minorVersion = minor;
    // A failed ASSERT here returns from this helper only; the calling test goes on and its own
    // checks then run against the station that was loaded before.
    std::string err;
    ASSERT_TRUE(WriteDefaultStationIni(m_root, cfg, &err)) << err;
    ASSERT_TRUE(ReloadStation(&err)) << err;
  }
  // "<unset>" keeps a variable that is missing apart from one that is set but empty.
  std::string Env(const std::string& name) {
    std::string value;
    return GetEnvironmentVariable(name, &value) ? value : "<unset>";
  }
};

DESKWARD_PER_FAMILY(SysinfoTest);

TEST_P(SysinfoTest, VersionIsPackedAsWindowsPacksIt) {
  struct Row {
    int n;
    Family family;
    int major, minor;
    DWORD build, platform, packed;
  };
  // The packed value has the build in the high word, the minor version in the second byte and the
  // major in the lowest: build 1381 is 0x0565, so NT 4.0 gives 0x05650004, and 3.51 ends in 0x3303
  // because 51 is 0x33. For Win95 the top bit is set as well, so build 0x03B6 becomes 0x83B6, and
  // dwBuildNumber itself carries the version in its high word. NT 9.9 is answered with build 0.
  const Row rows[] = {
      {1, Family::NT, 4, 0, 1381, VER_PLATFORM_WIN32_NT, 0x05650004u},
      {2, Family::NT, 3, 51, 1057, VER_PLATFORM_WIN32_NT, 0x04213303u},
      {3, Family::Win95, 4, 0, 0x040003B6u, VER_PLATFORM_WIN32_WINDOWS, 0x83B60004u},
      {4, Family::Win95, 4, 10, 0x040A07CEu, VER_PLATFORM_WIN32_WINDOWS, 0x87CE0A04u},
      {5, Family::NT, 9, 9, 0, VER_PLATFORM_WIN32_NT, 0x00000909u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // The row's family replaces the one the test was started with, so all rows run under either
    // parameter.
    Restation(row.family, row.major, row.minor);
    OSVERSIONINFO info;
    ASSERT_TRUE(GetVersionEx(&info));
    EXPECT_EQ(info.dwMajorVersion, static_cast<DWORD>(row.major));
    EXPECT_EQ(info.dwMinorVersion, static_cast<DWORD>(row.minor));
    EXPECT_EQ(info.dwBuildNumber, row.build);
    EXPECT_EQ(info.dwPlatformId, row.platform);
    EXPECT_EQ(GetVersion(), row.packed);
  }
}

TEST_P(SysinfoTest, DefaultStationIsVersionFourOfItsFamily) {
  OSVERSIONINFO info;
  ASSERT_TRUE(GetVersionEx(&info));
  EXPECT_EQ(info.dwMajorVersion, 4u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.dwPlatformId, IsNt() ? VER_PLATFORM_WIN32_NT : VER_PLATFORM_WIN32_WINDOWS);
  EXPECT_EQ(GetWindowsDirectory(), "C:\\WINDOWS");
  EXPECT_EQ(GetSystemDirectory(), IsNt() ? "C:\\WINDOWS\\SYSTEM32" : "C:\\WINDOWS\\SYSTEM");
  // The directory has to be present on the station's disk, not just be named.
  EXPECT_TRUE(Exists(GetSystemDirectory()));
}

TEST_P(SysinfoTest, NamesComeFromTheStationAndTheThreadAccount) {
  std::string name;
  ASSERT_TRUE(GetComputerName(&name));
  EXPECT_EQ(name, "WS17");
  ASSERT_TRUE(GetUserName(&name));
  EXPECT_EQ(name, "j.smith");
  SetThreadAccount("Administrator");
  ASSERT_TRUE(GetUserName(&name));
  EXPECT_EQ(name, "Administrator");
  std::string other;
  // The account set above belongs to the calling thread, so a new thread still gets the station's
  // user. The join makes it sound to read other afterwards.
  std::thread([&] { GetUserName(&other); }).join();
  EXPECT_EQ(other, "j.smith");
  RevertThreadAccount();
  ASSERT_TRUE(GetUserName(&name));
  EXPECT_EQ(name, "j.smith");

  const std::string sid = AccountSid("j.smith");
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(sid.rfind("S-1-5-21-", 0), 0u);
  EXPECT_EQ(AccountSid("J.SMITH"), sid);
  EXPECT_NE(AccountSid("k.jones"), sid);
  // The last four characters are compared: the built-in administrator's SID ends in the fixed
  // relative id 500, whatever the part before it.
  EXPECT_EQ(AccountSid("Administrator").substr(AccountSid("Administrator").size() - 4), "-500");
}

TEST_P(SysinfoTest, EnvironmentIsTheStationsNotTheHosts) {
  ::setenv("DESKWARD_HOST_ONLY", "leak", 1);
  EXPECT_EQ(Env("ComSpec"), IsNt() ? "C:\\WINDOWS\\SYSTEM32\\CMD.EXE" : "C:\\COMMAND.COM");
  // Names are looked up without regard to case, while the value keeps the case it was stored with.
  EXPECT_EQ(Env("COMSPEC"), Env("comspec"));
  EXPECT_EQ(Env("windir"), "C:\\WINDOWS");
  EXPECT_EQ(Env("SystemRoot"), IsNt() ? "C:\\WINDOWS" : "<unset>");
  EXPECT_EQ(Env("COMPUTERNAME"), "WS17");
  EXPECT_EQ(Env("USERNAME"), "j.smith");
  EXPECT_EQ(Env("TEMP"), "C:\\WINDOWS\\TEMP");
  EXPECT_TRUE(Exists(Env("TEMP")));
  EXPECT_EQ(Env("DESKWARD_HOST_ONLY"), "<unset>");
  std::string value;
  EXPECT_FALSE(GetEnvironmentVariable("NOPE", &value));
  // Read directly after the failing lookup, since a further call could replace the last error.
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  ::unsetenv("DESKWARD_HOST_ONLY");

  ASSERT_TRUE(SetEnvironmentVariable("AgentDir", std::string("C:\\AGENT")));
  EXPECT_EQ(Env("AGENTDIR"), "C:\\AGENT");
  // nullopt removes the variable, and the removal finds it under a different case than it was set
  // with.
  ASSERT_TRUE(SetEnvironmentVariable("agentdir", std::nullopt));
  EXPECT_EQ(Env("AgentDir"), "<unset>");
  // An equals sign divides name from value in an environment entry, so it cannot be part of a
  // name.
  EXPECT_FALSE(SetEnvironmentVariable("A=B", std::string("x")));
}

TEST_P(SysinfoTest, ExpandsKnownVariablesOnly) {
  struct Row {
    int n;
    std::string text, expected;
  };
  // Unknown names and unpaired percent signs stay as written. In row 4 the text between the first
  // two signs, " of ", is no variable, so the second sign must remain free to open %windir%;
  // treating it as used up would leave the name unexpanded.
  const Row rows[] = {
      {1, "%windir%\\SYSTEM.INI", "C:\\WINDOWS\\SYSTEM.INI"},
      {2, "%WINDIR%%computername%", "C:\\WINDOWSWS17"},
      {3, "%UNKNOWN%\\x", "%UNKNOWN%\\x"},
      {4, "50% of %windir%", "50% of C:\\WINDOWS"},
      {5, "open %windir", "open %windir"},
      {6, "%%", "%%"},
      {7, "", ""},
      {8, "plain", "plain"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(ExpandEnvironmentStrings(row.text), row.expected);
  }
}

TEST_P(SysinfoTest, NoStationIsNotReady) {
  std::string root = m_root;
  ::unsetenv("DESKWARD_STATION");
  // Unsetting the variable takes effect through this reload; the calls below then find no station.
  ReloadStation();
  OSVERSIONINFO info;
  EXPECT_FALSE(GetVersionEx(&info));
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  EXPECT_EQ(GetWindowsDirectory(), "");
  std::string name;
  EXPECT_FALSE(GetComputerName(&name));
  ::setenv("DESKWARD_STATION", root.c_str(), 1);
  ASSERT_TRUE(ReloadStation());
}

TEST_P(SysinfoTest, ClocksGiveSaneValues) {
  DWORD first = GetTickCount();
  DWORD second = GetTickCount();
  // The subtraction is modulo 2^32, so a counter that wraps from 0xFFFFFFFF to 5 gives 6 and
  // passes, while a step back by 1 gives 0xFFFFFFFF and fails.
  EXPECT_LT(static_cast<DWORD>(second - first), 0x80000000u);  // never backwards
  SYSTEMTIME local, utc;
  GetLocalTime(&local);
  GetSystemTime(&utc);
  for (const SYSTEMTIME& t : {local, utc}) {
    EXPECT_GE(t.wYear, 2020);
    EXPECT_GE(t.wMonth, 1);
    EXPECT_LE(t.wMonth, 12);
    EXPECT_GE(t.wDay, 1);
    EXPECT_LE(t.wDay, 31);
    EXPECT_LE(t.wDayOfWeek, 6);
    EXPECT_LE(t.wHour, 23);
    EXPECT_LE(t.wMinute, 59);
    EXPECT_LE(t.wSecond, 59);
    EXPECT_LE(t.wMilliseconds, 999);
  }
}

}  // namespace
