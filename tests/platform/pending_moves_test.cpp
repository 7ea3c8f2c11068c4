// Replacements at the next start: delayed moves kept in the registry as Windows keeps them (NT
// family), [rename] of WININIT.INI (95 family), and carrying both out.
#include <gtest/gtest.h>

#include "platform/faults.h"
#include "platform/file.h"
#include "platform/filesys.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "tests/support/family_test.h"

namespace {

using testsupport::FamilyTest;

// Registers file moves for the next start, carries them out and checks what remains. On NT a
// delayed win::MoveFileEx adds a pair to a registry value, while win::AppendWininitRename adds
// lines to WININIT.INI on both families. win::CarryOutPendingMoves works through both lists, and
// win::ListPendingMoves then returns the entries that failed. IsNt() selects the expected outcome
// for the family under test.
constexpr const char* kSessionManager = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

class PendingMovesTest : public FamilyTest {
 protected:
  // Returns the raw data with its embedded zeros. A missing key and a missing value give different
  // marker texts, so a failed comparison shows which of the two was absent.
  std::string RegistryValue() const {
    win::RegKey key;
    if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, kSessionManager, 0, win::KEY_QUERY_VALUE, key.put()) !=
        win::ERROR_SUCCESS)
      return "(no key)";
    win::DWORD type = 0;
    std::string data;
    if (win::RegQueryValueEx(key.get(), "PendingFileRenameOperations", &type, &data) != win::ERROR_SUCCESS)
      return "(no value)";
    // EXPECT, not ASSERT: the ASSERT macros return without a value and do not compile in a
    // function that returns a string.
    EXPECT_EQ(type, static_cast<win::DWORD>(win::REG_MULTI_SZ));
    return data;
  }
  // Each line of the section ends in a zero in the returned text. The call's own result is not
  // looked at, so a section without lines reads as an empty string.
  std::string Rename() const {
    std::string section;
    win::GetPrivateProfileSection("rename", &section, 4096, "WININIT.INI");
    return section;
  }
};

TEST_P(PendingMovesTest, DelayedMovesAreKeptInTheRegistryOnNtOnly) {
  WriteText("C:\\APP\\NEW.DL~", "new");
  WriteText("C:\\APP\\GONE.TMP", "gone");
  const bool moved = win::MoveFileEx("C:\\APP\\NEW.DL~", "C:\\APP\\NEW.DLL",
                                     win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_DELAY_UNTIL_REBOOT);
  if (!IsNt()) {
    EXPECT_FALSE(moved);
    EXPECT_EQ(win::GetLastError(), 120u);
    EXPECT_EQ(RegistryValue(), "(no value)");
    return;
  }
  ASSERT_TRUE(moved);
  // An empty target asks for the file to be deleted.
  ASSERT_TRUE(win::MoveFileEx("C:\\APP\\GONE.TMP", "", win::MOVEFILE_DELAY_UNTIL_REBOOT));
  using namespace std::string_literals;
  // Each move is a source and a target, both ended by a zero; the exclamation mark stands before
  // the target that may be replaced. The three zeros at the end close GONE.TMP, its empty target
  // and the whole list. Without the s suffix the expected text would stop at the first zero.
  EXPECT_EQ(RegistryValue(), "\\??\\C:\\APP\\NEW.DL~\0!\\??\\C:\\APP\\NEW.DLL\0\\??\\C:\\APP\\GONE.TMP\0\0\0"s);
  EXPECT_TRUE(Exists("C:\\APP\\NEW.DL~"));  // nothing moves before the start
  EXPECT_FALSE(Exists("C:\\APP\\NEW.DLL"));
}

TEST_P(PendingMovesTest, RefusedRegistrations) {
  if (!IsNt()) GTEST_SKIP() << "the 95 family has no delayed moves";
  WriteText("C:\\APP\\A.TXT", "a");
  struct Row {
    int n;
    const char* from;
    const char* to;
    win::DWORD flags;
    win::DWORD error;
  } rows[] = {
      {1, "C:\\APP\\MISSING.TXT", "C:\\APP\\B.TXT", win::MOVEFILE_DELAY_UNTIL_REBOOT, 2},
      {2, "C:\\APP\\A.TXT", "Q:\\B.TXT", win::MOVEFILE_DELAY_UNTIL_REBOOT, 3},
      {3, "C:\\APP\\A.TXT", "C:\\APP\\B.TXT", win::MOVEFILE_DELAY_UNTIL_REBOOT | win::MOVEFILE_COPY_ALLOWED, 87},
  };
  // A missing source or an unknown target drive is refused when the move is registered, not at the
  // next start. Row 3 shows that the delay cannot be combined with permission to copy.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_FALSE(win::MoveFileEx(row.from, row.to, row.flags));
    EXPECT_EQ(win::GetLastError(), row.error);
  }
  win::faults::FailNext("MoveFileDelayed", "C:\\APP\\A.TXT", win::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(win::MoveFileEx("C:\\APP\\A.TXT", "C:\\APP\\B.TXT", win::MOVEFILE_DELAY_UNTIL_REBOOT));
  // Neither the three refused rows nor the injected failure may leave an entry behind.
  EXPECT_EQ(RegistryValue(), "(no value)");
}

TEST_P(PendingMovesTest, WininitRenameKeepsEveryEntry) {
  WriteText("C:\\WINDOWS\\WININIT.INI", "[rename]\r\nC:\\OLD.DLL=C:\\OLD.DL~\r\n[other]\r\nx=1\r\n");
  ASSERT_TRUE(win::AppendWininitRename("NUL", "C:\\A.TMP"));
  ASSERT_TRUE(win::AppendWininitRename("NUL", "C:\\B.TMP"));
  using namespace std::string_literals;
  // Two lines share the key NUL. Setting a profile value by its key would replace the first one,
  // so the function has to add a line and leave the earlier ones alone.
  EXPECT_EQ(Rename(), "C:\\OLD.DLL=C:\\OLD.DL~\0NUL=C:\\A.TMP\0NUL=C:\\B.TMP\0"s);
  std::string other;
  win::GetPrivateProfileSection("other", &other, 4096, "WININIT.INI");
  EXPECT_EQ(other, "x=1\0"s);
}

TEST_P(PendingMovesTest, AStartCarriesOutBothListsInOrderAndKeepsWhatItCannotDo) {
  WriteText("C:\\APP\\STEP1.TMP", "final");
  WriteText("C:\\APP\\DEL.TMP", "x");
  WriteText("C:\\APP\\W1.TMP", "w1");
  WriteText("C:\\APP\\W2.TMP", "w2");
  WriteText("C:\\APP\\TARGET.DLL", "old");
  if (IsNt()) {
    // Order matters: the second move takes what the first one made.
    WriteText("C:\\APP\\STEP2.TMP", "placeholder");
    // STEP2.TMP has to exist already, because registering a move with a missing source fails.
    // TARGET.DLL ends as "final" only if this move runs first; in the other order it would get
    // "placeholder".
    ASSERT_TRUE(win::MoveFileEx("C:\\APP\\STEP1.TMP", "C:\\APP\\STEP2.TMP",
                                win::MOVEFILE_DELAY_UNTIL_REBOOT | win::MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(win::MoveFileEx("C:\\APP\\STEP2.TMP", "C:\\APP\\TARGET.DLL",
                                win::MOVEFILE_DELAY_UNTIL_REBOOT | win::MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(win::MoveFileEx("C:\\APP\\DEL.TMP", "", win::MOVEFILE_DELAY_UNTIL_REBOOT));
  }
  ASSERT_TRUE(win::AppendWininitRename("NUL", "C:\\APP\\W1.TMP"));
  ASSERT_TRUE(win::AppendWininitRename("NUL", "C:\\APP\\W2.TMP"));
  // Unlike a delayed MoveFileEx, this accepts a source that does not exist. It supplies the entry
  // that must fail at the start.
  ASSERT_TRUE(win::AppendWininitRename("C:\\APP\\KEPT.DLL", "C:\\APP\\NOSUCH.TMP"));
  // The file that is to be replaced is held by a running program at this start.
  win::FileHandle held;
  if (IsNt()) {
    WriteText("C:\\APP\\HELD.DL~", "new held");
    WriteText("C:\\APP\\HELD.DLL", "old held");
    ASSERT_TRUE(win::MoveFileEx("C:\\APP\\HELD.DL~", "C:\\APP\\HELD.DLL",
                                win::MOVEFILE_DELAY_UNTIL_REBOOT | win::MOVEFILE_REPLACE_EXISTING));
    // Sharing for reading only means the file cannot be replaced while this handle is open.
    held = win::CreateFile("C:\\APP\\HELD.DLL", win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    ASSERT_TRUE(held);
  }

  std::vector<win::PendingMove> moves = win::CarryOutPendingMoves();
  // On NT four registry moves (STEP1, STEP2, DEL, HELD) and three from WININIT.INI make 7; the 95
  // family has only the latter three.
  ASSERT_EQ(moves.size(), IsNt() ? 7u : 3u);
  if (IsNt()) {
    EXPECT_EQ(ReadText("C:\\APP\\TARGET.DLL"), "final");
    EXPECT_FALSE(Exists("C:\\APP\\STEP1.TMP") || Exists("C:\\APP\\STEP2.TMP") || Exists("C:\\APP\\DEL.TMP"));
    // Index 3 is the HELD move: registry entries come first, in the order they were registered,
    // and the WININIT.INI ones follow.
    EXPECT_FALSE(moves[3].done);
    EXPECT_EQ(ReadText("C:\\APP\\HELD.DLL"), "old held");
  }
  EXPECT_FALSE(Exists("C:\\APP\\W1.TMP") || Exists("C:\\APP\\W2.TMP"));
  EXPECT_FALSE(moves.back().done);
  EXPECT_EQ(moves.back().error, win::ERROR_FILE_NOT_FOUND);

  // What could not be done is all that is left for the next start.
  std::vector<win::PendingMove> left = win::ListPendingMoves();
  // HELD and NOSUCH remain on NT, only NOSUCH on the 95 family.
  ASSERT_EQ(left.size(), IsNt() ? 2u : 1u);
  EXPECT_EQ(left.back().from, "C:\\APP\\NOSUCH.TMP");
  EXPECT_TRUE(left.back().fromWininit);
  if (IsNt()) {
    EXPECT_EQ(left.front().to, "C:\\APP\\HELD.DLL");
    // The handle must be closed before the second run, or the move would fail again. The registry
    // value then goes away entirely, since the NOSUCH entry is kept in WININIT.INI.
    held.Close();
    moves = win::CarryOutPendingMoves();
    EXPECT_EQ(ReadText("C:\\APP\\HELD.DLL"), "new held");
    EXPECT_EQ(RegistryValue(), "(no value)");
  }
}

TEST_P(PendingMovesTest, AnEmptiedRenameSectionGoes) {
  WriteText("C:\\APP\\W1.TMP", "w1");
  ASSERT_TRUE(win::AppendWininitRename("NUL", "C:\\APP\\W1.TMP"));
  win::CarryOutPendingMoves();
  EXPECT_EQ(Rename(), "");
  EXPECT_TRUE(win::ListPendingMoves().empty());
}

DESKWARD_PER_FAMILY(PendingMovesTest);

}  // namespace
