// GetExpandedName: the inner name of SZDD files, and plain files under their own name.
#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/version.h"
#include "tests/platform/archive_inputs.h"
#include "tests/support/station_test.h"

namespace {

// Writes small files to the station and checks the name GetExpandedName gives for each: the
// character stored in an SZDD header replaces the final underscore, and otherwise the name stays
// as it was.
class ExpandedNameTest : public testsupport::StationTest {};

TEST_F(ExpandedNameTest, SzddNamesItsLastCharacter) {
  WriteText("C:\\DIST\\SAMPLE.DL_", archivetest::MakeSzdd("library bytes", 'L'));
  WriteText("C:\\DIST\\README.TX_", archivetest::MakeSzdd("text", 'T'));
  // A zero character means none was stored, so the underscore stays.
  WriteText("C:\\DIST\\NOCHAR.DL_", archivetest::MakeSzdd("x", '\0'));
  WriteText("C:\\DIST\\PLAIN.DLL", "MZ not compressed");
  // Four bytes are too short to hold a stored character; the call still succeeds and keeps the
  // name.
  WriteText("C:\\DIST\\SHORT.DL_", "SZDD");
  struct Row {
    const char* source;
    const char* expanded;
  } rows[] = {{"C:\\DIST\\SAMPLE.DL_", "C:\\DIST\\SAMPLE.DLL"}, {"C:\\DIST\\README.TX_", "C:\\DIST\\README.TXT"},
              {"C:\\DIST\\NOCHAR.DL_", "C:\\DIST\\NOCHAR.DL_"}, {"C:\\DIST\\PLAIN.DLL", "C:\\DIST\\PLAIN.DLL"},
              {"C:\\DIST\\SHORT.DL_", "C:\\DIST\\SHORT.DL_"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    std::string expanded;
    EXPECT_TRUE(win::GetExpandedName(row.source, &expanded));
    EXPECT_EQ(expanded, row.expanded);
  }
  std::string expanded;
  EXPECT_FALSE(win::GetExpandedName("C:\\DIST\\MISSING.DL_", &expanded));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  // The string started empty, so the failed call itself filled in the source name.
  EXPECT_EQ(expanded, "C:\\DIST\\MISSING.DL_");
}

}  // namespace
