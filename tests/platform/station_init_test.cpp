// `station init` repairs what an init killed while it wrote left behind, and keeps what is whole.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/file.h"
#include "platform/profile.h"
#include "platform/station.h"
#include "tests/support/station_test.h"

namespace {

class StationInitTest : public testsupport::StationTest {
 protected:
  // Keeps a copy of the settings the station was made with, so that a second init gets the same
  // ones and any difference in the files comes from the init itself.
  void Configure(win::StationConfig& cfg) override { m_cfg = cfg; }

  // Binary mode keeps line ends as they are, so files are compared byte for byte.
  std::string HostText(const std::string& host) const {
    std::ifstream in(host, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before the next init reads it.
  void WriteHost(const std::string& host, const std::string& text) const {
    std::ofstream(host, std::ios::binary | std::ios::trunc) << text;
  }
  // Runs init over the existing root, then reloads the station, but only if init succeeded. EXPECT
  // is used because ASSERT can't return from a function with a bool result.
  bool InitAgain() {
    std::string err;
    bool ok = win::InitStation(m_root, m_cfg, &err);
    EXPECT_TRUE(ok) << err;
    return ok && win::ReloadStation(&err);
  }

  win::StationConfig m_cfg;
};

TEST_F(StationInitTest, EmptyOrMissingFilesAreWrittenAgain) {
  const std::string stationIni = m_root + "/station.ini";
  // The texts are taken before any damage, as the reference for each row.
  const std::string whole = HostText(stationIni);
  const std::string winIni = ReadText("C:\\WINDOWS\\WIN.INI"), systemIni = ReadText("C:\\WINDOWS\\SYSTEM.INI");
  ASSERT_NE(winIni.find("load="), std::string::npos);
  struct Row {
    int n;
    std::string emptied;  // host path, "" for none
    std::string text;     // what is left in it; "<gone>": removed
  } rows[] = {
      {1, stationIni, ""},
      {2, stationIni, " \n\r\n"},
      {3, Host("C:\\WINDOWS\\WIN.INI"), ""},
      {4, Host("C:\\WINDOWS\\WIN.INI"), "<gone>"},
      {5, Host("C:\\WINDOWS\\SYSTEM.INI"), "\r\n"},
  };
  // The rows share one station, so each starts from what the previous repair left. All three files
  // are compared each time: mending one must not change the others. Rows 2 and 5 show that a file
  // with nothing but blanks and line ends counts as empty.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    if (row.text == "<gone>") std::filesystem::remove(row.emptied);
    else WriteHost(row.emptied, row.text);
    ASSERT_TRUE(InitAgain());
    EXPECT_EQ(HostText(stationIni), whole);
    EXPECT_EQ(ReadText("C:\\WINDOWS\\WIN.INI"), winIni);
    EXPECT_EQ(ReadText("C:\\WINDOWS\\SYSTEM.INI"), systemIni);
  }
  std::string load;
  // The default "<missing>" tells a key with an empty value, which is expected, from a key that is
  // not there.
  win::GetProfileString("windows", "load", "<missing>", &load, 64);
  EXPECT_EQ(load, "");
}

TEST_F(StationInitTest, WholeFilesAreKeptAndLeftoversRemoved) {
  const std::string stationIni = m_root + "/station.ini";
  // The added comment line leaves the file valid but different from the default text, so a rewrite
  // would be noticed.
  const std::string edited = HostText(stationIni) + "; edited\n";
  WriteHost(stationIni, edited);
  // A temporary file that an init killed before its rename left.
  WriteHost(stationIni + ".new", "[Station]\nFamily=N");
  // Makes WIN.INI differ from its default as well, through the profile calls.
  ASSERT_TRUE(win::WriteProfileString("windows", "load", "C:\\APP.EXE"));
  ASSERT_TRUE(InitAgain());
  EXPECT_EQ(HostText(stationIni), edited);
  EXPECT_FALSE(std::filesystem::exists(stationIni + ".new"));
  std::string load;
  win::GetProfileString("windows", "load", "", &load, 64);
  EXPECT_EQ(load, "C:\\APP.EXE");
}

TEST_F(StationInitTest, AReadOnlyOrBusyWholeFileDoesNotStopTheInit) {
  const std::string winIni = Host("C:\\WINDOWS\\WIN.INI");
  ASSERT_EQ(::chmod(winIni.c_str(), 0444), 0);
  // Share mode 0 keeps others from opening the file while the handle is open, so init meets one
  // file it may not write and one it can't open.
  win::FileHandle busy = win::CreateFile("C:\\WINDOWS\\SYSTEM.INI", win::GENERIC_READ | win::GENERIC_WRITE, 0,
                                         win::OPEN_EXISTING);
  ASSERT_TRUE(busy);
  // EXPECT lets the test go on after a failure, so the handle is closed and the file mode restored
  // before teardown.
  EXPECT_TRUE(InitAgain());
  busy.Close();
  ::chmod(winIni.c_str(), 0644);
}

TEST_F(StationInitTest, ANewStationIniIsWrittenWhole) {
  // A fresh root is needed, since the fixture's own already has a station.ini.
  const std::string root = testsupport::MakeTempDir("station-ini");
  ASSERT_FALSE(root.empty());
  win::StationConfig cfg = m_cfg;
  std::string err;
  ASSERT_TRUE(win::WriteDefaultStationIni(root, cfg, &err)) << err;
  win::StationConfig parsed;
  // Reading the file back through the parser shows that it is complete, and the computer name that
  // it carries the settings passed in.
  EXPECT_TRUE(win::ParseStationIni(HostText(root + "/station.ini"), root, &parsed, &err)) << err;
  EXPECT_EQ(parsed.computerName, "WS17");
  EXPECT_FALSE(std::filesystem::exists(root + "/station.ini.new"));
  testsupport::RemoveTree(root);
}

}  // namespace
