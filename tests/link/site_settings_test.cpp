// Reading the shared site file.
#include "agent/link/site_settings.h"

#include <fstream>
#include <sstream>

#include "tests/support/station_test.h"

namespace {

// Puts a copy of the shipped site file into the station and reads it back through
// ReadSiteSettings, first unchanged and then with one key damaged at a time. The tests check the
// returned bool, the filled settings and the error text, which must name the key at fault without
// giving away the site key.
class SiteSettingsTest : public testsupport::StationTest {
 protected:
  std::string Shipped() {
    // Opens a path in the source tree, not a station path, and in binary so the line ends arrive
    // unchanged.
    std::ifstream in(std::string(DESKWARD_SOURCE_DIR) + "/resources/site/DWSITE.INI", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(SiteSettingsTest, ReadsTheShippedFile) {
  WriteText(agent::SiteSettingsPath(), Shipped());
  agent::SiteSettings s;
  std::string err;
  ASSERT_TRUE(agent::ReadSiteSettings(agent::SiteSettingsPath(), &s, &err)) << err;
  EXPECT_EQ(agent::SiteSettingsPath(), "C:\\WINDOWS\\DWSITE.INI");
  EXPECT_EQ(s.sealRadix, 36);
  EXPECT_EQ(s.defaultSeed, 1511506142u);
  EXPECT_EQ(s.connectionPassword, 0x5A17C0DEu);
  EXPECT_EQ(s.scramblerKeys.size(), 8u);
  EXPECT_EQ(s.siteKey.size(), 32u);
}

TEST_F(SiteSettingsTest, MissingOrBadKeysNameTheKeyAndNeverTheSecret) {
  struct Row {
    int n;
    const char* from;
    const char* to;
    const char* key;
  } rows[] = {
      {1, "SiteKey=", "Other=", "SiteKey is missing"},
      {2, "SealRadix=36", "SealRadix=40", "SealRadix is not a number in range"},
      {3, "SealRadix=36", "SealRadix=8", "SealRadix must be from 10 to 36"},
      {4, "LinkPassword=0x4C494E4B", "LinkPassword=-1", "LinkPassword is not a number"},
      {5, "ScramblerKeys=0x4B", "ScramblerKeys=0x4B,,", "ScramblerKeys must be"},
      {6, "ScramblerKeys=0x4B", "ScramblerKeys=300", "ScramblerKeys must be"},
  };
  // Each row damages a fresh copy, so faults don't add up. A radix of 40 and one of 8 are both
  // refused, but with different messages.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    std::string text = Shipped();
    size_t at = text.find(row.from);
    // Without this check, a row whose text has left the shipped file would make replace throw at
    // npos.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::string(row.from).size(), row.to);
    WriteText("C:\\SITE.INI", text);
    agent::SiteSettings s;
    std::string err;
    EXPECT_FALSE(agent::ReadSiteSettings("C:\\SITE.INI", &s, &err));
    EXPECT_NE(err.find(row.key), std::string::npos) << err;
    // The value starts 8 characters after the match, the length of "SiteKey=", and runs for 32.
    std::string key = Shipped().substr(Shipped().find("SiteKey=") + 8, 32);
    EXPECT_EQ(err.find(key), std::string::npos);
  }
  agent::SiteSettings s;
  std::string err;
  // A file that is not there is named as missing, not taken for a file without keys.
  EXPECT_FALSE(agent::ReadSiteSettings("C:\\NONE.INI", &s, &err));
  EXPECT_EQ(err, "C:\\NONE.INI: the site file is missing");
  // A missing directory, and below it a directory in the file's place, give the same message as a
  // missing file.
  EXPECT_FALSE(agent::ReadSiteSettings("C:\\NODIR\\SITE.INI", &s, &err));
  EXPECT_EQ(err, "C:\\NODIR\\SITE.INI: the site file is missing");
  EXPECT_FALSE(agent::ReadSiteSettings("C:\\WINDOWS", &s, &err));
  EXPECT_EQ(err, "C:\\WINDOWS: the site file is missing");
}

}  // namespace
