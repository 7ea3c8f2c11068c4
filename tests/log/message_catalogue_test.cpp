// The message catalogue: lookups in the compiled-in texts and the catalogue file format.
#include "agent/log/message_catalogue.h"

#include <gtest/gtest.h>

namespace {

// Checks message lookup by number, first in the compiled-in texts and then in a small catalogue
// parsed from a string. Texts must come back byte for byte, with blanks, line breaks and
// conversions untouched.
TEST(MessageCatalogueTest, CompiledInTextsKeepEveryByte) {
  struct Row {
    int n;
    unsigned number;
    const char* text;
  };
  const Row rows[] = {
      {1, 902, "The distribution was cancelled by the user"},
      {2, 2003, "%s\n\nSection: %s\nKeyname: %s\nString:  %s"},
      {3, 4046, "Accessing "},
      {4, 57347, "Unsupported version number  %s  for the %s Editor."},
      {5, 3013,
       "Unable to initialize the '%s' editor.  OLE may not be installed or the Editor is not registered properly.  "
       "To register an item run REGEDIT with the appropriate registration file (Example: regedit /s master.reg)."
       "(errno=%08lx)"},
      {6, 265, "Object provided no additional information."},
      {7, 61213, "OLE_OA1, SystemEditor, RestartSystem, 1.00.00, , 3, -Now"},
      {8, 32847, "There was a hardware error."},
      {9, 2015, "Options\n-D[isplay Errors]\n-I[NI file]\n-N[ame]\n-Q[uiet]\n-W[ait]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(agent::LoadMessage(row.number), row.text);
    EXPECT_EQ(agent::MessageText(row.number), row.text);
  }
}

TEST(MessageCatalogueTest, MissingNumbersGiveEmptyText) {
  // 70000 doesn't fit in 16 bits and must count as missing like the rest.
  for (unsigned number : {0u, 1u, 900u, 901u, 904u, 1017u, 65535u, 70000u}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(agent::LoadMessage(number), "");
  }
}

TEST(MessageCatalogueTest, ParsesTheCatalogueFileFormat) {
  // Each entry is a number, one blank and the text, in any order. Lines without a number are
  // skipped, and "\n" written as two characters becomes a line break while a doubled backslash
  // stays doubled.
  agent::MessageCatalogue catalogue(
      "20 second\n"
      "10 first\\nline two\\\\t\n"
      "not a line\n"
      "30\n"
      "40 crlf saved \r\n"
      "50  two blanks\n"
      "20 duplicate\n"
      "60 last, no line end");
  EXPECT_EQ(catalogue.Load(10), "first\nline two\\\\t");
  // The first entry for a number wins over a later duplicate.
  EXPECT_EQ(catalogue.Load(20), "second");
  EXPECT_EQ(catalogue.Load(30), "");
  // Only the CR goes; the blank before it belongs to the text.
  EXPECT_EQ(catalogue.Load(40), "crlf saved ");
  EXPECT_EQ(catalogue.Load(50), " two blanks");
  EXPECT_EQ(catalogue.Load(60), "last, no line end");
  EXPECT_EQ(catalogue.Text(99), "");
}

}  // namespace
