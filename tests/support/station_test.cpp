// The StationTest fixture.
#include "tests/support/station_test.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/faults.h"
#include "platform/path.h"

namespace testsupport {

// Makes and removes the throwaway stations that tests and other programs run on. A station is a
// fresh temporary directory whose drive C lies in drives/C below it. MakeStation hands the root to
// its caller, while the fixture keeps it in m_root from SetUp to TearDown. The file helpers turn
// DOS paths into host paths through Host, so they are for use once SetUp has run.
std::string MakeTempDir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp writes the chosen name over the six X's in place, so it needs a writable buffer.
  char* made = ::mkdtemp(tmpl.data());
  return made ? std::string(made) : std::string();
}

void RemoveTree(const std::string& hostPath) {
  std::error_code ec;
  // Read-only files and directories must not keep a test's station alive.
  for (auto it = std::filesystem::recursive_directory_iterator(hostPath, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The rights are added before increment steps into the entry, so a locked directory can be
    // read when the walk descends.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(hostPath, ec);
}

std::string BinaryDir() { return DESKWARD_BINARY_DIR; }

std::string MakeStation(const std::string& prefix, std::string* err) {
  std::string root = MakeTempDir(prefix);
  if (root.empty()) {
    *err = "no temporary directory";
    return {};
  }
  win::StationConfig cfg;
  cfg.root = root;
  cfg.drives['C'] = win::StationDrive{'C', win::DriveType::Fixed, root + "/drives/C", "SYSTEM"};
  if (!win::InitStation(root, cfg, err)) {
    // The caller gets only an empty root and could not find the half-made directory.
    RemoveTree(root);
    return {};
  }
  return root;
}

void StationTest::SetUp() {
  m_root = MakeTempDir("station");
  ASSERT_FALSE(m_root.empty());
  win::StationConfig cfg;
  cfg.root = m_root;
  cfg.computerName = "WS17";
  cfg.userName = "j.smith";
  cfg.drives['C'] = win::StationDrive{'C', win::DriveType::Fixed, m_root + "/drives/C", "SYSTEM"};
  Configure(cfg);
  std::string err;
  ASSERT_TRUE(win::InitStation(m_root, cfg, &err)) << err;
  win::SetCurrentDirectoryDos("C:\\");
}

void StationTest::TearDown() {
  // Done before the branch, so failed tests leave no faults set either.
  win::faults::Clear();
  if (!HasFailure()) {
    RemoveTree(m_root);
    return;
  }
  // The failed test's station stays, so its files, log and registry can be looked at.
  std::fprintf(stderr, "station kept for inspection: %s\n", m_root.c_str());
}

std::string StationTest::Host(const std::string& dosPath) const {
  std::string host;
  // ASSERT_TRUE cannot be used here, as it returns without a value.
  EXPECT_TRUE(win::ToHostPath(dosPath, &host)) << dosPath;
  return host;
}

void StationTest::WriteText(const std::string& dosPath, const std::string& bytes) const {
  std::string host = Host(dosPath);
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << host;
}

std::string StationTest::ReadText(const std::string& dosPath) const {
  std::ifstream in(Host(dosPath), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool StationTest::Exists(const std::string& dosPath) const {
  // True for a directory too.
  struct stat st;
  return ::stat(Host(dosPath).c_str(), &st) == 0;
}

}  // namespace testsupport
