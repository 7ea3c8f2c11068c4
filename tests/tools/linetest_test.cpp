// LINETEST's command-line order rules and where its settings come from.
#include <stdlib.h>
#include <unistd.h>

#include "tests/support/station_test.h"
#include "tools/linetest/core/line_test_command_line.h"
#include "tools/linetest/core/line_test_settings.h"

namespace {

using linetest::LineTestCommand;
using linetest::ParseLineTestCommandLine;

TEST(LineTestCommandLineTest, SwitchesInOrderAndTheRestAsItStands) {
  struct Row {
    int n;
    const char* line;
    bool quiet, adapterGiven;
    int adapter;
    const char* source;
    const char* destination;
    const char* manager;
  } rows[] = {
      {1, "-q -a 1 -sC:\\A.TXT -dC:\\IN\\A.TXT MGR1", true, true, 1, "C:\\A.TXT", "C:\\IN\\A.TXT", "MGR1"},
      // -Q after -S is not recognised: it starts the manager name.
      {2, "-SC:\\A.TXT -Q MGR1", false, false, 0, "C:\\A.TXT", "", "-Q MGR1"},
      {3, "-A  12 34 5MGR", false, true, 12, "", "", "MGR"},
      {4, "  MGR  two  ", false, false, 0, "", "", "MGR  two  "},
      {5, "", false, false, 0, "", "", ""},
      {6, "-Q", true, false, 0, "", "", ""},
      // -D before -S: -S is then part of the name.
      {7, "-DX -SY M", false, false, 0, "", "X", "-SY M"},
      // The value starts right after the switch; a blank there leaves it empty.
      {8, "-S C:\\A.TXT MGR", false, false, 0, "", "", "C:\\A.TXT MGR"},
      {9, "-Ax -Q", false, true, 0, "", "", "x -Q"},
      {10, "-qMGR", true, false, 0, "", "", "MGR"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    LineTestCommand c = ParseLineTestCommandLine(row.line);
    EXPECT_EQ(c.quiet, row.quiet);
    EXPECT_EQ(c.adapterGiven, row.adapterGiven);
    EXPECT_EQ(c.adapter, row.adapter);
    EXPECT_EQ(c.source, row.source);
    EXPECT_EQ(c.destination, row.destination);
    EXPECT_EQ(c.manager, row.manager);
  }
}

// The program lives in C:\DESKWARD\; the current directory stays C:\.
class LineTestSettingsTest : public testsupport::StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    ::setenv("DESKWARD_MODULE_DOS", "C:\\DESKWARD\\LINETEST.EXE", 1);
  }
  void TearDown() override {
    ::unsetenv("DESKWARD_MODULE_DOS");
    StationTest::TearDown();
  }
};

TEST_F(LineTestSettingsTest, AdapterFromTheCurrentDirectoryOnly) {
  struct Row {
    int n;
    const char* inst;   // .\INST32.INI, null: none
    const char* agent;  // .\WSAGENT.INI, null: none
    int adapter;
  } rows[] = {
      {1, nullptr, nullptr, 0},
      {2, "[Control]\r\nNetBIOSAdapter=3\r\n", "[Control]\r\nNetBIOSAdapter=4\r\n", 3},
      {3, "[Control]\r\nNetBIOSAdapter=255\r\n", "[Control]\r\nNetBIOSAdapter=4\r\n", 4},
      {4, "[Control]\r\nNetBIOSAdapter=255\r\n", nullptr, 0},
      {5, nullptr, "[Control]\r\nNetBIOSAdapter=2\r\n", 2},
  };
  // The program directory's files never count for the adapter.
  WriteText("C:\\DESKWARD\\INST32.INI", "[Control]\r\nNetBIOSAdapter=9\r\n");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    ::unlink(Host("C:\\INST32.INI").c_str());
    ::unlink(Host("C:\\WSAGENT.INI").c_str());
    if (row.inst) WriteText("C:\\INST32.INI", row.inst);
    if (row.agent) WriteText("C:\\WSAGENT.INI", row.agent);
    EXPECT_EQ(linetest::AdapterFromCurrentDirectory(), row.adapter);
  }
}

TEST_F(LineTestSettingsTest, ValuesFromTheProgramDirectoryAgentFileFirst) {
  EXPECT_EQ(linetest::ProgramDirectory(), "C:\\DESKWARD\\");
  WriteText("C:\\WSAGENT.INI", "[Control]\r\nTransportType=XPNBIOS.DLL\r\n");  // current directory: not read
  WriteText("C:\\DESKWARD\\WSAGENT.INI",
            "[Control]\r\nTransportType=XPTCP.DLL\r\nDialup=0\r\n[XPTCP.DLL]\r\nClientNetworkAddress=\r\n"
            "[Dialup]\r\nOverridePhoneNumber=\r\n");
  WriteText("C:\\DESKWARD\\INST32.INI",
            "[Control]\r\nTransportType=XPSPX.DLL\r\nDialup=1\r\n[XPTCP.DLL]\r\nClientNetworkAddress=*10.0.0.1\r\n");
  const std::string dir = linetest::ProgramDirectory();
  EXPECT_EQ(linetest::SettingFromEither(dir, "Control", "TransportType"), "XPTCP.DLL");
  EXPECT_EQ(linetest::SettingFromEither(dir, "XPTCP.DLL", "ClientNetworkAddress"), "*10.0.0.1");
  EXPECT_TRUE(linetest::DialupFromEither(dir));  // non-zero in either file
  // Empty in WSAGENT.INI and missing in INST32.INI: the default "*".
  EXPECT_EQ(linetest::SettingFromEither(dir, "Dialup", "OverridePhoneNumber", "*"), "*");
  // Present but empty in both: empty.
  WriteText("C:\\DESKWARD\\INST32.INI", "[Dialup]\r\nOverridePhoneNumber=\r\n");
  EXPECT_EQ(linetest::SettingFromEither(dir, "Dialup", "OverridePhoneNumber", "*"), "");
  EXPECT_FALSE(linetest::DialupFromEither(dir));
  EXPECT_EQ(linetest::SettingFromEither(dir, "Control", "TransportType"), "XPTCP.DLL");
}

TEST_F(LineTestSettingsTest, LongValuesAreCutToTheBuffer) {
  WriteText("C:\\DESKWARD\\WSAGENT.INI", "[Control]\r\nTransportType=" + std::string(400, 'T') + "\r\n");
  EXPECT_EQ(linetest::SettingFromEither(linetest::ProgramDirectory(), "Control", "TransportType"),
            std::string(linetest::kSettingBufferSize - 1, 'T'));
}

}  // namespace
