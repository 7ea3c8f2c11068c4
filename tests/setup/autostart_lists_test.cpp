// The Shell list and word-list removal rules.
#include "agent/setup/autostart_lists.h"

#include <gtest/gtest.h>

namespace {

// Checks two removal functions on plain strings: RemoveShellEntries for a comma-separated Shell
// list and RemoveListWord for a blank-separated one. In the Shell list an entry matches by its
// file name in either case, and a comma inside quotes does not split an entry, as row 8 shows.
TEST(ShellList, RemovesEveryHookEntry) {
  struct Row {
    int n;
    const char* in;
    const char* out;
  } rows[] = {
      {1, "Explorer.exe", "Explorer.exe"},
      {2, "Explorer.exe,C:\\OLD\\KBHOOK32.EXE", "Explorer.exe"},
      {3, "Explorer.exe,c:\\old\\kbhook32.exe,Progman.exe", "Explorer.exe,Progman.exe"},
      {4, "C:\\KBHOOK32.EXE,Explorer.exe", "Explorer.exe"},
      {5, "A,KBHOOK32.EXE,B,C:\\X\\KBHOOK32.EXE,C", "A,B,C"},
      {6, "A,KBHOOK32.EXE,KBHOOK32.EXE", "A"},
      {7, "KBHOOK32.EXE", "KBHOOK32.EXE"},  // a Shell list is never emptied
      {8, "\"C:\\A,B\\Shell.exe\",C:\\KBHOOK32.EXE", "\"C:\\A,B\\Shell.exe\""},
      {9, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(agent::RemoveShellEntries(row.in), row.out);
  }
}

// Kept words come back in upper case, each followed by a blank. Only the end of a word is
// compared, so mydeskward.exe goes too, while DESKWARD.EXE survives the name DESKWARD. An empty
// list gives one blank, but a list whose words are all removed gives an empty string.
TEST(WordList, DropsEveryWordEndingInTheName) {
  struct Row {
    int n;
    const char* in;
    const char* name;
    const char* out;
  } rows[] = {
      {1, "C:\\DESKWARD\\DESKWARD.EXE notepad.exe", "DESKWARD.EXE", "NOTEPAD.EXE "},
      {2, "notepad.exe deskward.exe calc.exe", "DESKWARD.EXE", "NOTEPAD.EXE CALC.EXE "},
      {3, "a.exe b.exe", "DESKWARD.EXE", "A.EXE B.EXE "},
      {4, "", "DESKWARD.EXE", " "},
      {5, "deskward DESKWARD.EXE x\\DESKWARD", "DESKWARD", "DESKWARD.EXE "},
      {6, "deskward.exe deskward.exe", "DESKWARD.EXE", ""},
      {7, "mydeskward.exe", "DESKWARD.EXE", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(agent::RemoveListWord(row.in, row.name), row.out);
  }
}

}  // namespace
