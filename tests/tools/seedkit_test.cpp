// The installation launcher's rules and the order of its steps, on both Windows families.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/drive.h"
#include "platform/filesys.h"
#include "platform/station.h"
#include "tests/support/family_test.h"
#include "tools/seedkit/launcher/launch_commands.h"
#include "tools/seedkit/launcher/launch_request.h"
#include "tools/seedkit/launcher/seedkit.h"
#include "tools/seedkit/launcher/station_system.h"

namespace {

using seedkit::LaunchRequest;

// Checks the installation launcher at three levels. The first tests call the functions that split
// the command line and build the command texts. The SeedkitRun tests drive RunSeedkit against
// RecordingSystem, which logs actions as strings and answers queries from fields the test sets, so
// the order of the steps can be compared as a list for both Windows families. The
// StationSystemTest cases then call the station's own implementation of those actions and queries
// on a temporary station with a removable drive A.
TEST(SeedkitCommandLine, SwitchesAndSavedLine) {
  struct Row {
    int n;
    const char* line;
    bool xMode;
    const char* directory;
    const char* arguments;
    bool useSaved;
  };
  // Only a switch at the start counts: row 6 keeps its late -K as argument text, and row 11 passes
  // the -X behind -K on. After -X the rest is the directory, less the blanks in front and one
  // trailing backslash, so in row 10 two trailing backslashes become one. The saved line is wanted
  // only when nothing but -K was given; -X rules it out even without a directory (row 9).
  const Row rows[] = {
      {1, "", false, "", "", true},
      {2, "-K", false, "", "", true},
      {3, "-k", false, "", "", true},
      {4, "-K   ", false, "", "", true},
      {5, "-K -L C:\\A.INI", false, "", "-L C:\\A.INI", false},
      {6, "-L C:\\A.INI -K", false, "", "-L C:\\A.INI -K", false},
      {7, "-X   C:\\INST\\", true, "C:\\INST", "", false},
      {8, "-x d:\\", true, "d:", "", false},
      {9, "-X", true, "", "", false},
      {10, "-XC:\\A\\\\", true, "C:\\A\\", "", false},
      {11, "-K -X C:\\A", false, "", "-X C:\\A", false},
      {12, "/X C:\\A", false, "", "/X C:\\A", false},
      {13, "-1 -X C:\\A", false, "", "-1 -X C:\\A", false},
      {14, "-Kfoo", false, "", "foo", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    LaunchRequest r = seedkit::ParseLaunchRequest(row.line);
    EXPECT_EQ(r.xMode, row.xMode);
    EXPECT_EQ(r.directory, row.directory);
    EXPECT_EQ(r.arguments, row.arguments);
    EXPECT_EQ(r.useSavedCommandLine, row.useSaved);
  }
}

TEST(SeedkitCommandLine, OneWordsSkipTheHandOver) {
  struct Row {
    int n;
    const char* line;
    bool skips;
  };
  const Row rows[] = {
      {1, "-1", true},      {2, "/1", true},         {3, "/S -1 /Q", true}, {4, "A-1B", true},
      {5, "", false},       {6, "-L C:\\X", false},  {7, "- 1", false},     {8, "-I /I", false},
      {9, "\\1", false},    {10, "-K /10", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(seedkit::SkipsSetupHandOver(row.line), row.skips);
  }
}

TEST(SeedkitCommandLine, ProgramDirectoryAndCommands) {
  // The result keeps its trailing backslash because the command builders append file names
  // straight to it. Only the drive letter is put in upper case, and a bare file name gives an
  // empty directory.
  EXPECT_EQ(seedkit::ProgramDirectory("c:\\inst\\seedkit.exe"), "C:\\inst\\");
  EXPECT_EQ(seedkit::ProgramDirectory("A:\\SEEDKIT.EXE"), "A:\\");
  EXPECT_EQ(seedkit::ProgramDirectory("\\\\srv\\share\\SEEDKIT.EXE"), "\\\\srv\\share\\");
  EXPECT_EQ(seedkit::ProgramDirectory("SEEDKIT.EXE"), "");

  EXPECT_EQ(seedkit::SetupCommand("A:\\", "/S x"), "A:\\setup.exe /S x");
  // The blank behind setup.exe stays even when no arguments follow; the hand-over rows of
  // EdgeCases rely on it too.
  EXPECT_EQ(seedkit::SetupCommand("A:\\", ""), "A:\\setup.exe ");
  EXPECT_EQ(seedkit::HookCommand("C:\\INST\\"), "C:\\INST\\KBHOOK32.EXE -U");

  EXPECT_EQ(seedkit::SavedCommandLinePath("C:\\WINDOWS"), "C:\\WINDOWS\\SEEDKIT.INI");
  // A drive root already ends in a backslash, so no second one is added. An empty Windows
  // directory gives an empty path rather than a file in the current directory.
  EXPECT_EQ(seedkit::SavedCommandLinePath("C:\\"), "C:\\SEEDKIT.INI");
  EXPECT_EQ(seedkit::SavedCommandLinePath(""), "");
}

TEST(SeedkitCommandLine, AgentCommandCutsTheFirstOneWords) {
  struct Row {
    int n;
    const char* directory;
    const char* arguments;
    const char* command;
  };
  // The first "-1" and the first "/1" are each cut once, and the blanks around them stay. In row 4
  // "/1 -1 -1 /1" loses its first two words and leaves two blanks before "-1 /1"; with the blank
  // behind INST32.INI that makes three. The cut works inside words as well, so "-10" leaves "0".
  const Row rows[] = {
      {1, "C:\\INST\\", "", "DESKWD32 -I C:\\INST\\INST32.INI "},
      {2, "C:\\INST\\", "-L C:\\A.INI", "DESKWD32 -I C:\\INST\\INST32.INI -L C:\\A.INI"},
      {3, "C:\\INST\\", "-1 /1 -S", "DESKWD32 -I C:\\INST\\INST32.INI   -S"},
      {4, "C:\\INST\\", "/1 -1 -1 /1", "DESKWD32 -I C:\\INST\\INST32.INI   -1 /1"},
      {5, "C:\\INST\\", "-S-1", "DESKWD32 -I C:\\INST\\INST32.INI -S"},
      {6, "C:\\INST\\", "-10", "DESKWD32 -I C:\\INST\\INST32.INI 0"},
      // The program directory is not cut: it must still name the installation file.
      {7, "E:\\DISK-1\\", "-1", "DESKWD32 -I E:\\DISK-1\\INST32.INI "},
      {8, "\\\\SRV/1\\INST\\", "", "DESKWD32 -I \\\\SRV/1\\INST\\INST32.INI "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(seedkit::AgentCommand(row.directory, row.arguments), row.command);
  }
}

TEST(SeedkitCommandLine, StartErrorBoxTexts) {
  EXPECT_EQ(seedkit::StartErrorCaption(), "Vantorix Agent Installation");
  // The blank before the full stop is the one that ends an agent command without arguments.
  EXPECT_EQ(seedkit::StartErrorText("DESKWD32 -I C:\\INST32.INI "),
            "Error: Unable to run DESKWD32 -I C:\\INST32.INI .");
  // A command longer than the old 256-byte text is shown whole.
  const std::string longCommand = "DESKWD32 -I C:\\INST\\INST32.INI " + std::string(400, 'x');
  EXPECT_EQ(seedkit::StartErrorText(longCommand), "Error: Unable to run " + longCommand + ".");
}

// Records the launcher's actions; queries answer from the test's settings.
class RecordingSystem : public seedkit::SeedkitSystem {
 public:
  std::string modulePath = "C:\\INST\\SEEDKIT.EXE";
  std::set<std::string> removableRoots;
  bool nt = true;
  std::string windowsDir = "C:\\WINDOWS";
  std::string saved;
  std::set<std::string> installedServices;
  std::set<std::string> missingPrograms;  // command lines whose start fails with 2
  // Not zero, so that a restored mode can be told from a cleared one: the log must end the meter
  // step with "error mode 1", the value SetErrorMode returned.
  unsigned errorMode = 1;
  std::vector<std::string> actions;

  std::string ModuleFileName() override { return modulePath; }
  unsigned DriveType(const std::string& root) override {
    return removableRoots.count(root) ? win::DRIVE_REMOVABLE : win::DRIVE_FIXED;
  }
  bool IsWindowsNt() override { return nt; }
  std::string WindowsDirectory() override { return windowsDir; }
  std::string ReadSavedCommandLine() override {
    // Logged although it is a query, so that a run which should leave the saved line alone fails
    // when it reads it.
    actions.push_back("read saved");
    return saved;
  }
  void DeleteFile(const std::string& path) override { actions.push_back("delete " + path); }
  bool StopService(const std::string& name) override {
    actions.push_back("stop " + name);
    // The attempt is logged whether or not the service exists; the result tells the launcher if it
    // was installed, which on NT decides whether the hook program is started.
    return installedServices.count(name) > 0;
  }
  unsigned StartProgram(const std::string& commandLine) override {
    actions.push_back("start " + commandLine);
    // As with WinExec, a result above 31 means started, so 33 is a success and 2, file not found,
    // a failure.
    return missingPrograms.count(commandLine) ? 2 : 33;
  }
  unsigned SetErrorMode(unsigned mode) override {
    actions.push_back("error mode " + std::to_string(mode));
    unsigned previous = errorMode;
    errorMode = mode;
    return previous;
  }
  void ChangeDirectory(const std::string& dir) override { actions.push_back("chdir " + dir); }
  void ChangeDrive(char drive) override { actions.push_back(std::string("chdrive ") + drive); }
  void ShowError(const std::string& text, const std::string& caption) override {
    actions.push_back("box [" + caption + "] " + text);
  }
};

// The family only sets what IsWindowsNt answers in these tests; no station is made.
class SeedkitRun : public ::testing::TestWithParam<win::Family> {
 protected:
  bool IsNt() const { return GetParam() == win::Family::NT; }
};

// These names serve both as keys of installedServices and as text in the expected log, so they
// must equal what RunSeedkit passes to StopService.
const char* const kManager = "Vantorix Manager Service";
const char* const kWorkstation = "Vantorix Workstation Service";

using Actions = std::vector<std::string>;

// What a run does between the arguments and the agent: the service steps and the meter.
Actions ServiceAndMeterSteps(bool nt, bool managerInstalled, bool workstationInstalled, const std::string& dir) {
  Actions a;
  const std::string hook = "start " + dir + "KBHOOK32.EXE -U";
  // On NT each stop is tried and the hook follows only for an installed service: with the
  // workstation service alone the list is stop, stop, hook. Off NT there are no stops and the hook
  // is started twice, whatever the two flags say.
  if (nt) a.push_back(std::string("stop ") + kManager);
  if (!nt || managerInstalled) a.push_back(hook);
  if (nt) a.push_back(std::string("stop ") + kWorkstation);
  if (!nt || workstationInstalled) a.push_back(hook);
  // The meter's start stands between two mode changes, and the closing 1 is the initial errorMode
  // of RecordingSystem. A different default there must be changed here as well.
  a.insert(a.end(), {"error mode 32768", "start APPTALLY -U", "error mode 1"});
  return a;
}

Actions Join(Actions a, const Actions& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Gives each row a fresh RecordingSystem and compares the whole log, so an extra, missing or
// misplaced action fails. The expected log is before, the service and meter steps, then after; for
// a hand-over row it is before alone, as nothing may run once setup.exe has been started.
TEST_P(SeedkitRun, EdgeCases) {
  struct Row {
    int n;
    const char* modulePath;
    bool removable;  // the module's drive is removable
    const char* line;
    const char* saved;
    bool managerInstalled, workstationInstalled;
    bool agentMissing;
    Actions before;  // actions before the service steps
    Actions after;   // actions after the meter
    bool handOverOnly;
  };
  const std::string agentInst = "DESKWD32 -I C:\\INST\\INST32.INI ";
  // The text "saved" in rows 2, 7 and 8 must never be used: those runs may not read the saved line
  // at all. Row 5 does read it, and cutting its "-1" leaves the blank at the end of the expected
  // command. Row 9 names no directory, so "chdir " is logged with nothing behind it and no drive
  // change follows.
  const std::vector<Row> rows = {
      // Removable disk without "-1"/"/1": only setup.exe, with the whole line behind it.
      {1, "A:\\SEEDKIT.EXE", true, "/S -L C:\\X.INI", "", true, true, false,
       {"start A:\\setup.exe /S -L C:\\X.INI"}, {}, true},
      {2, "a:\\disk1\\seedkit.exe", true, "", "saved", true, true, false, {"start A:\\disk1\\setup.exe "}, {}, true},
      // Removable disk with "-1": the installation runs and the first "-1" is cut out.
      {3, "A:\\SEEDKIT.EXE", true, "-S -1 -1", "", true, true, false, {},
       {"start DESKWD32 -I A:\\INST32.INI -S  -1"}, false},
      {4, "A:\\SEEDKIT.EXE", true, "/1", "", false, false, false, {}, {"start DESKWD32 -I A:\\INST32.INI "}, false},
      // Fixed disk, empty line: the saved line becomes the arguments and its file is deleted.
      {5, "C:\\INST\\SEEDKIT.EXE", false, "", "-L C:\\A.INI -1", true, true, false,
       {"read saved", "delete C:\\WINDOWS\\SEEDKIT.INI"}, {"start " + agentInst + "-L C:\\A.INI "}, false},
      // -K alone is an empty line; -K with text drops only itself.
      {6, "C:\\INST\\SEEDKIT.EXE", false, "-K", "-S", true, true, false,
       {"read saved", "delete C:\\WINDOWS\\SEEDKIT.INI"}, {"start " + agentInst + "-S"}, false},
      {7, "C:\\INST\\SEEDKIT.EXE", false, "-k -S", "saved", true, true, false, {}, {"start " + agentInst + "-S"},
       false},
      // -X: the directory without its trailing "\" and its drive; the agent without arguments.
      {8, "C:\\INST\\SEEDKIT.EXE", false, "-X   d:\\work\\", "saved", true, true, false, {},
       {"chdir d:\\work", "chdrive D", "start DESKWD32"}, false},
      {9, "C:\\INST\\SEEDKIT.EXE", false, "-x", "", true, true, false, {}, {"chdir ", "start DESKWD32"}, false},
      // Neither service installed on NT: no hook program at all; one installed: one start.
      {10, "C:\\INST\\SEEDKIT.EXE", false, "-S", "", false, false, false, {}, {"start " + agentInst + "-S"}, false},
      {11, "C:\\INST\\SEEDKIT.EXE", false, "-S", "", false, true, false, {}, {"start " + agentInst + "-S"}, false},
      // The agent cannot be started: the error box, and still exit code 0.
      {12, "C:\\INST\\SEEDKIT.EXE", false, "-S", "", true, true, true, {},
       {"start " + agentInst + "-S",
        "box [Vantorix Agent Installation] Error: Unable to run DESKWD32 -I C:\\INST\\INST32.INI -S."},
       false},
      {13, "C:\\INST\\SEEDKIT.EXE", false, "-X C:\\", "", true, true, true, {},
       {"chdir C:", "chdrive C", "start DESKWD32", "box [Vantorix Agent Installation] Error: Unable to run DESKWD32."},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    RecordingSystem system;
    system.nt = IsNt();
    system.modulePath = row.modulePath;
    // The first three characters are the drive root: "a:\disk1\seedkit.exe" gives "A:\disk1\" and
    // then "A:\". Going through ProgramDirectory matters, because the set compares case and the
    // letter has to be a capital.
    if (row.removable) system.removableRoots.insert(seedkit::ProgramDirectory(row.modulePath).substr(0, 3));
    system.saved = row.saved;
    if (row.managerInstalled) system.installedServices.insert(kManager);
    if (row.workstationInstalled) system.installedServices.insert(kWorkstation);
    if (row.agentMissing) {
      for (const std::string& a : row.after) {
        // rfind from position 0 tests for the prefix, and substr(6) drops "start " to leave the
        // bare command line that StartProgram looks up. Only commands in after are made to fail,
        // so the hook and the meter still start.
        if (a.rfind("start ", 0) == 0) system.missingPrograms.insert(a.substr(6));
      }
    }
    EXPECT_EQ(seedkit::RunSeedkit(row.line, system), 0);
    Actions expected = row.before;
    if (!row.handOverOnly) {
      std::string dir = seedkit::ProgramDirectory(row.modulePath);
      expected = Join(Join(expected, ServiceAndMeterSteps(IsNt(), row.managerInstalled, row.workstationInstalled, dir)),
                      row.after);
    }
    EXPECT_EQ(system.actions, expected);
  }
}

// The module is on a fixed drive and the line is empty, so the saved line is read. With no Windows
// directory there is no path to delete, yet the saved "-S" must still reach the agent.
TEST_P(SeedkitRun, SavedLineIsNotDeletedWithoutAWindowsDirectory) {
  RecordingSystem system;
  system.nt = IsNt();
  system.windowsDir = "";
  system.saved = "-S";
  EXPECT_EQ(seedkit::RunSeedkit("", system), 0);
  // Stops the test here, before actions[0] and actions[1] are read from a list that is too short.
  ASSERT_GE(system.actions.size(), 2u);
  EXPECT_EQ(system.actions[0], "read saved");
  EXPECT_EQ(system.actions[1].rfind("delete", 0), std::string::npos) << system.actions[1];
  EXPECT_EQ(system.actions.back(), "start DESKWD32 -I C:\\INST\\INST32.INI -S");
}

// The station's side of the seam, where the whole-process tests cannot look.
class StationSystemTest : public testsupport::FamilyTest {
 protected:
  // cfg.root is already set when SetUp calls this, so drive A can be placed beside drive C under
  // the same root.
  void Configure(win::StationConfig& cfg) override {
    testsupport::FamilyTest::Configure(cfg);
    cfg.drives['A'] = win::StationDrive{'A', win::DriveType::Removable, cfg.root + "/drives/A", "DISK1"};
  }
  seedkit::StationSystem m_system;
};

TEST_P(StationSystemTest, SavedCommandLineIsCutTo255Characters) {
  // The line has 3 + 297 = 300 characters; the 255 that are kept are "-L " and 252 x's.
  const std::string line = "-L " + std::string(297, 'x');
  WriteText("C:\\WINDOWS\\SEEDKIT.INI", "[General]\r\nCommandLine=" + line + "\r\n");
  EXPECT_EQ(m_system.ReadSavedCommandLine(), line.substr(0, 255));
  // The path is built from the system's own Windows directory, so the file goes only if that is
  // C:\WINDOWS. The read after it shows that a missing file counts as an empty line.
  m_system.DeleteFile(seedkit::SavedCommandLinePath(m_system.WindowsDirectory()));
  EXPECT_FALSE(Exists("C:\\WINDOWS\\SEEDKIT.INI"));
  EXPECT_EQ(m_system.ReadSavedCommandLine(), "");
}

TEST_P(StationSystemTest, FamilyDrivesAndMissingServices) {
  EXPECT_EQ(m_system.IsWindowsNt(), IsNt());
  EXPECT_EQ(m_system.DriveType("A:\\"), win::DRIVE_REMOVABLE);
  EXPECT_EQ(m_system.DriveType("C:\\"), win::DRIVE_FIXED);
  // No such service on NT, no service manager at all on the 95 family: the step ends early.
  EXPECT_FALSE(m_system.StopService("Vantorix Manager Service"));
  // Missing programs give the start result of the program search.
  EXPECT_EQ(m_system.StartProgram("DESKWD32 -I C:\\INST32.INI"), 2u);
}

TEST_P(StationSystemTest, DirectoryAndDriveChanges) {
  WriteText("C:\\WORK\\KEEP.TXT", "x");
  m_system.ChangeDirectory("C:\\WORK");
  m_system.ChangeDrive('C');
  EXPECT_EQ(win::GetCurrentDirectory(), "C:\\WORK");
  // A directory that is missing leaves the current one; another drive is entered at its root.
  m_system.ChangeDirectory("A:\\MISSING");
  EXPECT_EQ(win::GetCurrentDirectory(), "C:\\WORK");
  m_system.ChangeDrive('A');
  EXPECT_EQ(win::GetCurrentDirectory(), "A:\\");
  // The station has no drive Q, so the change has no effect and A stays current.
  m_system.ChangeDrive('Q');
  EXPECT_EQ(win::GetCurrentDirectory(), "A:\\");
}

DESKWARD_PER_FAMILY(StationSystemTest);

// SeedkitRun is no station fixture, so it lists its families here itself; TEST_P cases run only
// for the values given this way.
INSTANTIATE_TEST_SUITE_P(Families, SeedkitRun, ::testing::Values(win::Family::NT, win::Family::Win95),
                         testsupport::FamilyName);

}  // namespace
