// The `station` program as a whole process: init, info, regedit, eventlog and its errors.
#include <fstream>
#include <sstream>

#include "platform/eventlog.h"
#include "tests/support/host_files.h"
#include "tests/support/program_run.h"
#include "tests/support/station_test.h"

namespace {

using ToolRun = testsupport::ProgramRun;

// Runs the station program as a child process and compares its exit code, output and files with
// what is expected. Each test gets its own temporary directory, and the Station helper points the
// tool at a root below it, so successive commands share state only through what they leave on
// disk. A test therefore has to run init, or write station.ini itself, before a command that needs
// a station. Exit code 2 marks a refused command line or station; 1 marks an import or export that
// failed.
class StationToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = testsupport::MakeTempDir("station-tool");
    // An empty name would turn m_root into "/st" at the top of the host's file system, so the test
    // stops here. The failure also keeps TearDown from removing anything.
    ASSERT_FALSE(m_dir.empty());
    m_root = m_dir + "/st";
  }
  void TearDown() override {
    // After a failure the directory stays, with the station and the files of the run in it.
    if (!HasFailure()) testsupport::RemoveTree(m_dir);
  }

  // Runs the built tool (testsupport::BinaryDir()/station) with --root of this test's station.
  ToolRun Station(std::vector<std::string> args) {
    // args is a copy, so a caller can pass the same vector again, as the repeated init does.
    // {"info"} becomes station --root <m_root> info.
    args.insert(args.begin(), {testsupport::BinaryDir() + "/station", "--root", m_root});
    return testsupport::RunProgramToEnd(args, {m_dir + "/run", {}, {"DESKWARD_STATION"}, false});
  }

  void Write(const std::string& path, const std::string& text) {
    // Binary mode keeps CR LF and bare LF as given; closing on return puts the whole text on disk
    // before the tool starts.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }

  std::string m_dir, m_root;
};

TEST_F(StationToolTest, InitMakesAStationThatInfoAndExportShow) {
  const std::vector<std::string> init = {"init", "--family", "95", "--version", "4.10", "--computer", "PC1",
                                         "--user", "anna", "--messagebox-file", "boxes.txt"};
  ToolRun r = Station(init);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string ini = testsupport::ReadHostFile(m_root + "/station.ini");
  // The line end in each pattern fixes the end of the value: Family=950 would not match.
  for (const char* line : {"Family=95\n", "Version=4.10\n", "ComputerName=PC1\n", "UserName=anna\n",
                           "MessageBoxFile=boxes.txt\n"}) {
    EXPECT_NE(ini.find(line), std::string::npos) << line << ini;
  }
  r = Station({"info"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Family           95\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Version          4.10 build 1998\n"), std::string::npos) << r.out;
  // No init option gave this directory or the command interpreter below; both go with family 95.
  EXPECT_NE(r.out.find("System           C:\\WINDOWS\\SYSTEM\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ComSpec          C:\\COMMAND.COM\n"), std::string::npos) << r.out;

  const std::string env = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
  ToolRun exported = Station({"regedit", "export", env});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  // rfind from position 0 matches at the very start only. The key was asked for as HKLM and comes
  // back under its full root name.
  EXPECT_EQ(exported.out.rfind("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session "
                               "Manager\\Environment]\r\n",
                               0),
            0u)
      << exported.out;
  EXPECT_NE(exported.out.find("\"ComSpec\"=\"C:\\\\COMMAND.COM\"\r\n"), std::string::npos);

  // A second init with the same options changes nothing; another family is refused by name.
  ToolRun again = Station(init);
  EXPECT_EQ(again.exitCode, 0) << again.err;
  ToolRun all1 = Station({"regedit", "export", "HKEY_LOCAL_MACHINE"});
  ASSERT_EQ(Station(init).exitCode, 0);
  // Compares the whole machine tree after the second init with the tree after the third.
  EXPECT_EQ(Station({"regedit", "export", "HKEY_LOCAL_MACHINE"}).out, all1.out);
  ToolRun refused = Station({"init", "--family", "NT"});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find(m_root + "/station.ini: [Station] Family is '95', not 'NT'"), std::string::npos)
      << refused.err;
}

TEST_F(StationToolTest, RegeditImportsAndExportsFiles) {
  ASSERT_EQ(Station({"init"}).exitCode, 0);
  const std::string reg = m_dir + "/editor.reg";
  Write(reg,
        "REGEDIT4\r\n\r\n"
        "[HKEY_CLASSES_ROOT\\PackageEditor.NAS_Batch\\CLSID]\r\n"
        "@=\"{12345678-0000-0000-0000-000000000001}\"\r\n\r\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\{12345678-0000-0000-0000-000000000001}\\InprocServer32]\r\n"
        "@=\"C:\\\\AGENT\\\\PKGRUN32.DLL\"\r\n");
  ToolRun r = Station({"regedit", "import", reg});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string out = m_dir + "/clsid.reg";
  // The lower-case clsid finds the key, and the export prints the name as it was imported.
  r = Station({"regedit", "export", "HKEY_CLASSES_ROOT\\clsid", out});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The import named only the deepest CLSID key, yet its parents are exported as sections of their
  // own. The PackageEditor key lies outside the subtree and is absent.
  EXPECT_EQ(testsupport::ReadHostFile(out),
            "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\CLSID]\r\n\r\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{12345678-0000-0000-0000-000000000001}]\r\n\r\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{12345678-0000-0000-0000-000000000001}\\InprocServer32]\r\n"
            "@=\"C:\\\\AGENT\\\\PKGRUN32.DLL\"\r\n\r\n");

  Write(reg, "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Half]\n\"n\"=dword:zz\n");
  r = Station({"regedit", "import", reg});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "station: " + reg + ": line 3: bad value data 'dword:zz'\n");
  // The key stood before the bad line, yet it cannot be exported: a failed import leaves no part
  // of itself behind.
  EXPECT_EQ(Station({"regedit", "export", "HKLM\\SOFTWARE\\Half"}).exitCode, 1);
  EXPECT_EQ(Station({"regedit", "import", m_dir + "/none.reg"}).exitCode, 1);
  EXPECT_EQ(Station({"regedit", "frobnicate"}).exitCode, 2);
}

TEST_F(StationToolTest, EventlogPrintsWhatProgramsReported) {
  ASSERT_EQ(Station({"init", "--computer", "WS9"}).exitCode, 0);
  ::setenv("DESKWARD_STATION", m_root.c_str(), 1);
  // Reloading after the variable is set moves this process to the station the tool uses, so the
  // event reported below lands where the tool reads it.
  ASSERT_TRUE(win::ReloadStation());
  win::HEVENTSOURCE source = win::RegisterEventSourceA("", "Vantorix Workstation Service");
  ASSERT_NE(source, nullptr);
  ASSERT_TRUE(win::ReportEventA(source, win::EVENTLOG_ERROR_TYPE, 0, 101, "", {"first", "second"}));
  win::DeregisterEventSource(source);
  ToolRun r = Station({"eventlog"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(" Error Vantorix Workstation Service 101 service removed (category 0): first | second\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(Station({"info"}).out.find("Event records    1\n"), std::string::npos);
}

TEST_F(StationToolTest, BadOrMissingStationIniIsNamed) {
  struct Row {
    int n;
    std::string ini;  // empty: no station.ini at all
    std::string error;
  };
  // Rows 2 to 4 each hold one bad value beside a valid [Drives] section. Row 5 has no key to name,
  // hence the blank before its colon.
  const Row rows[] = {
      {1, "", "/station.ini: cannot be read"},
      {2, "[Station]\nFamily=XP\n[Drives]\nC=fixed\n", "/station.ini: [Station] Family: must be NT or 95, not 'XP'"},
      {3, "[Station]\nVersion=four\n[Drives]\nC=fixed\n", "/station.ini: [Station] Version: must be MAJOR.MINOR"},
      {4, "[Station]\nWindowsDir=D:\\WIN\n[Drives]\nC=fixed\n", "/station.ini: [Station] WindowsDir: names a drive"},
      {5, "[Drives]\nC=fixed\n", "/station.ini: [Station] : section missing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // Clears the previous row's station.ini; without this, row 1 would not start from a missing
    // file after a reordering. The directory is made again because Write creates none.
    testsupport::RemoveTree(m_root);
    ::mkdir(m_root.c_str(), 0777);
    if (!row.ini.empty()) Write(m_root + "/station.ini", row.ini);
    for (const char* command : {"info", "eventlog"}) {
      ToolRun r = Station({command});
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_NE(r.err.find("station: " + m_root + row.error), std::string::npos) << r.err;
    }
  }
  // The root still holds row 5's unusable station.ini, yet the error names the command: an unknown
  // command is refused whatever state the station is in.
  ToolRun r = Station({"nonsense"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("unknown command 'nonsense'"), std::string::npos);
  EXPECT_NE(r.err.find("regedit import FILE"), std::string::npos);
}

}  // namespace
