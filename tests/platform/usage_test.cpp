// The first-use rules the programs share: what counts as a help request, the station check, and
// the short texts of error numbers.
#include "platform/usage.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/error.h"
#include "platform/station.h"
#include "tests/support/station_test.h"

namespace {

// Exercises what a command-line program needs at its start: recognising a help request in the
// command tail, turning an error number into text, and refusing to run without a station. The
// first two are pure functions checked by tables, so they use plain tests. The station check
// depends on the environment variable and on the station loaded from it, so it runs on a fixture,
// and each change of the variable must be followed by a reload.
TEST(UsageTest, OnlyAWholeHelpWordIsAHelpRequest) {
  struct Row {
    const char* tail;
    // withShort is the answer with the default switches, longOnly the one with LongOnly. Just "-h"
    // tells the two apart; "/?" counts in both. Blanks around the word are ignored, but a second
    // word or another case makes it an ordinary argument.
    bool withShort, longOnly;
  } rows[] = {
      {"--help", true, true},  {"  --help\t", true, true}, {"/?", true, true},        {"-h", true, false},
      {"-H", false, false},    {"", false, false},         {"--help x", false, false}, {"-hx", false, false},
      {"x --help", false, false}, {"--HELP", false, false}, {"-?", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tail);
    EXPECT_EQ(win::IsHelpRequest(row.tail), row.withShort);
    EXPECT_EQ(win::IsHelpRequest(row.tail, win::HelpSwitches::LongOnly), row.longOnly);
  }
}

// A known number is put in parentheses after its text; one without a text, such as 4711, is given
// as "error 4711" alone.
TEST(UsageTest, ErrorNumbersComeWithTheirText) {
  struct Row {
    win::DWORD code;
    const char* described;
  } rows[] = {
      {0, "the operation completed (error 0)"},
      {2, "file not found (error 2)"},
      {5, "access denied (error 5)"},
      {32, "the file is in use by another process (error 32)"},
      {87, "invalid parameter (error 87)"},
      {1053, "the service did not answer in time (error 1053)"},
      {1060, "no such service is installed (error 1060)"},
      {1062, "the service has not been started (error 1062)"},
      {1067, "the process ended unexpectedly (error 1067)"},
      {2250, "not connected (error 2250)"},
      {4711, "error 4711"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(win::DescribeError(row.code), row.described);
  }
  // An unknown number yields an empty string and not a null pointer, which EXPECT_STREQ would
  // treat as different.
  EXPECT_STREQ(win::ErrorText(4711), "");
  // Every number the layer sets has a text (the table is searched by halves: this also shows it is sorted).
  for (win::DWORD code : {win::ERROR_FILE_NOT_FOUND, win::ERROR_PATH_NOT_FOUND, win::ERROR_SHARING_VIOLATION,
                          win::ERROR_ALREADY_EXISTS, win::ERROR_DIR_NOT_EMPTY, win::ERROR_MORE_DATA,
                          win::ERROR_NO_MORE_ITEMS, win::ERROR_PIPE_CONNECTED, win::ERROR_CANTOPEN,
                          win::ERROR_SERVICE_ALREADY_RUNNING, win::ERROR_SERVICE_EXISTS,
                          win::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, win::ERROR_SERVICE_MARKED_FOR_DELETE,
                          win::ERROR_LOGON_FAILURE, win::ERROR_NO_SUCH_USER, win::ERROR_RESOURCE_TYPE_NOT_FOUND}) {
    SCOPED_TRACE(code);
    EXPECT_STRNE(win::ErrorText(code), "");
  }
}

class RequireStationTest : public testsupport::StationTest {};

TEST_F(RequireStationTest, SaysWhyThereIsNoStation) {
  EXPECT_TRUE(win::RequireStation("prog"));
  ::setenv("DESKWARD_STATION", (m_root + "/nowhere").c_str(), 1);
  ASSERT_FALSE(win::ReloadStation());
  // Capturing starts after the reload, so the text compared below is what RequireStation itself
  // prints.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(win::RequireStation("prog"));
  const std::string said = testing::internal::GetCapturedStderr();
  // The message must start with the program's name and give the path that was tried with the
  // reason; the advice on creating a station may follow it.
  EXPECT_EQ(said.rfind("prog: no station is set (" + m_root + "/nowhere/station.ini: cannot be read)\n", 0), 0u)
      << said;
  EXPECT_NE(said.find("station --root DIR init"), std::string::npos) << said;
  ::setenv("DESKWARD_STATION", m_root.c_str(), 1);
  // Loads the fixture's station again, as the variable and the loaded station outlive this test
  // body.
  EXPECT_TRUE(win::ReloadStation());
}

}  // namespace
