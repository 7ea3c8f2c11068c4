// Reversals: a distribution's block of the undo file put at the top of [Commands] in reverse
// order, sealed again under the running seed, in pieces, and taken out of the undo file.
#include <gtest/gtest.h>

#include "agent/log/agent_log.h"
#include "agent/script/undo_insert.h"
#include "agent/script/undo_restore_environment.h"
#include "agent/state/agent_settings.h"
#include "agent/undo/undo_file.h"
#include "platform/filesys.h"
#include "tests/script/script_test_support.h"

namespace {

using scripttest::Lines;
using scripttest::Sealed;
using Texts = std::vector<std::string>;

// Sets up a script and an undo file, calls InsertUndoLines and reads both back to see which lines
// moved. WriteThreeBlocks records the distributions, Block and Join build the expected order, and
// Commands and UndoHeaders report what each file holds afterwards. The running seal seed is shared
// with the code under test, so it has to be back at m_runningSeed before an insertion starts. The
// last test takes the same path through ScriptUndoLines, which gets the script's name from a
// callback.
constexpr const char* kScript = "C:\\AGENT\\SCRIPT.INI";
constexpr const char* kUndo = "C:\\AGENT\\WSAGENT.UND";

class UndoInsertTest : public scripttest::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    agent::ResetSettings();
    agent::Settings().agentDirectory = "C:\\AGENT\\";
    agent::SetAgentDirectory("C:\\AGENT\\");
    agent::Settings().workingFile = kScript;
    // COPYMARK stands for the commands already in the script. Inserted lines must end up in front
    // of it.
    WriteText(kScript, Lines({"[Control]", "Password=x", "[Commands]", Sealed("COPYMARK")}));
    m_runningSeed = agent::CurrentSealSeed();
  }
  void TearDown() override {
    agent::SetSealSeed(m_runningSeed);
    agent::ResetSettings();
    ScriptTest::TearDown();
  }

  // Three recorded distributions, written under a seed that is no longer the running one.
  void WriteThreeBlocks() {
    // Another seed makes the check in Commands meaningful: a line copied over without being sealed
    // again would not verify under the running seed.
    agent::SetSealSeed(m_runningSeed + 17);
    std::string undo;
    for (int d = 1; d <= 3; ++d) {
      const std::string n = std::to_string(d);
      undo += Sealed("START_DISTRIBUTION, ID" + n + ", a, b, c, Dist" + n + ", 20260101") + "\n";
      undo += Sealed("RESTORE, C:\\APP\\F" + n + ".TXT") + "\n";
      undo += Sealed("OLE_OA1, Ed, Undo" + n + "B") + "\n";
      undo += Sealed("OLE_OA1, Ed, Undo" + n + "A") + "\n";
    }
    // The insertion seals with the running seed, so it must be restored before the file is used.
    agent::SetSealSeed(m_runningSeed);
    WriteText(kUndo, undo);
  }
  // Mirrors the order in which WriteThreeBlocks records a block: A was written last and comes
  // first, and the START_DISTRIBUTION line comes last.
  static Texts Block(int d) {
    const std::string n = std::to_string(d);
    return {"OLE_OA1, Ed, Undo" + n + "A", "OLE_OA1, Ed, Undo" + n + "B", "RESTORE, C:\\APP\\F" + n + ".TXT",
            "START_DISTRIBUTION, ID" + n + ", a, b, c, Dist" + n + ", 20260101"};
  }
  // The texts of [Commands], each checked to be sealed under the running seed.
  Texts Commands() const {
    Texts texts;
    bool inCommands = false;
    const std::string content = ReadText(kScript);
    for (const agent::FileLine& line : agent::SplitLines(content)) {
      if (agent::IsSectionHeader(line.text, "Commands")) {
        inCommands = true;
        continue;
      }
      // Everything up to the end of the file is collected, which works because [Commands] is the
      // last section in these scripts.
      if (!inCommands || line.text.empty()) continue;
      std::string text;
      // A fatal ASSERT cannot be used here, since it needs a function that returns void.
      EXPECT_TRUE(agent::VerifySeal(line.text, &text)) << line.text;
      texts.push_back(text);
    }
    return texts;
  }
  Texts UndoHeaders() const {
    Texts headers;
    const std::string content = ReadText(kUndo);
    for (const agent::FileLine& line : agent::SplitLines(content)) {
      std::string text;
      // The result is ignored on purpose. Blocks that stay behind still carry the old seed, and
      // only their text matters.
      agent::VerifySeal(line.text, &text);
      // Fields count from 1, so field 2 is the identifier, such as ID1.
      if (text.rfind("START_DISTRIBUTION", 0) == 0) headers.push_back(agent::GetField(text, 2));
    }
    return headers;
  }
  static Texts Join(std::initializer_list<Texts> parts) {
    Texts all;
    for (const Texts& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  }

  agent::AgentUndoEnvironment m_env;
  std::uint32_t m_runningSeed = 0;
};

// Identifier and name match without regard to case. When later distributions are undone too, the
// newest goes first: row 2 puts block 3 ahead of block 2 and leaves only ID1.
TEST_F(UndoInsertTest, UndoOnlyTakesOneBlockAndUndoTakesTheLaterOnesToo) {
  struct Row {
    int n;
    std::string identifier, name;
    bool undoOnly;
    Texts inserted;
    Texts left;
  } rows[] = {
      {1, "id2", "DIST2", true, Block(2), {"ID1", "ID3"}},
      {2, "ID2", "Dist2", false, Join({Block(3), Block(2)}), {"ID1"}},
      {3, "", "", true, Block(3), {"ID1", "ID2"}},  // no identifier: the block recorded last
      {4, "ID1", "Dist1", true, Block(1), {"ID2", "ID3"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // An insertion changes both files, so each row starts by writing them again.
    WriteThreeBlocks();
    WriteText(kScript, Lines({"[Control]", "[Commands]", Sealed("COPYMARK")}));
    int count = 0;
    EXPECT_EQ(agent::InsertUndoLines(m_env, kScript, row.identifier, row.name, row.undoOnly, &count), 1);
    // The count includes the START_DISTRIBUTION line, so one block gives 4 and row 2 gives 8.
    EXPECT_EQ(count, static_cast<int>(row.inserted.size()));
    EXPECT_EQ(Commands(), Join({row.inserted, {"COPYMARK"}}));
    EXPECT_EQ(UndoHeaders(), row.left);
  }
}

TEST_F(UndoInsertTest, NoBlockNoInsertion) {
  WriteThreeBlocks();
  const std::string before = ReadText(kUndo);
  // Starting at 5 shows that the call sets the count to 0 even when it finds nothing.
  int count = 5;
  EXPECT_EQ(agent::InsertUndoLines(m_env, kScript, "ID9", "Dist9", false, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ReadText(kUndo), before);
  EXPECT_EQ(Commands(), (Texts{"COPYMARK"}));

  // A missing undo file also returns 0, and only the log tells it from an unknown identifier.
  win::DeleteFile(kUndo);
  EXPECT_EQ(agent::InsertUndoLines(m_env, kScript, "ID1", "Dist1", false, &count), 0);
  EXPECT_NE(ReadText("C:\\AGENT\\WSAGENT.LOG").find("WA03018X->Could not open or create undo file C:\\AGENT\\WSAGENT.UND"),
            std::string::npos);
}

TEST_F(UndoInsertTest, ALargeBlockGoesInPiecesAndStaysInReverseOrder) {
  std::string undo = Sealed("START_DISTRIBUTION, BIG, a, b, c, Big, 20260101") + "\n";
  Texts expected;
  // Each text is longer than 200 characters, so the block exceeds 60000 characters in total.
  // Inserting at the front of expected builds the reverse order, and the header is appended after
  // the loop.
  for (int i = 0; i < 300; ++i) {
    const std::string text = "OLE_OA1, Ed, Line" + std::to_string(i) + ", " + std::string(200, 'x');
    undo += Sealed(text) + "\n";
    expected.insert(expected.begin(), text);
  }
  expected.push_back("START_DISTRIBUTION, BIG, a, b, c, Big, 20260101");
  WriteText(kUndo, undo);
  int count = 0;
  ASSERT_EQ(agent::InsertUndoLines(m_env, kScript, "BIG", "Big", true, &count), 1);
  EXPECT_EQ(count, 301);
  expected.push_back("COPYMARK");
  EXPECT_EQ(Commands(), expected);
  // Each piece is one insertion, ended by the profile layer's CR LF: several, none too long.
  const std::string script = ReadText(kScript);
  // The 12 skips the header itself, 10 characters plus CR LF.
  const std::size_t commands = script.find("[Commands]\r\n") + 12;
  std::size_t pieces = 0;
  // Lines inside a piece are separated by a bare line feed, so each CR LF found marks the end of
  // one piece and end - at is its length without that ending.
  for (std::size_t at = commands, end; (end = script.find("\r\n", at)) != std::string::npos; at = end + 2) {
    // Stops at the old COPYMARK line. Its first 10 characters must match and its first line feed
    // must belong to the CR LF, which means it is a single line and not a piece of several.
    if (script.compare(at, 10, Sealed("COPYMARK").substr(0, 10)) == 0 && script.find('\n', at) == end + 1) break;
    EXPECT_LE(end - at, agent::kUndoInsertPiece);
    ++pieces;
  }
  EXPECT_GE(pieces, 3u);
  // An emptied undo file is accepted as well as a deleted one.
  EXPECT_FALSE(Exists(kUndo) && !ReadText(kUndo).empty());
}

TEST_F(UndoInsertTest, TheInstalledLinesRestoreRecords) {
  WriteText("C:\\APP\\MADE.TXT", "made");
  agent::ScriptUndoLines lines(m_env, [] { return std::string(kScript); });
  // A RESTORE record that names only a file undoes its creation, so success means the file is
  // gone.
  EXPECT_EQ(lines.RestoreRecord(Sealed("RESTORE, C:\\APP\\MADE.TXT")), 0);
  EXPECT_FALSE(Exists("C:\\APP\\MADE.TXT"));
  // A copy that is not there cannot be put back.
  EXPECT_EQ(lines.RestoreRecord("BACKUP, C:\\APP\\A.DLL, C:\\AGENT\\UNDO0001.BAK"), 1);
  WriteThreeBlocks();
  int count = 0;
  EXPECT_EQ(lines.InsertUndoLines("ID3", "Dist3", true, count), 1);
  EXPECT_EQ(count, 4);
}

}  // namespace
