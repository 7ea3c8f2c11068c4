// Registry semantics: keys and values without case, the value types, sizes, deletion rules per
// family, enumeration order, the predefined views, handles and two writing processes.
#include "platform/registry.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/faults.h"
#include "platform/sysinfo.h"
#include "tests/support/family_test.h"

namespace {

using namespace win;

// String values are stored with their closing zero counted as data, so expected bytes are built
// with it: Sz("default value") is 14 bytes long, not 13.
std::string Sz(const std::string& s) { return s + std::string(1, '\0'); }

// Each TEST_P below runs once per family. Where the families differ, a test asks IsNt() and picks
// the expected result from that.
class RegistryTest : public testsupport::FamilyTest {
 protected:
  // Creates path under HKLM and hands back the open key.
  RegKey Create(const std::string& path, DWORD* disposition = nullptr) {
    RegKey key;
    // EXPECT and not ASSERT, because ASSERT needs a function returning void. After a failure the
    // caller still gets a key object and the test goes on, so the path is printed to show which
    // creation went wrong.
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, "", REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                             key.put(), disposition),
              ERROR_SUCCESS)
        << path;
    return key;
  }
};

DESKWARD_PER_FAMILY(RegistryTest);

TEST_P(RegistryTest, KeysAreFoundWithoutCaseAndKeepTheirSpelling) {
  DWORD disposition = 0;
  RegKey first = Create("SOFTWARE\\Vantorix\\Agent", &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  // The second creation spells the path differently and must open the key made above. The
  // disposition tells the two outcomes apart.
  RegKey again = Create("software\\VANTORIX\\agent", &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

  RegKey parent;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\vantorix", 0, KEY_READ, parent.put()), ERROR_SUCCESS);
  std::string name;
  // One sub-key exists although it was named twice, so index 0 answers and index 1 is past the
  // end. The name comes back as first written, "Agent", not as the later "agent".
  ASSERT_EQ(RegEnumKeyEx(parent.get(), 0, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, "Agent");
  EXPECT_EQ(RegEnumKeyEx(parent.get(), 1, &name), ERROR_NO_MORE_ITEMS);

  RegKey missing;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantorix\\Nothing", 0, KEY_READ, missing.put()),
            ERROR_FILE_NOT_FOUND);
  // A failed open leaves the holder empty, which lets the next call use it again.
  EXPECT_FALSE(missing);
  // A leading backslash makes the path malformed. That is a different error from a well-formed
  // path that leads nowhere.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "\\SOFTWARE", 0, KEY_READ, missing.put()), ERROR_BAD_PATHNAME);
}

TEST_P(RegistryTest, ValuesKeepTypeAndBytes) {
  // A value is written under name and read back under lookup, which differs in case wherever the
  // name has letters.
  struct Row {
    int n;
    std::string name, lookup;
    DWORD type;
    std::string data;
  };
  // The explicit lengths keep zeros inside the data. Without the 4, the Blob string would end at
  // its first byte and be empty. The List bytes are a, 0, b, c, 0, 0, hence 6. Count holds 0x1f
  // with its low byte first, which RegQueryDword reads back further down. Row 6 has the empty
  // name, which is the key's default value.
  const Row rows[] = {
      {1, "Path", "PATH", REG_SZ, Sz("C:\\AGENT")},
      {2, "Expand", "expand", REG_EXPAND_SZ, Sz("%SystemRoot%\\X")},
      {3, "Blob", "bLOB", REG_BINARY, std::string("\x00\x01\xff\x7f", 4)},
      {4, "Count", "count", REG_DWORD, std::string("\x1f\x00\x00\x00", 4)},
      {5, "List", "LIST", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
      {6, "", "", REG_SZ, Sz("default value")},
      {7, "Empty", "EMPTY", REG_BINARY, ""},
  };
  RegKey key = Create("SOFTWARE\\Values");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    ASSERT_EQ(RegSetValueEx(key.get(), row.name, 0, row.type, reinterpret_cast<const BYTE*>(row.data.data()),
                            static_cast<DWORD>(row.data.size())),
              ERROR_SUCCESS);
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(RegQueryValueEx(key.get(), row.lookup, &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, row.type);
    EXPECT_EQ(data, row.data);
  }
  // Setting through another spelling replaces the value and keeps the first spelling.
  ASSERT_EQ(RegSetString(key.get(), "PATH", "D:\\OTHER"), ERROR_SUCCESS);
  std::string name, data;
  DWORD type = 0;
  bool seen = false;
  // Comparing the folded name finds the value whichever spelling the key kept. The seen flag is
  // needed because a loop that met no such value would otherwise pass without checking anything.
  for (DWORD i = 0; RegEnumValue(key.get(), i, &name, &type, &data) == ERROR_SUCCESS; ++i) {
    if (FoldRegistryName(name) == "PATH") {
      seen = true;
      EXPECT_EQ(name, "Path");
      EXPECT_EQ(data, Sz("D:\\OTHER"));
    }
  }
  EXPECT_TRUE(seen);
  DWORD count = 0;
  EXPECT_EQ(RegQueryDword(key.get(), "count", &count), ERROR_SUCCESS);
  EXPECT_EQ(count, 0x1fu);
  // The typed helpers check the stored type: asking for a string where a REG_DWORD lies is
  // refused, not converted.
  EXPECT_EQ(RegQueryString(key.get(), "Count", &name), ERROR_INVALID_PARAMETER);
}

TEST_P(RegistryTest, QueryReportsSizeNeededAndMissingValues) {
  RegKey key = Create("SOFTWARE\\Sizes");
  ASSERT_EQ(RegSetString(key.get(), "Name", "12345"), ERROR_SUCCESS);  // 6 bytes with its zero
  // given is the buffer size passed in, sizeAfter the size the call must report back through the
  // same variable.
  struct Row {
    int n;
    bool withBuffer;
    DWORD given;
    LONG result;
    DWORD sizeAfter;
  };
  // The value needs 6 bytes. A size of 5 would hold the digits but not the zero, so it is too
  // small. A size of 0 means two things: without a buffer it is a question and succeeds, with a
  // buffer it is a buffer that is too small. Even with 64 bytes offered, the size comes back as 6.
  const Row rows[] = {
      {1, false, 0, ERROR_SUCCESS, 6},  // size only
      {2, true, 5, ERROR_MORE_DATA, 6},
      {3, true, 0, ERROR_MORE_DATA, 6},
      {4, true, 6, ERROR_SUCCESS, 6},
      {5, true, 64, ERROR_SUCCESS, 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    BYTE buffer[64];
    // The filler makes an untouched buffer recognisable: after ERROR_MORE_DATA the first byte must
    // still be 'x', so no part of the value was copied.
    std::memset(buffer, 'x', sizeof buffer);
    DWORD size = row.given, type = 0;
    EXPECT_EQ(RegQueryValueEx(key.get(), "name", nullptr, &type, row.withBuffer ? buffer : nullptr, &size), row.result);
    EXPECT_EQ(size, row.sizeAfter);
    // The type is reported even when the data did not fit.
    EXPECT_EQ(type, REG_SZ);
    if (row.result == ERROR_SUCCESS && row.withBuffer) {
      // Comparing 6 bytes takes in the zero that ends the literal.
      EXPECT_EQ(std::memcmp(buffer, "12345", 6), 0);
    }
    if (row.result == ERROR_MORE_DATA) {
      EXPECT_EQ(buffer[0], 'x');
    }
  }
  DWORD size = 64;
  BYTE buffer[64];
  EXPECT_EQ(RegQueryValueEx(key.get(), "Other", nullptr, nullptr, buffer, &size), ERROR_FILE_NOT_FOUND);
  // The default value was not set on this key, so the empty name is missing like any other name.
  EXPECT_EQ(RegQueryValueEx(key.get(), "", nullptr, nullptr, buffer, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValue(key.get(), "OTHER"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValue(key.get(), "NAME"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueEx(key.get(), "Name", nullptr, nullptr, buffer, &size), ERROR_FILE_NOT_FOUND);
}

TEST_P(RegistryTest, DeleteKeyFollowsTheFamily) {
  const bool nt = IsNt();
  // One call makes the three levels, including the two in between.
  Create("SOFTWARE\\Tree\\Branch\\Leaf");
  {
    RegKey branch = Create("SOFTWARE\\Tree\\Branch");
    ASSERT_EQ(RegSetString(branch.get(), "v", "1"), ERROR_SUCCESS);
  }
  // NT refuses a key that has sub-keys; the 95 family removes the whole tree.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "software\\tree"), nt ? ERROR_ACCESS_DENIED : ERROR_SUCCESS);
  RegKey probe;
  // The refused delete on NT must leave the tree whole, down to its leaf. On the 95 family the
  // leaf has gone with the top key.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\Branch\\Leaf", 0, KEY_READ, probe.put()),
            nt ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  // NT needs the tree taken down from the leaf upwards, since a key can go only once it has no
  // sub-keys. After this block both families stand at the same point, with no Tree key left.
  if (nt) {
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\Branch\\Leaf"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\Branch"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree"), ERROR_SUCCESS);
  }
  // A recreated key starts empty: the values of the deleted one went with it.
  RegKey fresh = Create("SOFTWARE\\Tree\\Branch");
  std::string value;
  EXPECT_EQ(RegQueryString(fresh.get(), "v", &value), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\NoSuchKey"), ERROR_FILE_NOT_FOUND);
  // An empty path means the predefined key itself, which neither family lets go.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
}

TEST_P(RegistryTest, EnumerationIsSortedByFoldedName) {
  RegKey key = Create("SOFTWARE\\Order");
  // The names go in unsorted and in mixed case, both as sub-keys and as values, so that one
  // expected list serves both enumerations.
  for (const char* name : {"beta", "Alpha", "GAMMA", "_under", "delta"}) {
    RegKey sub = Create(std::string("SOFTWARE\\Order\\") + name);
    ASSERT_EQ(RegSetDword(key.get(), name, 1), ERROR_SUCCESS);
  }
  // The order shows that names are folded to upper case. The underscore (0x5F) lies after 'Z'
  // (0x5A), so "_under" comes last. Folding to lower case would put it first, because 'a' is 0x61.
  const std::vector<std::string> expected = {"Alpha", "beta", "delta", "GAMMA", "_under"};
  std::vector<std::string> keys, values;
  std::string name;
  for (DWORD i = 0; RegEnumKeyEx(key.get(), i, &name) == ERROR_SUCCESS; ++i) keys.push_back(name);
  for (DWORD i = 0; RegEnumValue(key.get(), i, &name, nullptr, nullptr) == ERROR_SUCCESS; ++i) values.push_back(name);
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(values, expected);
  EXPECT_EQ(RegEnumValue(key.get(), 5, &name, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  DWORD subKeys = 0, longestKey = 0, nValues = 0, longestName = 0, longestData = 0;
  // Name lengths leave out the closing zero: "_under" counts 6. The longest data is 4 because each
  // value is a DWORD.
  ASSERT_EQ(RegQueryInfoKey(key.get(), &subKeys, &longestKey, &nValues, &longestName, &longestData), ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 5u);
  EXPECT_EQ(longestKey, 6u);
  EXPECT_EQ(nValues, 5u);
  EXPECT_EQ(longestName, 6u);
  EXPECT_EQ(longestData, 4u);
}

TEST_P(RegistryTest, ClassesRootIsAViewOfMachineClasses) {
  RegKey progId;
  // The key is written through the classes view and read back through the machine path in another
  // case, so both routes must end at the same stored key.
  ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, "SystemEditor.NAS_Batch\\CLSID", progId.put()), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(progId.get(), "", "{11111111-2222-3333-4444-555555555555}"), ERROR_SUCCESS);
  RegKey viaMachine;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Classes\\systemeditor.nas_batch\\clsid", 0, KEY_READ,
                         viaMachine.put()),
            ERROR_SUCCESS);
  std::string clsid;
  EXPECT_EQ(RegQueryString(viaMachine.get(), "", &clsid), ERROR_SUCCESS);
  EXPECT_EQ(clsid, "{11111111-2222-3333-4444-555555555555}");
}

TEST_P(RegistryTest, CurrentUserFollowsTheThreadAccount) {
  const bool nt = IsNt();
  RegKey mine;
  ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Software\\Mine", mine.put()), ERROR_SUCCESS);
  // The hive below HKEY_USERS is named by the account's SID on NT and by the plain user name on
  // the 95 family.
  const std::string hive = nt ? AccountSid("j.smith") : "j.smith";
  // rfind with position 0 can match only at the start, so a result of 0 means the name begins with
  // that prefix.
  EXPECT_EQ(hive.rfind(nt ? "S-1-5-21-" : "j.smith", 0), 0u);
  RegKey viaUsers;
  EXPECT_EQ(RegOpenKeyEx(HKEY_USERS, hive + "\\Software\\Mine", 0, KEY_READ, viaUsers.put()), ERROR_SUCCESS);

  // HKEY_CURRENT_USER is resolved when a key is opened. After the switch the same path leads into
  // another account's hive, where the key was never made.
  SetThreadAccount("Administrator");
  RegKey other;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Mine", 0, KEY_READ, other.put()), ERROR_FILE_NOT_FOUND);
  RevertThreadAccount();
  // With the account reverted, the same open finds the first user's key again.
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Mine", 0, KEY_READ, other.put()), ERROR_SUCCESS);
}

TEST_P(RegistryTest, HandlesOfDeletedOrClosedKeysFail) {
  RegKey key = Create("SOFTWARE\\Gone");
  // The deletion succeeds although key is still open. The handle itself stays known, which is why
  // later calls answer ERROR_KEY_DELETED and not ERROR_INVALID_HANDLE.
  ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone"), ERROR_SUCCESS);
  EXPECT_EQ(RegSetString(key.get(), "x", "y"), ERROR_KEY_DELETED);
  std::string name;
  EXPECT_EQ(RegEnumKeyEx(key.get(), 0, &name), ERROR_KEY_DELETED);
  // The same path made again is a new key: the old handle does not reach it.
  RegKey again = Create("SOFTWARE\\Gone");
  EXPECT_EQ(RegSetString(key.get(), "x", "y"), ERROR_KEY_DELETED);

  // The raw handle is taken out of its holder so that the test can close it by hand, twice.
  HKEY raw = again.release();
  EXPECT_EQ(RegCloseKey(raw), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(raw), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegSetString(raw, "x", "y"), ERROR_INVALID_HANDLE);
  // A predefined key can be passed to RegCloseKey like an opened one, and the call reports
  // success.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_P(RegistryTest, AccessOfTheHandleIsCheckedOnNt) {
  const bool nt = IsNt();
  Create("SOFTWARE\\Guarded");
  RegKey readOnly;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Guarded", 0, KEY_READ, readOnly.put()), ERROR_SUCCESS);
  // NT checks the write against the access the handle was opened with. The 95 family lets the same
  // read-only handle write.
  EXPECT_EQ(RegSetString(readOnly.get(), "x", "y"), nt ? ERROR_ACCESS_DENIED : ERROR_SUCCESS);
  RegKey sub;
  EXPECT_EQ(RegCreateKeyEx(readOnly.get(), "Sub", 0, "", 0, KEY_ALL_ACCESS, nullptr, sub.put(), nullptr),
            nt ? ERROR_ACCESS_DENIED : ERROR_SUCCESS);
  RegKey probe;
  // A refused creation must not leave the key behind, so the path is tried again through a
  // separate open.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Guarded\\Sub", 0, KEY_READ, probe.put()),
            nt ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS);
}

TEST_P(RegistryTest, InjectedFaultLeavesNothingWritten) {
  RegKey key = Create("SOFTWARE\\Faulty");
  // The fault is tied to the function name and to a pattern for the key path. RegSetString meets
  // it because it goes through RegSetValueEx, while the query after it is not affected. The two
  // patterns in this test spell "Faulty" in different case and both have to match.
  faults::FailNext("RegSetValueEx", "HKEY_LOCAL_MACHINE\\SOFTWARE\\FAULTY*", ERROR_DISK_FULL);
  EXPECT_EQ(RegSetString(key.get(), "x", "y"), ERROR_DISK_FULL);
  std::string value;
  EXPECT_EQ(RegQueryString(key.get(), "x", &value), ERROR_FILE_NOT_FOUND);
  faults::FailNext("RegCreateKeyEx", "*\\Faulty\\New", ERROR_CANTWRITE);
  RegKey child;
  EXPECT_EQ(RegCreateKey(key.get(), "New", child.put()), ERROR_CANTWRITE);
  // The fault must strike before the key is made, so a plain open finds nothing.
  EXPECT_EQ(RegOpenKeyEx(key.get(), "New", 0, KEY_READ, child.put()), ERROR_FILE_NOT_FOUND);
}

// Two processes write to one key at the same time; every write of both must land.
TEST_P(RegistryTest, TwoProcessesWritingBothSucceed) {
  // The parent key is there before the fork, so the result does not depend on which child gets to
  // it first.
  Create("SOFTWARE\\Shared");
  constexpr int kWrites = 150;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      // The child counts its failures, because a test failure recorded in a forked copy would not
      // reach the parent. The exit status carries the result, and _exit leaves without running the
      // fixture's teardown a second time.
      int failures = 0;
      for (int i = 0; i < kWrites; ++i) {
        RegKey key;
        std::string name = std::to_string(i);
        // The prefix keeps the children apart: p0_0 to p0_149 and p1_0 to p1_149. No two writes
        // share a name, so a lost one shows up as a missing sub-key.
        name.insert(0, c == 0 ? "p0_" : "p1_");
        if (RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared\\" + name, key.put()) != ERROR_SUCCESS ||
            RegSetDword(key.get(), "n", static_cast<DWORD>(i)) != ERROR_SUCCESS) {
          ++failures;
        }
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal fails here as well, because WIFEXITED is then false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  RegKey shared;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, KEY_READ, shared.put()), ERROR_SUCCESS);
  DWORD subKeys = 0;
  ASSERT_EQ(RegQueryInfoKey(shared.get(), &subKeys, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // 2 * 150 = 300 sub-keys. A lower count means that one process overwrote the work of the other.
  EXPECT_EQ(subKeys, 2u * kWrites);
  RegKey last;
  // The count proves the keys but not their values, so the last key of the second child, p1_149,
  // is read back and must hold 149.
  ASSERT_EQ(RegOpenKeyEx(shared.get(), "p1_" + std::to_string(kWrites - 1), 0, KEY_READ, last.put()), ERROR_SUCCESS);
  DWORD n = 0;
  EXPECT_EQ(RegQueryDword(last.get(), "n", &n), ERROR_SUCCESS);
  EXPECT_EQ(n, static_cast<DWORD>(kWrites - 1));
}

}  // namespace
