// REGEDIT4 import and export: every value form, deletions, the round trip, bad input that
// changes nothing, and the station's default keys.
#include "platform/regedit.h"

#include "platform/faults.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "tests/support/family_test.h"

namespace {

using namespace win;

// Feeds REGEDIT4 text to the importer and checks the result through the ordinary registry calls,
// or exports it and compares text. Import is treated as all or nothing: a bad line or a failure
// while applying must leave no trace, which the tests check through a key that an earlier, valid
// section of the same text would have made. The last test runs station setup again and compares
// exports from before and after. Where the families differ, IsNt() picks the expected result.
class RegeditTest : public testsupport::FamilyTest {
 protected:
  std::string Export(const std::string& path) {
    std::string text, err;
    // A failure is only recorded, since ASSERT macros need a function returning void; the caller
    // then compares whatever text came back.
    EXPECT_TRUE(RegExportText(path, &text, &err)) << err;
    return text;
  }
  bool KeyExists(HKEY root, const std::string& path) {
    RegKey key;
    // A key that exists but cannot be opened for reading counts as missing here.
    return RegOpenKeyEx(root, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
  }
};

// TEST_P bodies need an instantiation to run at all.
DESKWARD_PER_FAMILY(RegeditTest);

const char* const kSample =
    "REGEDIT4\r\n"
    "\r\n"
    "; an editor registers itself\r\n"
    "[HKEY_CLASSES_ROOT\\SystemEditor.NAS_Batch\\CLSID]\r\n"
    "@=\"{0A1B2C3D-0000-1111-2222-333344445555}\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantorix\\Agent]\r\n"
    "\"Path\"=\"C:\\\\AGENT\\\\\"\r\n"
    "\"Quote\"=\"say \\\"hi\\\"\"\r\n"
    "\"Count\"=dword:0000001f\r\n"
    "\"Blob\"=hex:00,01,ff,\\\r\n"
    "  7f\r\n"
    "\"Expand\"=hex(2):25,77,69,6e,64,69,72,25,00\r\n"
    "\"List\"=hex(7):61,00,62,63,00,00\r\n"
    "\"Empty\"=hex:\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantorix\\Agent\\Sub]\n"
    "\"Unix line end\"=\"yes\"\n";

TEST_P(RegeditTest, ImportsEveryValueForm) {
  std::string err;
  ASSERT_TRUE(RegImportText(kSample, &err)) << err;
  // data is the raw stored value, closing zero included: the 38 characters of the braced id make
  // 39 bytes. Lengths are given because the data holds zeros. Row 2 finds the HKEY_CLASSES_ROOT
  // key again under SOFTWARE\Classes, and in other case. Row 5 expects the dword with its lowest
  // byte first.
  struct Row {
    int n;
    HKEY root;
    std::string key, name;
    DWORD type;
    std::string data;
  };
  const Row rows[] = {
      {1, HKEY_CLASSES_ROOT, "SystemEditor.NAS_Batch\\CLSID", "", REG_SZ,
       std::string("{0A1B2C3D-0000-1111-2222-333344445555}\0", 39)},
      {2, HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\systemeditor.nas_batch\\clsid", "", REG_SZ,
       std::string("{0A1B2C3D-0000-1111-2222-333344445555}\0", 39)},
      {3, HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantorix\\Agent", "path", REG_SZ, std::string("C:\\AGENT\\\0", 10)},
      {4, HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantorix\\Agent", "Quote", REG_SZ, std::string("say \"hi\"\0", 9)},
      {5, HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantorix\\Agent", "Count", REG_DWORD, std::string("\x1f\0\0\0", 4)},
      {6, HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantorix\\Agent", "Blob", REG_BINARY, std::string("\x00\x01\xff\x7f", 4)},
      {7, HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantorix\\Agent", "Expand", REG_EXPAND_SZ, std::string("%windir%\0", 9)},
      {8, HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantorix\\Agent", "List", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
      {9, HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantorix\\Agent", "Empty", REG_BINARY, ""},
      {10, HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantorix\\Agent\\Sub", "Unix Line End", REG_SZ, std::string("yes\0", 4)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    RegKey key;
    ASSERT_EQ(RegOpenKeyEx(row.root, row.key, 0, KEY_READ, key.put()), ERROR_SUCCESS);
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(RegQueryValueEx(key.get(), row.name, &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, row.type);
    EXPECT_EQ(data, row.data);
  }
}

TEST_P(RegeditTest, ExportImportsBackToTheSameTree) {
  std::string err;
  ASSERT_TRUE(RegImportText(kSample, &err)) << err;
  RegKey agent;
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantorix\\Agent", agent.put()), ERROR_SUCCESS);
  // Values a quoted string cannot carry exactly, and data long enough to wrap.
  ASSERT_EQ(RegSetValueEx(agent.get(), "NoZero", REG_SZ, "abc"), ERROR_SUCCESS);
  // A line break in the data would split a quoted line of the file, so it cannot go out as it
  // stands.
  ASSERT_EQ(RegSetValueEx(agent.get(), "Lines", REG_SZ, std::string("a\r\nb\0", 5)), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(agent.get(), "Long", REG_BINARY, std::string(100, '\x5a')), ERROR_SUCCESS);
  // Two bytes are too short for a dword, so this value tests that type and length both survive.
  ASSERT_EQ(RegSetValueEx(agent.get(), "Odd", REG_DWORD, "12"), ERROR_SUCCESS);

  std::string first = Export("hklm\\software\\vantorix");
  EXPECT_NE(first.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantorix\\Agent]\r\n"), std::string::npos) << first;
  EXPECT_NE(first.find("\"Count\"=dword:0000001f\r\n"), std::string::npos);
  EXPECT_NE(first.find("\"Path\"=\"C:\\\\AGENT\\\\\"\r\n"), std::string::npos);
  // Quoted text is read back with a closing zero, so a string without one goes out as hex with
  // type 1 to keep its three bytes.
  EXPECT_NE(first.find("\"NoZero\"=hex(1):61,62,63\r\n"), std::string::npos);
  // The 100 bytes are wrapped: a comma and a backslash end a line and the next starts with two
  // blanks.
  EXPECT_NE(first.find(",\\\r\n  5a"), std::string::npos);

  // The subkey goes first, because on NT RegDeleteKey refuses a key that still has subkeys.
  ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantorix\\Agent\\Sub"), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantorix\\Agent"), ERROR_SUCCESS);
  ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantorix\\Agent"));
  ASSERT_TRUE(RegImportText(first, &err)) << err;
  // Equal text means that names, types and data came back; the path is in other case than in the
  // first export, which must make no difference.
  EXPECT_EQ(Export("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantorix"), first);
}

TEST_P(RegeditTest, DeletesKeysAndValues) {
  std::string err;
  ASSERT_TRUE(RegImportText(kSample, &err)) << err;
  // A minus before the path removes a key and what is below it, and =- removes a value. Deleting a
  // key or value that is not there is no error, so the import as a whole succeeds.
  ASSERT_TRUE(RegImportText("REGEDIT4\n"
                            "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantorix\\Agent]\n"
                            "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Never\\There]\n"
                            "[HKEY_CLASSES_ROOT\\SystemEditor.NAS_Batch\\CLSID]\n"
                            "@=-\n"
                            "\"not there\"=-\n",
                            &err))
      << err;
  // The tree goes on both families, as regedit does it.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantorix\\Agent"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantorix"));
  RegKey clsid;
  ASSERT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, "SystemEditor.NAS_Batch\\CLSID", clsid.put()), ERROR_SUCCESS);
  std::string value;
  // The default value is gone while its key, opened above, remains.
  EXPECT_EQ(RegQueryString(clsid.get(), "", &value), ERROR_FILE_NOT_FOUND);
}

TEST_P(RegeditTest, BadInputNamesTheLineAndChangesNothing) {
  struct Row {
    int n;
    std::string text;
    std::string error;
  };
  const std::string good = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Half]\n\"a\"=\"1\"\n";
  const Row rows[] = {
      {1, "", "line 1: the file does not start with REGEDIT4"},
      {2, "REGEDIT5\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Half]\n", "line 1: the file does not start with REGEDIT4"},
      {3, good + "[HKEY_NOWHERE\\X]\n", "line 4: unknown root key 'HKEY_NOWHERE'"},
      {4, good + "\"b\"=dword:xyz\n", "line 4: bad value data 'dword:xyz'"},
      {5, good + "\"b\"=dword:123456789\n", "line 4: bad value data"},
      {6, good + "\"b\"=hex:01,2g\n", "line 4: bad value data"},
      {7, good + "\"b\"=hex:01,\n", "line 4: bad value data"},
      {8, good + "\"b\"=hex:01,\\\n  02,\\\n  zz\n", "line 4: bad value data"},
      {9, good + "\"b\"=\"unterminated\n", "line 4: bad value data"},
      {10, good + "\"b\"=\"x\" trailing\n", "line 4: bad value data"},
      {11, good + "\"b=\"x\"\n", "line 4: '=' expected"},
      {12, good + "\"unterminated\n", "line 4: value name without closing quote"},
      {13, good + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X\n", "line 4: section header without ']'"},
      {14, good + "[-HKEY_LOCAL_MACHINE]\n", "line 4: a root key cannot be deleted"},
      {15, good + "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Half]\n\"c\"=\"3\"\n", "line 5: value in a section"},
      {16, "REGEDIT4\n\"a\"=\"1\"\n", "line 2: value outside a key section"},
      {17, good + "junk\n", "line 4: neither a key section nor a value"},
      {18, good + "\"b\"=hex(zz):00\n", "line 4: bad value data"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    std::string err;
    EXPECT_FALSE(RegImportText(row.text, &err));
    // rfind with position 0 can match only at the start, so this is a prefix test: the expected
    // text may leave out the tail of the message.
    EXPECT_EQ(err.rfind(row.error, 0), 0u) << err;
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Half"));
  }
  std::string err;
  // The good lines alone do import, so the failures above come from what was added to them.
  EXPECT_TRUE(RegImportText(good, &err)) << err;
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Half"));
}

TEST_P(RegeditTest, FailureWhileApplyingRollsBackTheWholeFile) {
  // The text itself is valid; the failure comes at the key Second, so the First section before it
  // has to be undone.
  faults::FailNext("RegImport", "*\\Second", ERROR_CANTWRITE);
  std::string err;
  EXPECT_FALSE(RegImportText("REGEDIT4\n[HKLM\\SOFTWARE\\First]\n\"a\"=\"1\"\n[HKLM\\SOFTWARE\\Second]\n", &err));
  // 1013 is the value of ERROR_CANTWRITE, the code armed above.
  EXPECT_EQ(err, "registry: error 1013");
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\First"));
}

TEST_P(RegeditTest, ExportOfAMissingKeyFails) {
  std::string text, err;
  EXPECT_FALSE(RegExportText("HKEY_LOCAL_MACHINE\\SOFTWARE\\Nothing", &text, &err));
  EXPECT_EQ(err, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Nothing: key not found");
  // An unknown root gets a message of its own, apart from that for a missing key.
  EXPECT_FALSE(RegExportText("HKEY_NOWHERE\\X", &text, &err));
  EXPECT_EQ(err, "HKEY_NOWHERE\\X: not a registry key path");
}

TEST_P(RegeditTest, InitStationWritesTheDefaultsOnce) {
  // Whole trees are compared, so a value that a second setup changed or added would show.
  const std::string before = Export("HKEY_LOCAL_MACHINE") + Export("HKEY_USERS");
  std::string err;
  ASSERT_TRUE(InitStation(m_root, *Station(), &err)) << err;
  EXPECT_EQ(Export("HKEY_LOCAL_MACHINE") + Export("HKEY_USERS"), before);

  RegKey winlogon;
  LONG rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", 0,
                         KEY_READ, winlogon.put());
  // The Winlogon key belongs to the NT family; its absence on the other one is checked as well.
  EXPECT_EQ(rc, IsNt() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  std::string shell;
  if (IsNt()) {
    EXPECT_EQ(RegQueryString(winlogon.get(), "Shell", &shell), ERROR_SUCCESS);
    EXPECT_EQ(shell, "Explorer.exe");
    RegKey profile;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE,
                           "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + AccountSid("j.smith"),
                           0, KEY_READ, profile.put()),
              ERROR_SUCCESS);
    DWORD type = 0;
    std::string path;
    EXPECT_EQ(RegQueryValueEx(profile.get(), "ProfileImagePath", &type, &path), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_EXPAND_SZ);
    // The path is stored unexpanded, hence REG_EXPAND_SZ, and read raw: 12 + 9 + 8 characters and
    // the closing zero make 30.
    EXPECT_EQ(path, std::string("%SystemRoot%\\Profiles\\j.smith\0", 30));
  }
  RegKey folders;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                         0, KEY_READ, folders.put()),
            ERROR_SUCCESS);
  for (const char* name : {"Desktop", "Programs", "Start Menu", "Startup", "Personal"}) {
    SCOPED_TRACE(name);
    std::string dir;
    ASSERT_EQ(RegQueryString(folders.get(), name, &dir), ERROR_SUCCESS);
    // The registry entry alone is not enough; the folder it names has to exist too.
    EXPECT_TRUE(Exists(dir)) << dir;
  }
  std::string startup;
  ASSERT_EQ(RegQueryString(folders.get(), "Startup", &startup), ERROR_SUCCESS);
  // NT keeps this folder per account below Profiles, the 95 family directly below the Windows
  // directory.
  EXPECT_EQ(startup, IsNt() ? "C:\\WINDOWS\\Profiles\\j.smith\\Start Menu\\Programs\\Startup"
                            : "C:\\WINDOWS\\Start Menu\\Programs\\Startup");
  // The text is compared exactly, so a second setup that wrote the section or its keys twice would
  // be seen.
  EXPECT_EQ(ReadText("C:\\WINDOWS\\WIN.INI"), "[windows]\r\nload=\r\nrun=\r\n");
  EXPECT_TRUE(Exists("C:\\WINDOWS\\SYSTEM.INI"));
  EXPECT_TRUE(Exists(GetSystemDirectory()));
}

}  // namespace
