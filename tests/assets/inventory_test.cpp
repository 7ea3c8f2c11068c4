// ASSETS32.DLL loaded as the agent loads it: the inventory it writes, read back with the profile
// functions and checked against what the station holds.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/assets/inventory.h"
#include "platform/drive.h"
#include "platform/file.h"
#include "platform/module.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "tests/support/family_test.h"
#include "tests/support/station_test.h"

namespace {

// Lets the DLL's MakeInventoryFile write an inventory of a small test station to kTarget and reads
// it back with the profile functions. The fixture loads the DLL in SetUp and keeps the export in
// m_make; a test first sets the scene with WriteText or AddSoftware, then calls Make and looks at
// the result through Value, Number and FileSections. Expected digests, dates and disk sizes are
// worked out apart from the DLL. A further Make replaces what the one before wrote.
constexpr char kTarget[] = "C:\\DESKWARD\\WSAGENT.INV";

std::string Sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// Binary mode keeps the bytes as they are on disk. A fixture that cannot be opened gives an empty
// string and no failure here, so the caller has to check the size.
std::string PeFixture(const std::string& name) {
  std::ifstream in(std::string(DESKWARD_SOURCE_DIR) + "/tests/fixtures/pe/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class InventoryTest : public testsupport::StationTest {
 protected:
  // Adds a second fixed drive and a removable one, which a pattern without a drive treats
  // differently: D: is searched and A: is not. C: is not set here, though the tests count on it.
  void Configure(win::StationConfig& cfg) override {
    cfg.computerName = "WS42";
    cfg.userName = "j.doe";
    cfg.drives['D'] = win::StationDrive{'D', win::DriveType::Fixed, cfg.root + "/drives/D", "DATA"};
    cfg.drives['A'] = win::StationDrive{'A', win::DriveType::Removable, cfg.root + "/drives/A", "DISK1"};
  }
  void SetUp() override {
    StationTest::SetUp();
    ::setenv("DESKWARD_MODULE_PATH", DESKWARD_MODULE_DIR, 1);
    // The module directory is put into the environment before the load. A failed ASSERT in SetUp
    // makes gtest skip the test body but still run TearDown, so m_module may be null there.
    m_module = win::LoadLibrary("ASSETS32.DLL");
    ASSERT_NE(m_module, nullptr) << win::GetLastError();
    m_make = reinterpret_cast<MakeInventoryFileProc>(win::GetProcAddress(m_module, "MakeInventoryFile"));
    ASSERT_NE(m_make, nullptr);
    WriteText("C:\\DESKWARD\\WSAGENT.INI", "[Control]\r\n");
  }
  void TearDown() override {
    if (m_module) win::FreeLibrary(m_module);
    StationTest::TearDown();
  }

  int Make(const char* items, const char* extended = "") { return m_make(kTarget, items, extended); }

  std::string Value(const std::string& section, const std::string& key) const {
    std::string value;
    win::GetPrivateProfileString(section.c_str(), key.c_str(), "<none>", &value, 4096, kTarget);
    return value;
  }
  unsigned long long Number(const std::string& section, const std::string& key) const {
    return std::stoull(Value(section, key));
  }

  // The [File N] sections by their Path.
  std::map<std::string, std::string> FileSections() const {
    // Sections count from 1 up to Files of [Inventory]; with Files=0 the map stays empty. Looking
    // sections up by path frees the tests from the order in which the search finds the files.
    std::map<std::string, std::string> byPath;
    for (unsigned long long i = 1; i <= Number("Inventory", "Files"); ++i) {
      std::string section = "File " + std::to_string(i);
      byPath[Value(section, "Path")] = section;
    }
    return byPath;
  }

  // Last write time of a DOS path as the inventory writes it (UTC).
  std::string HostDate(const std::string& dos) const {
    struct stat st {};
    // EXPECT and not ASSERT, because ASSERT returns without a value and this method returns a
    // string.
    EXPECT_EQ(::stat(Host(dos).c_str(), &st), 0);
    std::tm tm{};
    ::gmtime_r(&st.st_mtime, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
  }

  void AddSoftware(const std::string& key, const std::map<std::string, std::string>& values) {
    win::RegKey entry;
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE,
                                  "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + key, 0, "", 0,
                                  win::KEY_ALL_ACCESS, nullptr, entry.put(), nullptr),
              win::ERROR_SUCCESS);
    for (const auto& [name, value] : values) ASSERT_EQ(win::RegSetString(entry.get(), name, value), win::ERROR_SUCCESS);
  }

  win::HMODULE m_module = nullptr;
  MakeInventoryFileProc m_make = nullptr;
};

// The system section of each family.
class InventoryFamilyTest : public InventoryTest, public ::testing::WithParamInterface<win::Family> {
 protected:
  void Configure(win::StationConfig& cfg) override {
    InventoryTest::Configure(cfg);
    cfg.family = GetParam();
  }
  bool IsNt() const { return GetParam() == win::Family::NT; }
};
INSTANTIATE_TEST_SUITE_P(Families, InventoryFamilyTest, ::testing::Values(win::Family::NT, win::Family::Win95),
                         testsupport::FamilyName);

TEST_P(InventoryFamilyTest, SystemAndDrivesAreTheStations) {
  ASSERT_EQ(Make("*.EXE"), 0);
  EXPECT_EQ(Value("Inventory", "Format"), "1");
  EXPECT_EQ(Value("Inventory", "ComputerName"), "WS42");
  EXPECT_EQ(Value("System", "Family"), IsNt() ? "Windows NT" : "Windows 95");
  win::OSVERSIONINFO version;
  ASSERT_TRUE(win::GetVersionEx(&version));
  // On the 95 family the high word of dwBuildNumber repeats the major and minor version, so the
  // build is the low word alone: 0x040003B6 & 0xFFFF is 0x3B6, or 950.
  const win::DWORD build = IsNt() ? version.dwBuildNumber : (version.dwBuildNumber & 0xFFFF);
  EXPECT_EQ(Value("System", "Version"), std::to_string(version.dwMajorVersion) + "." +
                                            std::to_string(version.dwMinorVersion) + "." + std::to_string(build));
  EXPECT_EQ(Value("System", "ComputerName"), "WS42");
  EXPECT_EQ(Value("System", "UserName"), "j.doe");
  EXPECT_EQ(Value("System", "WindowsDirectory"), "C:\\WINDOWS");
  EXPECT_EQ(Value("System", "SystemDirectory"), IsNt() ? "C:\\WINDOWS\\SYSTEM32" : "C:\\WINDOWS\\SYSTEM");
  EXPECT_EQ(Number("System", "Memory"),
            static_cast<unsigned long long>(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE));
  EXPECT_EQ(Number("System", "Processors"), static_cast<unsigned long long>(::sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_EQ(Value("System", "Drives"), "A:,C:,D:");
  EXPECT_EQ(Number("Inventory", "Drives"), 3u);

  struct Row {
    const char* section;
    const char* root;
    const char* type;
  } rows[] = {{"Drive A", "A:\\", "removable"}, {"Drive C", "C:\\", "fixed"}, {"Drive D", "D:\\", "fixed"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.section);
    EXPECT_EQ(Value(row.section, "Root"), row.root);
    EXPECT_EQ(Value(row.section, "Type"), row.type);
    std::uint64_t total = 0, free = 0;
    ASSERT_TRUE(win::GetDiskFreeSpaceEx(row.root, nullptr, &total, &free));
    EXPECT_EQ(Number(row.section, "Size"), total);
    // Other processes write to the host's disk meanwhile.
    EXPECT_NEAR(static_cast<double>(Number(row.section, "Free")), static_cast<double>(free), 256.0 * 1024 * 1024);
  }
}

TEST_F(InventoryTest, UninstallEntriesAreTheRegisteredSoftware) {
  AddSoftware("Editor", {{"DisplayName", "Text Editor"}, {"DisplayVersion", "2.1"}, {"Publisher", "Acme Ltd"}});
  AddSoftware("Viewer", {{"DisplayName", "Picture\tViewer"}, {"DisplayVersion", "1.0"}});
  ASSERT_EQ(Make(""), 0);
  ASSERT_EQ(Number("Inventory", "Software"), 2u);
  EXPECT_EQ(Value("Software 1", "Key"), "Editor");
  EXPECT_EQ(Value("Software 1", "Name"), "Text Editor");
  EXPECT_EQ(Value("Software 1", "Version"), "2.1");
  EXPECT_EQ(Value("Software 1", "Publisher"), "Acme Ltd");
  EXPECT_EQ(Value("Software 2", "Key"), "Viewer");
  EXPECT_EQ(Value("Software 2", "Name"), "Picture Viewer");  // a tab cannot stand in a profile value
  EXPECT_EQ(Value("Software 2", "Publisher"), "");
}

TEST_F(InventoryTest, EveryMatchingFileOnceWithSizeDateVersionAndDigest) {
  const std::string dll = PeFixture("new/SAMPLE.DLL");
  ASSERT_GT(dll.size(), 1000u);
  WriteText("C:\\APPS\\EDIT.EXE", "abc");
  // Two directories below APPS: *.COM names no directory, so the search has to go down the tree to
  // find this file.
  WriteText("C:\\APPS\\SUB\\DEEP\\RUN.COM", std::string(70000, 'x'));
  WriteText("C:\\APPS\\README.TXT", "not listed");
  WriteText("D:\\TOOLS\\tool.exe", "lower case name");
  WriteText("C:\\SYS\\SAMPLE.DLL", dll);
  // The same bytes as SAMPLE.DLL but outside C:\SYS. The pattern C:\SYS\*.DLL names its directory,
  // so this one must not appear.
  WriteText("C:\\OTHER\\SKIPPED.DLL", dll);
  WriteText("A:\\SETUP.EXE", "a removable disk is not searched");
  // EDIT.EXE matches two items and is listed once.
  ASSERT_EQ(Make(" *.EXE , *.COM,EDIT.*,C:\\SYS\\*.DLL"), 0);
  EXPECT_EQ(Value("Inventory", "Items"), "*.EXE , *.COM,EDIT.*,C:\\SYS\\*.DLL");
  EXPECT_EQ(Value("Inventory", "Refused"), "0");
  EXPECT_EQ(Value("Inventory", "Truncated"), "0");

  std::map<std::string, std::string> files = FileSections();
  struct Row {
    const char* path;
    std::string bytes;
    const char* version;
  } rows[] = {{"C:\\APPS\\EDIT.EXE", "abc", ""},
              {"C:\\APPS\\SUB\\DEEP\\RUN.COM", std::string(70000, 'x'), ""},
              {"D:\\TOOLS\\tool.exe", "lower case name", ""},
              {"C:\\SYS\\SAMPLE.DLL", dll, "4.0.2"}};
  ASSERT_EQ(files.size(), std::size(rows));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // Checked before files[row.path], since operator[] would add an empty section for a path that
    // is not there.
    ASSERT_EQ(files.count(row.path), 1u);
    const std::string& section = files[row.path];
    EXPECT_EQ(Number(section, "Size"), row.bytes.size());
    EXPECT_EQ(Value(section, "Date"), HostDate(row.path));
    EXPECT_EQ(Value(section, "Version"), row.version);
    EXPECT_EQ(Value(section, "SHA256"), Sha256(row.bytes));
    EXPECT_EQ(Value(section, "Error"), "<none>");
  }
  // A literal digest of "abc", so the result does not rest on the Sha256 helper alone.
  EXPECT_EQ(Value(files["C:\\APPS\\EDIT.EXE"], "SHA256"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(InventoryTest, BadPatternsAreRecordedAndTheRestListed) {
  WriteText("C:\\APPS\\EDIT.EXE", "abc");
  // In turn: a directory that does not exist, a wildcard in a directory name, a path without a
  // drive, a character not allowed in names, a drive the station lacks, a directory without a file
  // pattern, and a path that climbs above the root.
  const char* bad[] = {"C:\\NOPE\\*.EXE", "C:\\AP*\\*.EXE", "APPS\\*.EXE", "*.E|E", "Q:\\X\\*.EXE",
                       "C:\\APPS\\", "C:\\..\\..\\*.EXE"};
  std::string items = "*.EXE";
  for (const char* item : bad) items += std::string(",") + item;
  ASSERT_EQ(Make(items.c_str()), 0);
  EXPECT_EQ(Value("File 1", "Path"), "C:\\APPS\\EDIT.EXE");
  ASSERT_EQ(Number("Inventory", "Refused"), std::size(bad));
  // Refused sections count from 1 among the refused items, not by place in the list: *.EXE comes
  // first and is accepted, so bad[0] is still Refused 1.
  for (size_t i = 0; i < std::size(bad); ++i) {
    std::string section = "Refused " + std::to_string(i + 1);
    EXPECT_EQ(Value(section, "Item"), bad[i]);
    EXPECT_NE(Value(section, "Reason"), "") << bad[i];
  }
}

TEST_F(InventoryTest, FileHeldWithReadingDeniedIsListedWithItsError) {
  WriteText("C:\\APPS\\LOCKED.EXE", "held");
  WriteText("C:\\APPS\\OPEN.EXE", "free");
  // Share mode 0 makes other opens fail while this handle lives, so it has to stay open across
  // Make. The failure shows as error 32, the sharing violation.
  win::FileHandle held = win::CreateFile("C:\\APPS\\LOCKED.EXE", win::GENERIC_READ, 0, win::OPEN_EXISTING);
  ASSERT_TRUE(held);
  ASSERT_EQ(Make("C:\\APPS\\*.EXE"), 0);
  std::map<std::string, std::string> files = FileSections();
  ASSERT_EQ(files.size(), 2u);
  const std::string& locked = files["C:\\APPS\\LOCKED.EXE"];
  EXPECT_EQ(Number(locked, "Size"), 4u);
  EXPECT_EQ(Value(locked, "SHA256"), "");
  EXPECT_NE(Value(locked, "Error").find("error 32"), std::string::npos) << Value(locked, "Error");
  EXPECT_EQ(Value(files["C:\\APPS\\OPEN.EXE"], "SHA256"), Sha256("free"));
}

TEST_F(InventoryTest, EmptyItemListListsNoFiles) {
  WriteText("C:\\APPS\\EDIT.EXE", "abc");
  // The cast gives the three elements one type, const char*; with a bare nullptr the type of the
  // list could not be deduced. Blanks between commas are no items and are not refused either.
  for (const char* items : {"", " , ,", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(items ? items : "(null)");
    ASSERT_EQ(m_make(kTarget, items, nullptr), 0);
    EXPECT_EQ(Value("Inventory", "Files"), "0");
    EXPECT_EQ(Value("Inventory", "Refused"), "0");
    EXPECT_EQ(Value("File 1", "Path"), "<none>");
    EXPECT_EQ(Value("System", "ComputerName"), "WS42");
  }
}

TEST_F(InventoryTest, ExtendedFilesCarryTheirLines) {
  // Four lines: the empty third one counts, and so does the last one without a line break.
  WriteText("C:\\INV\\EXTRA.TXT", "cpu=486\r\nbios=1.2\r\n\r\nlast");
  // 71680 bytes without a line break: Line1 keeps 1024 characters and Cut is 1, while the digest
  // still covers the whole file.
  WriteText("C:\\INV\\BIG.TXT", std::string(70 * 1024, 'y'));
  ASSERT_EQ(Make("", "C:\\INV\\EXTRA.TXT, C:\\INV\\MISSING.TXT,C:\\INV\\*.TXT,C:\\INV,C:\\INV\\BIG.TXT"), 0);
  ASSERT_EQ(Number("Inventory", "Extended"), 5u);
  EXPECT_EQ(Value("Extended 1", "Path"), "C:\\INV\\EXTRA.TXT");
  EXPECT_EQ(Value("Extended 1", "SHA256"), Sha256("cpu=486\r\nbios=1.2\r\n\r\nlast"));
  EXPECT_EQ(Value("Extended 1", "Lines"), "4");
  EXPECT_EQ(Value("Extended 1", "Line1"), "cpu=486");
  EXPECT_EQ(Value("Extended 1", "Line3"), "");
  EXPECT_EQ(Value("Extended 1", "Line4"), "last");
  EXPECT_EQ(Value("Extended 1", "Cut"), "0");
  // A missing file, a wildcard and a directory. They keep their numbers in the list and count in
  // Extended, but carry an Error in place of Lines.
  for (const char* section : {"Extended 2", "Extended 3", "Extended 4"}) {
    EXPECT_NE(Value(section, "Error"), "<none>") << section;
    EXPECT_EQ(Value(section, "Lines"), "<none>") << section;
  }
  EXPECT_EQ(Value("Extended 5", "Lines"), "1");
  EXPECT_EQ(Value("Extended 5", "Cut"), "1");
  EXPECT_EQ(Value("Extended 5", "Line1").size(), 1024u);
  EXPECT_EQ(Value("Extended 5", "SHA256"), Sha256(std::string(70 * 1024, 'y')));
}

TEST_F(InventoryTest, FileIsReplacedWholeOrNotAtAll) {
  // Far longer than the new inventory, so text left over from writing into the old file would show
  // as '@'.
  WriteText(kTarget, std::string(100000, '@'));
  ASSERT_EQ(Make(""), 0);
  std::string text = ReadText(kTarget);
  EXPECT_EQ(text.find('@'), std::string::npos);
  EXPECT_EQ(text.rfind("[Inventory]\r\n", 0), 0u);

  // A missing directory is a write failure and is not created. A null or empty target, or a drive
  // the station lacks, is reported as no target.
  EXPECT_EQ(m_make("C:\\NOWHERE\\WSAGENT.INV", "", ""), kInventoryWriteFailed);
  EXPECT_FALSE(Exists("C:\\NOWHERE"));
  EXPECT_EQ(m_make(nullptr, "", ""), kInventoryNoTarget);
  EXPECT_EQ(m_make("", "", ""), kInventoryNoTarget);
  EXPECT_EQ(m_make("Q:\\WSAGENT.INV", "", ""), kInventoryNoTarget);
  // Nothing but the inventory is left in its directory.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(Host("C:\\DESKWARD"))) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"WSAGENT.INI", "WSAGENT.INV"}));
}

}  // namespace
