// Profile functions against a table of the behaviour Windows documents and shows.
#include "platform/profile.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/path.h"
#include "tests/support/station_test.h"

namespace {

using namespace std::string_literals;

// Writes small INI texts into the station's file tree and reads them back through the profile
// functions, comparing text, returned count and, in places, the last error. The tests are mostly
// tables: a row holds one call and its expected result, and its number n goes into SCOPED_TRACE so
// that a failing row can be found. The first two tests share one INI text, one reading single
// values and the other listing names and entries; the others write their own.
constexpr const char* kIni = "C:\\TEST.INI";

// Order and spelling carry meaning here: [Dup] comes before [dup], and k appears twice, so that
// first match and last match give different results. The list expectations below are built from
// these sections and keys and change with them. In the last value the blank after \x1a ends the
// escape; a hex digit there would be read as part of it.
const std::string kReadIni =
    "; leading comment\r\n"
    "[Blanks]\r\n"
    "  spaced key   =   spaced value   \r\n"
    "tab\t=\tvalue\t\r\n"
    "empty=\r\n"
    "inner=a = b\r\n"
    "semicolon=value ; not a comment\r\n"
    "[Quotes]\r\n"
    "dq=\"quoted\"\r\n"
    "sq='single'\r\n"
    "mixed=\"mixed'\r\n"
    "lone=\"\r\n"
    "emptyq=\"\"\r\n"
    "inner=a \"b\" c\r\n"
    "blankin=\" padded \"\r\n"
    "[NoEquals]\r\n"
    "first=1\r\n"
    "bare line\r\n"
    "last=3\r\n"
    "[Comments]\r\n"
    ";hidden=1\r\n"
    "  ; indented=2\r\n"
    "shown=3\r\n"
    "[Dup]\r\n"
    "k=first\r\n"
    "k=second\r\n"
    "[dup]\r\n"
    "k=third\r\n"
    "only2=x\r\n"
    "[  Spaced Section  ] trailing text\r\n"
    "v=in spaced\r\n"
    "[Case]\r\n"
    "MixedKey=Value\r\n"
    "high=\xe9\xfc\x1a end\r\n";

class ProfileTest : public testsupport::StationTest {
 protected:
  // n is the count the call returned, which leaves out the closing zero: a cut to size 4 gives
  // "spa" and 3.
  struct Got {
    std::string text;
    win::DWORD n;
  };
  static Got Get(const char* section, const char* key, const char* def, win::DWORD size = 256,
                 const char* file = kIni) {
    // Starting from "unset" exposes a call that leaves the output alone; even with size 0 the text
    // must come back empty.
    Got got{"unset", 0};
    got.n = win::GetPrivateProfileString(section, key, def, &got.text, size, file);
    return got;
  }
};

TEST_F(ProfileTest, ReadsValuesAsWindowsDoes) {
  WriteText(kIni, kReadIni);
  // size includes the closing zero. "spaced value" has 12 characters, so size 13 holds it whole
  // and size 12 leaves 11, "spaced valu". A default loses its trailing blanks but keeps leading
  // ones. One pair of matching quotes is removed and blanks inside it stay; a mixed pair or a lone
  // quote is left as it is.
  struct Row {
    int n;
    const char* section;
    const char* key;
    const char* def;
    win::DWORD size;
    std::string want;
  } rows[] = {
      {1, "Blanks", "spaced key", "d", 256, "spaced value"},
      {2, "Blanks", "tab", "d", 256, "value"},
      {3, "Blanks", "empty", "dflt", 256, ""},  // present but empty is not missing
      {4, "Blanks", "inner", "d", 256, "a = b"},
      {5, "Blanks", "semicolon", "d", 256, "value ; not a comment"},
      {6, "Quotes", "dq", "d", 256, "quoted"},
      {7, "Quotes", "sq", "d", 256, "single"},
      {8, "Quotes", "mixed", "d", 256, "\"mixed'"},
      {9, "Quotes", "lone", "d", 256, "\""},
      {10, "Quotes", "emptyq", "d", 256, ""},
      {11, "Quotes", "inner", "d", 256, "a \"b\" c"},
      {12, "Quotes", "blankin", "d", 256, " padded "},
      {13, "NoEquals", "bare line", "dflt", 256, "dflt"},
      {14, "NoEquals", "last", "d", 256, "3"},
      {15, "Comments", ";hidden", "dflt", 256, "dflt"},
      {16, "Comments", "shown", "d", 256, "3"},
      {17, "Dup", "k", "d", 256, "first"},
      {18, "DUP", "only2", "dflt", 256, "dflt"},  // the first section of a name is the one read
      {19, "Spaced Section", "v", "d", 256, "in spaced"},
      {20, "CASE", "mixedkey", "d", 256, "Value"},
      {21, "Case", "high", "d", 256, "\xe9\xfc\x1a end"},
      {22, "Missing", "k", "dflt", 256, "dflt"},
      {23, "Blanks", "missing", "dflt", 256, "dflt"},
      {24, "Blanks", "missing", "dflt  \t ", 256, "dflt"},
      {25, "Blanks", "missing", "  dflt", 256, "  dflt"},
      {26, "Blanks", "missing", nullptr, 256, ""},
      {27, "Blanks", "spaced key", "d", 4, "spa"},
      {28, "Blanks", "spaced key", "d", 13, "spaced value"},
      {29, "Blanks", "spaced key", "d", 12, "spaced valu"},
      {30, "Blanks", "spaced key", "d", 1, ""},
      {31, "Blanks", "spaced key", "d", 0, ""},
      {32, "Blanks", "missing", "default", 4, "def"},
      {33, "Quotes", "dq", "d", 4, "quo"},  // quotes go first, then the cut
      {34, "Blanks", "", "dflt", 256, "dflt"},
      {35, "", "k", "dflt", 256, "dflt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    Got got = Get(row.section, row.key, row.def, row.size);
    EXPECT_EQ(got.text, row.want);
    EXPECT_EQ(got.n, row.want.size());
    // Falling back to the default or cutting the text is no error as long as the file can be read.
    EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  }
}

TEST_F(ProfileTest, ListsNamesAndEntriesWithWindowsCutting) {
  WriteText(kIni, kReadIni);
  // The s suffix keeps the zeros inside the literal; built from a plain char pointer the string
  // would end after "Blanks". [Dup] and [dup] are listed separately although a lookup treats them
  // as one name.
  const std::string sections = "Blanks\0Quotes\0NoEquals\0Comments\0Dup\0dup\0Spaced Section\0Case\0"s;
  const std::string blankKeys = "spaced key\0tab\0empty\0inner\0semicolon\0"s;
  struct Row {
    // A cut list must still end in two zeros, so size - 2 characters are kept. blankKeys has 37
    // characters: size 38 holds it whole, while size 37 leaves 35 and loses the final "n" and its
    // zero. Size 5 leaves "spa".
    int n;
    const char* section;  // nullptr: section names
    bool entries;         // GetPrivateProfileSection instead of key names
    win::DWORD size;
    std::string want;
  } rows[] = {
      {1, nullptr, false, 4096, sections},
      {2, "blanks", false, 4096, blankKeys},
      {3, "NoEquals", false, 4096, "first\0last\0"s},  // a line without '=' is no key name
      {4, "Comments", false, 4096, "shown\0"s},
      {5, "Dup", false, 4096, "k\0k\0"s},
      {6, "Missing", false, 4096, ""},
      {7, "Blanks", false, static_cast<win::DWORD>(blankKeys.size() + 1), blankKeys},
      {8, "Blanks", false, static_cast<win::DWORD>(blankKeys.size()), blankKeys.substr(0, blankKeys.size() - 2)},
      {9, "Blanks", false, 5, "spa"},
      {10, "Blanks", false, 13, "spaced key\0"s},  // the cut can fall just after an entry
      {11, "Blanks", false, 2, ""},
      {12, "Blanks", false, 1, ""},
      {13, "Blanks", false, 0, ""},
      {14, nullptr, false, 10, "Blanks\0Q"s},
      {15, "NoEquals", true, 4096, "first=1\0bare line\0last=3\0"s},
      {16, "Quotes", true, 4096,
       "dq=\"quoted\"\0sq='single'\0mixed=\"mixed'\0lone=\"\0emptyq=\"\"\0inner=a \"b\" c\0blankin=\" padded \"\0"s},
      {17, "Blanks", true, 4096,
       "spaced key=spaced value\0tab=value\0empty=\0inner=a = b\0semicolon=value ; not a comment\0"s},
      {18, "Comments", true, 4096, "shown=3\0"s},
      {19, "Dup", true, 4096, "k=first\0k=second\0"s},
      {20, "NoEquals", true, 12, "first=1\0ba"s},
      {21, "Missing", true, 4096, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    std::string got = "unset";
    // A null key asks for key names and a null section for section names. The default plays no
    // part there: an unknown section gives an empty list, not "dflt".
    win::DWORD n = row.entries ? win::GetPrivateProfileSection(row.section, &got, row.size, kIni)
                               : win::GetPrivateProfileString(row.section, nullptr, "dflt", &got, row.size, kIni);
    EXPECT_EQ(got, row.want);
    EXPECT_EQ(n, row.want.size());
  }
  std::string names;
  EXPECT_EQ(win::GetPrivateProfileSectionNames(&names, 4096, kIni), sections.size());
  EXPECT_EQ(names, sections);
  // With no section the key is ignored.
  EXPECT_EQ(Get(nullptr, "first", "d", 4096).text, sections);
}

TEST_F(ProfileTest, ReadsIntegersAsDecimal) {
  WriteText(kIni,
            "[n]\r\nplain=42\r\nlead=   17\r\nplus=+5\r\nneg=-1\r\nneg5=-5\r\nhex=0x1F\r\ntrail=12abc\r\n"
            "alpha=abc\r\nempty=\r\nquoted=\"7\"\r\nbig=4294967297\r\nsignblank=- 3\r\nbare\r\n");
  // Digits are read up to the first other character, so 12abc gives 12 and 0x1F gives 0. Text
  // without a number gives 0, while an empty value, a line without '=' or a missing key gives the
  // default. Large numbers wrap at 32 bits: 4294967297 is 2^32 + 1 and gives 1.
  struct Row {
    int n;
    const char* key;
    int def;
    // Unsigned like the function's result, so -1 is expected as 4294967295 and a default of -2 as
    // 4294967294.
    win::UINT want;
  } rows[] = {
      {1, "plain", 99, 42},        {2, "lead", 99, 17},     {3, "plus", 99, 5},
      {4, "neg", 99, 4294967295u}, {5, "neg5", 99, 0u - 5u}, {6, "hex", 99, 0},
      {7, "trail", 99, 12},        {8, "alpha", 99, 0},     {9, "empty", 99, 99},
      {10, "missing", 99, 99},     {11, "missing", -2, 4294967294u}, {12, "quoted", 99, 7},
      {13, "big", 99, 1},          {14, "signblank", 99, 0}, {15, "bare", 99, 99},
      {16, "PLAIN", 99, 42},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(win::GetPrivateProfileInt("N", row.key, row.def, kIni), row.want);
  }
  EXPECT_EQ(win::GetPrivateProfileInt("n", "plain", 7, "C:\\MISSING.INI"), 7u);
}

TEST_F(ProfileTest, LineEndsEmptyAndMissingFiles) {
  // Row 4 mixes line ends and has an extra carriage return after the value, which must not become
  // part of it. Row 9 ends in a 0x1A byte on a line of its own, which must not disturb the key
  // before it.
  struct Row {
    int n;
    std::string content;  // empty with exists false: no file
    bool exists;
    std::string want;
    win::DWORD error;
  } rows[] = {
      {1, "[s]\r\nk=v\r\n", true, "v", win::ERROR_SUCCESS},
      {2, "[s]\nk=v\n", true, "v", win::ERROR_SUCCESS},
      {3, "[s]\r\nk=v", true, "v", win::ERROR_SUCCESS},
      {4, "[s]\nother=1\r\nk=v\r\r\n", true, "v", win::ERROR_SUCCESS},
      {5, "", true, "dflt", win::ERROR_SUCCESS},
      {6, "", false, "dflt", win::ERROR_FILE_NOT_FOUND},
      {7, "k=v\r\n[s]\r\n", true, "dflt", win::ERROR_SUCCESS},  // keys before any section belong to none
      {8, "[s\r\nk=v\r\n", true, "v", win::ERROR_SUCCESS},      // header without ']'
      {9, "[s]\r\nk=v\r\n\x1a", true, "v", win::ERROR_SUCCESS},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // The file of the row before must go first, or row 6 would find it and never meet a missing
    // file.
    std::filesystem::remove(Host(kIni));
    if (row.exists) WriteText(kIni, row.content);
    Got got = Get("s", "k", "dflt  ");
    EXPECT_EQ(got.text, row.want);
    EXPECT_EQ(got.n, row.want.size());
    EXPECT_EQ(win::GetLastError(), row.error);
  }
  std::string list = "unset";
  // A missing file empties the list and returns 0 instead of leaving "unset" behind.
  EXPECT_EQ(win::GetPrivateProfileSectionNames(&list, 100, "C:\\NONE.INI"), 0u);
  EXPECT_EQ(list, "");
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
}

TEST_F(ProfileTest, LongLinesAreReadWhole) {
  const std::string longValue(100000, 'x');
  WriteText(kIni, "[s]\r\nlong=" + longValue + "\r\nafter=1\r\n");
  EXPECT_EQ(Get("s", "long", "", 200000).text, longValue);
  Got cut = Get("s", "long", "", 1000);
  EXPECT_EQ(cut.n, 999u);
  EXPECT_EQ(cut.text, longValue.substr(0, 999));
  // The reader must be back in step for the line that follows the long one.
  EXPECT_EQ(Get("s", "after", "").text, "1");
  ASSERT_TRUE(win::WritePrivateProfileString("s", "second", longValue.c_str(), kIni));
  EXPECT_EQ(Get("s", "second", "", 200000).text, longValue);
}

}  // namespace
