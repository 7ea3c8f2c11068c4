// LoadLibrary's search order, exports, and the failures the agent reports.
#include "platform/module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/faults.h"
#include "tests/support/station_test.h"

namespace {

// Checks where LoadLibrary finds a module and which host file the handle then stands for: through
// DESKWARD_MODULE_PATH, through the station's system and Windows directories, or by a full DOS
// path. The fixture clears the variable before and after each test, because the environment
// belongs to the whole process and would leak into the next one. Tests that need it set it
// themselves and give each loaded handle back.
const std::string kRealDir = DESKWARD_MODULE_DIR;
const std::string kWithoutExportsDir = std::string(DESKWARD_TEST_MODULE_DIR) + "/without_exports";

class ModuleTest : public testsupport::StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    ::unsetenv("DESKWARD_MODULE_PATH");
  }
  void TearDown() override {
    ::unsetenv("DESKWARD_MODULE_PATH");
    StationTest::TearDown();
  }
  // Puts a copy of the small test module at a DOS path of the station.
  void PlaceModule(const std::string& dosPath) {
    // copy_file makes no parent directories and fails if the target exists, so a path can be
    // placed once per test.
    std::filesystem::create_directories(std::filesystem::path(Host(dosPath)).parent_path());
    std::filesystem::copy_file(kWithoutExportsDir + "/PAKLIB32.DLL", Host(dosPath));
  }
};

TEST_F(ModuleTest, ModulePathComesFirstAndNamesMatchWithoutCase) {
  ::setenv("DESKWARD_MODULE_PATH", (kWithoutExportsDir + ":" + kRealDir).c_str(), 1);
  // Both directories hold a PAKLIB32.DLL; the missing ExpandArchive shows that the earlier one was
  // taken.
  win::HMODULE first = win::LoadLibrary("paklib32.dll");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(win::ModuleHostPath(first), kWithoutExportsDir + "/PAKLIB32.DLL");
  EXPECT_EQ(win::GetProcAddress(first, "ExpandArchive"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_PROC_NOT_FOUND);
  EXPECT_NE(win::GetProcAddress(first, "PaklibPlaceholder"), nullptr);

  ::setenv("DESKWARD_MODULE_PATH", (std::string("/nonexistent:") + kRealDir).c_str(), 1);
  // The variable is read again for this load and a missing directory is skipped. The module still
  // held under the same name is not returned in its place.
  win::HMODULE real = win::LoadLibrary("PAKLIB32.DLL");
  ASSERT_NE(real, nullptr);
  EXPECT_NE(win::GetProcAddress(real, "ExpandArchive"), nullptr);
  EXPECT_NE(win::GetProcAddress(real, "CompressFile"), nullptr);
  EXPECT_NE(win::GetProcAddress(real, "ExpandFile"), nullptr);
  // Symbols of the platform copy inside the module stay private to it.
  EXPECT_EQ(win::GetProcAddress(real, "_ZN3win11ResolvePathERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPNS_12ResolvedPathE"), nullptr);
  // The same file gives the same handle, but each load is counted, hence two FreeLibrary calls for
  // it.
  EXPECT_EQ(win::LoadLibrary("PAKLIB32.DLL"), real);
  EXPECT_TRUE(win::FreeLibrary(real));
  EXPECT_TRUE(win::FreeLibrary(real));
  EXPECT_TRUE(win::FreeLibrary(first));
}

TEST_F(ModuleTest, StationSystemThenWindowsDirectory) {
  PlaceModule("C:\\WINDOWS\\TESTMOD.DLL");
  win::HMODULE fromWindows = win::LoadLibrary("TESTMOD.DLL");
  ASSERT_NE(fromWindows, nullptr);
  EXPECT_EQ(win::ModuleHostPath(fromWindows), Host("C:\\WINDOWS\\TESTMOD.DLL"));
  // The system directory now wins, although the copy from the Windows directory is still loaded.
  PlaceModule("C:\\WINDOWS\\SYSTEM32\\TESTMOD.DLL");
  win::HMODULE fromSystem = win::LoadLibrary("testmod.dll");
  ASSERT_NE(fromSystem, nullptr);
  EXPECT_EQ(win::ModuleHostPath(fromSystem), Host("C:\\WINDOWS\\SYSTEM32\\TESTMOD.DLL"));
  win::HMODULE byPath = win::LoadLibrary("c:\\windows\\testmod.dll");
  EXPECT_EQ(byPath, fromWindows);
  win::FreeLibrary(byPath);
  win::FreeLibrary(fromSystem);
  win::FreeLibrary(fromWindows);
}

TEST_F(ModuleTest, FailuresSetTheLastError) {
  struct Row {
    int n;
    std::string name;
    win::DWORD error;
  } rows[] = {{1, "NOSUCH32.DLL", win::ERROR_MOD_NOT_FOUND},
              {2, "C:\\NOSUCH\\X.DLL", win::ERROR_MOD_NOT_FOUND},
              {3, "C:\\NOTAMOD.DLL", win::ERROR_MOD_NOT_FOUND},
              {4, "C:\\..\\..\\..\\lib\\x86_64-linux-gnu\\libc.so.6", win::ERROR_MOD_NOT_FOUND}};
  WriteText("C:\\NOTAMOD.DLL", "MZ but not a module");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // Cleared so that the error seen below comes from this row's load.
    win::SetLastError(0);
    EXPECT_EQ(win::LoadLibrary(row.name), nullptr);
    EXPECT_EQ(win::GetLastError(), row.error);
  }
  EXPECT_EQ(win::GetProcAddress(nullptr, "ExpandArchive"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  EXPECT_FALSE(win::FreeLibrary(nullptr));

  ::setenv("DESKWARD_MODULE_PATH", kRealDir.c_str(), 1);
  // The injected failure is used up by one call: the next load of the same name succeeds.
  win::faults::FailNext("LoadLibrary", "PAKLIB32.DLL", win::ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(win::LoadLibrary("PAKLIB32.DLL"), nullptr);
  win::HMODULE again = win::LoadLibrary("PAKLIB32.DLL");
  EXPECT_NE(again, nullptr);
  win::FreeLibrary(again);
}

TEST_F(ModuleTest, ErrorModeIsKeptForTheCaller) {
  unsigned before = win::SetErrorMode(win::SEM_FAILCRITICALERRORS);
  // SetErrorMode returns the previous mode, so this call both restores it and proves that the
  // first value was kept.
  EXPECT_EQ(win::SetErrorMode(before), win::SEM_FAILCRITICALERRORS);
}

}  // namespace
