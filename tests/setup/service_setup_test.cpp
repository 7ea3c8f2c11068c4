// Service installation and autostart, in-process on both families: the registry and WIN.INI places,
// the Shell list edits, the old entries and the failures.
#include "agent/setup/service_setup.h"

#include <gtest/gtest.h>

#include "agent/setup/old_autostart.h"
#include "platform/eventlog.h"
#include "platform/faults.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "tests/support/family_test.h"
#include "tests/support/host_files.h"

namespace {

// Installs, starts and removes the service, then compares what is left in the station's registry
// and WIN.INI. The ServiceSetupTest cases run once per family, with IsNt() choosing the expected
// places; the ShellEditTest cases look only at the Winlogon Shell list. Events come back through
// the report callback of Identity() and gather in m_events, so their order and number can be
// checked.
const char kName[] = "Vantorix Workstation Service";
const char kProgram[] = "C:\\DESKWARD\\DESKWD32.EXE";
const char kWinLogon[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
const char kCv[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

class ServiceSetupTest : public testsupport::FamilyTest {
 protected:
  // Turns each reported event into one line of type, id and text, such as "4 100 Vantorix
  // Workstation Service". The callback captures this, so the identity must not outlive the
  // fixture.
  agent::ServiceIdentity Identity() {
    agent::ServiceIdentity id{kName, kProgram, nullptr};
    id.report = [this](win::WORD type, win::DWORD eventId, const std::string& text) {
      m_events.push_back(std::to_string(type) + " " + std::to_string(eventId) + " " + text);
    };
    return id;
  }

  std::string Value(win::HKEY root, const std::string& path, const std::string& name) {
    return testsupport::RegistryString(root, path, name);
  }

  // Creates the key when it is missing. A failed ASSERT leaves only this helper; the calling test
  // is marked as failed but runs on.
  void Set(win::HKEY root, const std::string& path, const std::string& name, const std::string& value) {
    win::RegKey key;
    ASSERT_EQ(win::RegCreateKey(root, path, key.put()), 0);
    ASSERT_EQ(win::RegSetString(key.get(), name, value), 0);
  }

  std::string Shell() { return Value(win::HKEY_LOCAL_MACHINE, kWinLogon, "Shell"); }

  std::vector<std::string> m_events;
};

TEST_P(ServiceSetupTest, InstallWritesTheFamilysPlacesAndRemoveTakesThemAway) {
  ASSERT_FALSE(agent::IsServiceInstalled(kName));
  ASSERT_TRUE(agent::InstallService(Identity())) << win::GetLastError();
  EXPECT_TRUE(agent::IsServiceInstalled(kName));
  // The lookup by agent type has to tell types apart: WORKSTATION finds the service installed
  // under kName, BRANCH finds nothing.
  EXPECT_TRUE(agent::IsAgentServiceInstalled("WORKSTATION"));
  EXPECT_FALSE(agent::IsAgentServiceInstalled("BRANCH"));
  if (IsNt()) {
    // The hook program is expected in the directory of kProgram, joined to the existing shell with
    // a comma.
    EXPECT_EQ(Shell(), "Explorer.exe,C:\\DESKWARD\\KBHOOK32.EXE");
    EXPECT_EQ(Value(win::HKEY_LOCAL_MACHINE, std::string("SYSTEM\\CurrentControlSet\\Services\\") + kName, "ImagePath"),
              kProgram);
    win::RegKey source;
    win::DWORD types = 0;
    ASSERT_EQ(win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE,
                                std::string("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") + kName, 0,
                                win::KEY_READ, source.put()),
              0);
    EXPECT_EQ(win::RegQueryDword(source.get(), "TypesSupported", &types), 0);
    // Error (1), warning (2) and information (4) together.
    EXPECT_EQ(types, 7u);
    EXPECT_EQ(m_events, std::vector<std::string>{"4 100 Vantorix Workstation Service"});
  } else {
    EXPECT_EQ(Value(win::HKEY_LOCAL_MACHINE, std::string(kCv) + "\\RunServices", kName), kProgram);
    EXPECT_EQ(Value(win::HKEY_LOCAL_MACHINE, std::string(kCv) + "\\Run", kName), "C:\\DESKWARD\\KBHOOK32.EXE");
    EXPECT_TRUE(m_events.empty());
  }

  // Stopping counts as a success although this test never started the service.
  EXPECT_TRUE(agent::StopInstalledService(kName));
  ASSERT_TRUE(agent::RemoveService(Identity()));
  EXPECT_FALSE(agent::IsServiceInstalled(kName));
  if (IsNt()) {
    EXPECT_EQ(Shell(), "Explorer.exe");
    EXPECT_EQ(m_events.back(), "4 101 Vantorix Workstation Service");
    // Nothing left to delete: false, and no event.
    EXPECT_FALSE(agent::RemoveService(Identity()));
    EXPECT_EQ(m_events.size(), 2u);
  } else {
    // "<no value>" rather than "<no key>": the removal deletes the value and leaves the key, which
    // other programs share.
    EXPECT_EQ(Value(win::HKEY_LOCAL_MACHINE, std::string(kCv) + "\\RunServices", kName), "<no value>");
    EXPECT_EQ(Value(win::HKEY_LOCAL_MACHINE, std::string(kCv) + "\\Run", kName), "<no value>");
  }
}

TEST_P(ServiceSetupTest, InstallRemovesTheOldAutostartEntries) {
  // Old programs are matched by file name, with or without a directory or extension:
  // C:\OLD\DESKWARD.EXE and plain apptally both go. What stays is written back in upper case with
  // a blank after it, so "notepad.exe" becomes "NOTEPAD.EXE ".
  WriteText("C:\\WINDOWS\\WIN.INI",
            "[windows]\r\nload=C:\\OLD\\DESKWARD.EXE notepad.exe\r\nrun=apptally seedkit.exe calc.exe\r\n");
  const std::string userRun = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
  Set(win::HKEY_CURRENT_USER, userRun, "Run", "c:\\m\\FLEETMGR.EXE clock.exe");
  Set(win::HKEY_LOCAL_MACHINE, std::string(kCv) + "\\Run", "VantorixAgent", "C:\\OLD\\DESKWARD.EXE");
  Set(win::HKEY_LOCAL_MACHINE, std::string(kCv) + "\\Run", "VantorixManager", "C:\\OLD\\FLEETMGR.EXE");
  ASSERT_TRUE(agent::InstallService(Identity()));
  const std::string ini = ReadText("C:\\WINDOWS\\WIN.INI");
  EXPECT_NE(ini.find("load=NOTEPAD.EXE \r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("run=CALC.EXE \r\n"), std::string::npos) << ini;
  // WIN.INI is cleaned on both families, but the registry differs: NT edits the user's Run list
  // and keeps the machine's Run values, while 95 does the opposite.
  if (IsNt()) {
    // Each of the two names that clean this list adds the blank the rule ends with.
    EXPECT_EQ(Value(win::HKEY_CURRENT_USER, userRun, "Run"), "CLOCK.EXE  ");
    EXPECT_EQ(Value(win::HKEY_LOCAL_MACHINE, std::string(kCv) + "\\Run", "VantorixAgent"), "C:\\OLD\\DESKWARD.EXE");
  } else {
    EXPECT_EQ(Value(win::HKEY_CURRENT_USER, userRun, "Run"), "c:\\m\\FLEETMGR.EXE clock.exe");
    EXPECT_EQ(Value(win::HKEY_LOCAL_MACHINE, std::string(kCv) + "\\Run", "VantorixAgent"), "<no value>");
    EXPECT_EQ(Value(win::HKEY_LOCAL_MACHINE, std::string(kCv) + "\\Run", "VantorixManager"), "<no value>");
  }
}

TEST_P(ServiceSetupTest, ListsThatMayHaveBeenCutAreLeftAlone) {
  // The value is 320 characters long and starts with a program that would otherwise be removed.
  // Writing back a shortened copy would lose its tail, so the whole line has to stay as it was.
  const std::string longLoad = "C:\\OLD\\DESKWARD.EXE " + std::string(300, 'x');
  WriteText("C:\\WINDOWS\\WIN.INI", "[windows]\r\nload=" + longLoad + "\r\nrun=\r\n");
  agent::RemoveOldAutostartEntries("DESKWARD.EXE", IsNt());
  EXPECT_NE(ReadText("C:\\WINDOWS\\WIN.INI").find("load=" + longLoad + "\r\n"), std::string::npos);
}

TEST_P(ServiceSetupTest, RegistryFailuresFailTheInstall) {
  // The key pattern picks a write that the family really makes: the event source on NT,
  // RunServices on 95. The error code must still be there when InstallService returns, and no
  // event may report an installation.
  win::faults::FailNext("RegSetValueEx", IsNt() ? "*EventLog*" : "*RunServices*", win::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(agent::InstallService(Identity()));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  EXPECT_TRUE(m_events.empty());
}

TEST_P(ServiceSetupTest, StartingAServiceThatCannotRunFails) {
  ASSERT_TRUE(agent::InstallService(Identity()));
  // No program at the path: the NT start fails (after the wait, here on a clock that sleeps at once);
  // the 95 family only starts programs and goes on.
  win::DWORD now = 0;
  agent::WaitClock clock{[&] { return now; }, [&](win::DWORD ms) { now += ms; }};
  EXPECT_EQ(agent::StartInstalledService(Identity(), clock), !IsNt());
  if (IsNt()) {
    // The caller gets the reason for the failed start, not a timeout, even though the wait ran its
    // full length.
    EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
    EXPECT_GE(now, 30000u);
  }
}

// Without an instantiation the TEST_P cases above would run on neither family.
DESKWARD_PER_FAMILY(ServiceSetupTest);

// TEST_F needs a fixture without a parameter; this one runs on the station's default
// configuration.
class ShellEditTest : public testsupport::StationTest {};

// A hook entry is recognised by its file name in whatever directory. In the third row the old one
// is taken out of the middle, Taskman.exe moves up and the new path goes last, so repeated
// installs never pile up entries.
TEST_F(ShellEditTest, InstallLeavesOneHookEntryAtTheEnd) {
  struct Row {
    int n;
    const char* before;
    const char* after;
  } rows[] = {
      {1, "Explorer.exe", "Explorer.exe,C:\\DESKWARD\\KBHOOK32.EXE"},
      {2, "Explorer.exe,C:\\OLDDIR\\KBHOOK32.EXE", "Explorer.exe,C:\\DESKWARD\\KBHOOK32.EXE"},
      {3, "Explorer.exe,C:\\OLD\\KBHOOK32.EXE,Taskman.exe", "Explorer.exe,Taskman.exe,C:\\DESKWARD\\KBHOOK32.EXE"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    win::RegKey key;
    ASSERT_EQ(win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, kWinLogon, 0, win::KEY_ALL_ACCESS, key.put()), 0);
    ASSERT_EQ(win::RegSetString(key.get(), "Shell", row.before), 0);
    // From the second row on, the service of the row before is still installed. The identities
    // here carry a null report, so installing and removing must also work without a callback.
    if (agent::IsServiceInstalled(kName)) {
      ASSERT_TRUE(agent::RemoveService({kName, kProgram, nullptr}));
    }
    // RemoveService edits Shell as well, so the row's text is set again; otherwise the install
    // would start from what the removal left.
    win::RegSetString(key.get(), "Shell", row.before);
    ASSERT_TRUE(agent::InstallService({kName, kProgram, nullptr}));
    std::string shell;
    ASSERT_EQ(win::RegQueryString(key.get(), "Shell", &shell), 0);
    EXPECT_EQ(shell, row.after);
  }
}

TEST_F(ShellEditTest, AMissingShellValueFailsTheInstall) {
  win::RegKey key;
  ASSERT_EQ(win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, kWinLogon, 0, win::KEY_ALL_ACCESS, key.put()), 0);
  // A missing Shell value is not taken for an empty list: the install fails and passes on the
  // registry's error.
  ASSERT_EQ(win::RegDeleteValue(key.get(), "Shell"), 0);
  EXPECT_FALSE(agent::InstallService({kName, kProgram, nullptr}));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
}

}  // namespace
