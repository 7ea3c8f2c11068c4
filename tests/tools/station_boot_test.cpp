// `station boot` carries out the replacements left for the start before anything starts: the
// registry's pending moves (NT family) and WININIT.INI [rename], in order; what it cannot do it
// reports and keeps.
#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/filesys.h"
#include "tests/support/family_test.h"
#include "tests/support/program_run.h"

namespace {

using testsupport::FamilyTest;

// Runs the built station program with its boot command as a separate process on the fixture's
// station, then checks the exit code, the messages and the files. The test queues the replacements
// from its own process, and the program finds them because both work on the directory in m_root. A
// test may boot more than once, since a second start shows what the first one kept.
class StationBootTest : public FamilyTest {
 protected:
  testsupport::ProgramRun Boot() {
    return testsupport::RunProgramToEnd({testsupport::BinaryDir() + "/station", "--root", m_root, "boot"},
                                        {m_root + "/boot" + std::to_string(++m_boots), {}, {}, false});
  }
  // Raised before use, so the runs of one test get paths of their own: boot1, then boot2.
  int m_boots = 0;
};

TEST_P(StationBootTest, MovesComeFirstAndWhatCannotBeDoneStays) {
  WriteText("C:\\APP\\NEW.DL~", "new");
  WriteText("C:\\APP\\OLD.DLL", "old");
  WriteText("C:\\APP\\GONE1.TMP", "1");
  WriteText("C:\\APP\\GONE2.TMP", "2");
  if (IsNt()) {
    ASSERT_TRUE(win::MoveFileEx("C:\\APP\\NEW.DL~", "C:\\APP\\OLD.DLL",
                                win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_DELAY_UNTIL_REBOOT));
  } else {
    // The destination comes first here and the source second, the reverse of MoveFileEx above.
    ASSERT_TRUE(win::AppendWininitRename("C:\\APP\\OLD.DLL", "C:\\APP\\NEW.DL~"));
  }
  // NUL as the destination asks for the file to be deleted.
  ASSERT_TRUE(win::AppendWininitRename("NUL", "C:\\APP\\GONE1.TMP"));
  ASSERT_TRUE(win::AppendWininitRename("NUL", "C:\\APP\\GONE2.TMP"));
  // The source does not exist yet, so this entry fails at the first start and causes its exit code
  // 1.
  ASSERT_TRUE(win::AppendWininitRename("C:\\APP\\NEVER.DLL", "C:\\APP\\NOSUCH.TMP"));

  testsupport::ProgramRun boot = Boot();
  EXPECT_EQ(boot.exitCode, 1);
  const std::string origin = IsNt() ? "pending move" : "WININIT.INI";
  const std::size_t moved = boot.out.find("boot: " + origin + ": moved C:\\APP\\NEW.DL~ to C:\\APP\\OLD.DLL\n");
  const std::size_t deleted1 = boot.out.find("boot: WININIT.INI: deleted C:\\APP\\GONE1.TMP\n");
  const std::size_t deleted2 = boot.out.find("boot: WININIT.INI: deleted C:\\APP\\GONE2.TMP\n");
  const std::size_t started = boot.out.find("boot: nothing to start\n");
  EXPECT_NE(moved, std::string::npos) << boot.out;
  // A missing delete message gives npos, the largest size_t, and then fails the comparison that
  // has it on the left.
  EXPECT_LT(moved, deleted1);
  EXPECT_LT(deleted1, deleted2);
  EXPECT_LT(deleted2, started) << boot.out;
  EXPECT_NE(boot.err.find("station: WININIT.INI: moving C:\\APP\\NOSUCH.TMP to C:\\APP\\NEVER.DLL failed, kept for "
                          "the next start: "),
            std::string::npos)
      << boot.err;
  EXPECT_EQ(ReadText("C:\\APP\\OLD.DLL"), "new");
  EXPECT_FALSE(Exists("C:\\APP\\GONE1.TMP") || Exists("C:\\APP\\GONE2.TMP"));

  const std::vector<win::PendingMove> left = win::ListPendingMoves();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].from, "C:\\APP\\NOSUCH.TMP");
  // Once the file is there, the next start does it.
  WriteText("C:\\APP\\NOSUCH.TMP", "late");
  boot = Boot();
  EXPECT_EQ(boot.exitCode, 0) << boot.err;
  EXPECT_EQ(ReadText("C:\\APP\\NEVER.DLL"), "late");
  EXPECT_TRUE(win::ListPendingMoves().empty());
}

// Compares the whole output, so any additional line fails.
TEST_P(StationBootTest, NothingPendingIsNothingToDo) {
  testsupport::ProgramRun boot = Boot();
  EXPECT_EQ(boot.exitCode, 0) << boot.err;
  EXPECT_EQ(boot.out, "boot: nothing to start\n");
}

DESKWARD_PER_FAMILY(StationBootTest);

}  // namespace
