// Distributions entering the script, moving up across COPYMARK, and undo requests.
#include <gtest/gtest.h>

#include "agent/script/profile_operations.h"
#include "agent/script/schedule_time.h"
#include "agent/script/script_file.h"
#include "platform/faults.h"
#include "platform/filesys.h"
#include "tests/script/script_test_support.h"

namespace {

using agent::FileOpContext;
using agent::Promotion;
using scripttest::Lines;
using scripttest::Sealed;
using scripttest::UnsealedTextsOf;
using Texts = std::vector<std::string>;

// The last letter of this name matters. InsertFailuresLeaveTheScriptAlone looks for leftover files
// by putting A to Y in its place, and passes over R because that is the script itself.
const std::string kScript = "C:\\AGENT\\WSAGENT.USR";
const std::string kNewLines = "C:\\AGENT\\WSAGENT.UTP";

// Builds the expected header in field order: keyword, id, computer, file, target, name, time, undo
// mode, kind and flags. The name goes in twice, once as "ID" + name and once alone, just as Insert
// fills its DistributionHeader, so both must change together. The flags field is hexadecimal text
// without a prefix.
std::string HeaderText(const std::string& name, const std::string& time, const std::string& flags = "0") {
  return "START_DISTRIBUTION, ID" + name + ", Computer, C:\\M.INI, Workstation, " + name + ", " + time +
         ", Undo, Regular, " + flags;
}

// Seals with the seed that is current at the moment of the call, so a test that mixes seeds has to
// call SetSealSeed before building the lines that should carry it.
std::string Header(const std::string& name, const std::string& time) { return Sealed(HeaderText(name, time)); }

class ScriptDistributionTest : public scripttest::ScriptTest {
 protected:
  // Reads back the seed list that InsertDistribution leaves under [Control]. The seeds are written
  // in radix 36 with commas between them, in the form FormatSeed gives for a single one.
  std::string Password() {
    FileOpContext ctx;
    std::string value;
    EXPECT_TRUE(agent::ReadProfileValue(ctx, kScript, "Control", "Password", "-", &value, 4096));
    return value;
  }
  // Runs one insert with the fixed new-lines file and a header that matches HeaderText for the
  // same name and time. The body therefore comes from whatever the test last wrote to kNewLines.
  bool Insert(const std::string& name, const std::string& time, uint32_t flags) {
    FileOpContext ctx;
    agent::DistributionHeader header{"ID" + name, "Computer", "C:\\M.INI", name, time};
    bool ok = agent::InsertDistribution(ctx, kScript, kNewLines, header, flags);
    // A successful insert must leave error code 0. After a failure the code is compared with
    // itself, so the caller judges that case by the returned false.
    EXPECT_EQ(ctx.ErrorCode(), ok ? 0 : ctx.ErrorCode());
    return ok;
  }
  // Everything under [Commands] as texts after the seal, each checked for a valid seal.
  Texts CommandTexts() {
    // Seals are checked against the current seed, so this helper suits scripts whose lines were
    // all sealed under it. A script with several seeds would show its older lines as "unsealed:".
    Texts texts;
    bool in = false;
    const std::string content = ReadText(kScript);
    for (const agent::FileLine& line : agent::SplitLines(content)) {
      // Any line that begins a section switches collecting on or off. The lines of [Variables]
      // after [Commands] are therefore left out, and the header lines themselves are skipped by
      // the continue.
      if (agent::BeginsSection(line.text)) {
        in = agent::IsSectionHeader(line.text, "Commands");
        continue;
      }
      if (!in) continue;
      std::string text;
      // VerifySeal may hand out the text even when the seal is wrong, so the stored line is put
      // back whole behind a marker. A comment inside the section shows up this way, for example as
      // "unsealed:;note".
      if (!agent::VerifySeal(line.text, &text)) text = "unsealed:" + std::string(line.text);
      texts.push_back(text);
    }
    return texts;
  }
};

TEST_F(ScriptDistributionTest, InsertIntoAScriptWithoutCopyMark) {
  WriteText(kScript, Lines({"[Control]", "Password=", "[Commands]"}));
  // The empty line and the bare line feed are deliberate: the first must not become a sealed
  // command, and the second must end a line just as CR/LF does.
  WriteText(kNewLines, "COPYFILE, a, b\r\n\r\nDELETE, c\n");
  ASSERT_TRUE(Insert("Office", "(Immediate)", 0));
  EXPECT_EQ(CommandTexts(), (Texts{"COPYMARK", HeaderText("Office", "(Immediate)"), "COPYFILE, a, b", "DELETE, c"}));
  // The script held no distribution before, so the list is the current seed alone, without a
  // comma.
  EXPECT_EQ(Password(), agent::FormatSeed(agent::CurrentSealSeed()));
  // The new-lines file is only read.
  EXPECT_EQ(ReadText(kNewLines), "COPYFILE, a, b\r\n\r\nDELETE, c\n");

  WriteText(kScript, Lines({"[Commands]"}));
  ASSERT_TRUE(Insert("Office", "(Immediate)", agent::kDistributionNoCopyMark));
  // With kDistributionNoCopyMark the header comes straight after [Commands] and no COPYMARK is
  // made. The flag still reaches the header, as 100 in its last field.
  EXPECT_EQ(CommandTexts(), (Texts{HeaderText("Office", "(Immediate)", "100"), "COPYFILE, a, b", "DELETE, c"}));}

TEST_F(ScriptDistributionTest, HeaderFieldsFollowTheFlags) {
  WriteText(kScript, Lines({"[Commands]", Sealed("COPYMARK")}));
  WriteText(kNewLines, "SECURITY\r\n");
  ASSERT_TRUE(Insert("Lab", "1997 03/21", agent::kDistributionNoUndo | agent::kDistributionBoth | agent::kDistributionDrillDown));
  // Index 0 is COPYMARK, so the new header is at 1. Three flags change three words (Both, NoUndo,
  // DrillDown) and also add up in the last field: D is 8 + 4 + 1.
  EXPECT_EQ(CommandTexts()[1], "START_DISTRIBUTION, IDLab, Computer, C:\\M.INI, Both, Lab, 1997 03/21, NoUndo, DrillDown, D");
}

TEST_F(ScriptDistributionTest, PendingDistributionsStayInTimeOrder) {
  // RUNNING stands above COPYMARK and so is not pending. The scan for a place by time concerns the
  // headers below the mark, here A and B.
  WriteText(kScript, Lines({"[Control]", "Password=", "[Commands]", Sealed("RUNNING"), Sealed("COPYMARK"),
                            Header("A", "1997 03/21"), Sealed("LINE A"), Header("B", "1997 03/22"), Sealed("LINE B"),
                            "[Variables]", "X=1"}));
  WriteText(kNewLines, "LINE N\r\n");
  // An equal time goes after the existing one; only a later time stops the scan.
  ASSERT_TRUE(Insert("N", "1997 03/21", 0));
  EXPECT_EQ(CommandTexts(), (Texts{"RUNNING", "COPYMARK", HeaderText("A", "1997 03/21"), "LINE A",
                                   HeaderText("N", "1997 03/21"), "LINE N", HeaderText("B", "1997 03/22"), "LINE B"}));
  // Without a later one it goes last in the section, not into the next section.
  ASSERT_TRUE(Insert("Z", "2999 01/01", 0));
  // All inserts in this test share one new-lines file, so the last LINE N here is the body of Z,
  // placed after LINE B.
  EXPECT_EQ(CommandTexts().back(), "LINE N");
  EXPECT_EQ(scripttest::TextsOf(ReadText(kScript)).back(), "X=1");
  // The next distribution regardless of time goes before COPYMARK.
  ASSERT_TRUE(Insert("Next", "2999 01/01", agent::kDistributionNext));
  // The year 2999 would put this one last, but kDistributionNext overrides the time. RUNNING keeps
  // index 0, the header takes 1, its LINE N takes 2, and COPYMARK moves to 3.
  EXPECT_EQ(CommandTexts()[1], HeaderText("Next", "2999 01/01", "20"));
  EXPECT_EQ(CommandTexts()[3], "COPYMARK");
}

TEST_F(ScriptDistributionTest, PasswordListsOneSeedPerDistribution) {
  uint32_t running = 11, pending = 22, current = 33;
  // The order of the seed changes and the Sealed calls is the test's setup: the running lines get
  // 11, the header and body of P get 22, and the insert works under 33. P has two lines under one
  // seed and must still give a single entry. Password=OLD must vanish from the list.
  agent::SetSealSeed(running);
  std::vector<std::string> lines = {"[Control]", "Password=OLD", "[Commands]", Sealed("RUNNING"), Sealed("COPYMARK")};
  agent::SetSealSeed(pending);
  lines.push_back(Header("P", "1997 01/01"));
  lines.push_back(Sealed("LINE P"));
  WriteText(kScript, Lines(lines));
  WriteText(kNewLines, "LINE N\r\n");
  agent::SetSealSeed(current);
  ASSERT_TRUE(Insert("N", "1998 01/01", 0));
  EXPECT_EQ(Password(), "b,m,x");  // 11, 22, 33 in radix 36
}

TEST_F(ScriptDistributionTest, InsertKeepsTheScriptsTimesAndAttributes) {
  WriteText(kScript, Lines({"[Commands]", Sealed("COPYMARK")}));
  WriteText(kNewLines, "SECURITY\r\n");
  win::SYSTEMTIME st;
  st.wYear = 1997, st.wMonth = 3, st.wDay = 21, st.wHour = 14, st.wMinute = 5;
  win::FILETIME old;
  ASSERT_TRUE(win::SystemTimeToFileTime(st, &old));
  // The insert replaces the script by way of a temporary file, which would come with fresh times
  // and attributes. An old date makes it visible if they are not carried over.
  ASSERT_TRUE(win::SetFileTime(kScript, nullptr, &old, &old));
  ASSERT_TRUE(win::SetFileAttributes(kScript, win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_TRUE(Insert("N", "1998 01/01", 0));
  win::FILETIME written;
  ASSERT_TRUE(win::GetFileTime(kScript, nullptr, nullptr, &written));
  EXPECT_EQ(win::CompareFileTime(written, old), 0);
  EXPECT_EQ(win::GetFileAttributes(kScript), win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_ARCHIVE);
  // COPYMARK, the header and SECURITY make three lines. This proves that the insert took place, as
  // a call that did nothing would also have kept the time and attributes.
  EXPECT_EQ(CommandTexts().size(), 3u);
}

TEST_F(ScriptDistributionTest, InsertFailuresLeaveTheScriptAlone) {
  std::string before = Lines({"[Control]", "Password=", "[Commands]", Sealed("COPYMARK")});
  WriteText(kScript, before);
  WriteText(kNewLines, "SECURITY\r\n");
  WriteText("C:\\AGENT\\PLAIN.INI", "[Control]\r\n");
  // An empty operation means no fault is set and the paths alone cause the failure. The codes
  // separate a file that cannot be found (-101), a missing [Commands] section (-141) and a failed
  // write, create or rename (-104).
  struct Row {
    int n;
    std::string script, newLines, operation;
    win::DWORD fault;
    int32_t code;
  } rows[] = {
      {1, "C:\\AGENT\\MISSING.USR", kNewLines, "", 0, -101},
      {2, kScript, "C:\\AGENT\\MISSING.UTP", "", 0, -101},
      {3, "C:\\AGENT\\PLAIN.INI", kNewLines, "", 0, -141},
      {4, kScript, kNewLines, "WriteFile", win::ERROR_DISK_FULL, -104},
      {5, kScript, kNewLines, "CreateFile", win::ERROR_DISK_FULL, -104},
      {6, kScript, kNewLines, "MoveFile", win::ERROR_ACCESS_DENIED, -104},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // Faults aim at the temporary file beside the script (WSAGENT.USA, ...), never the script.
    if (!row.operation.empty()) win::faults::FailNext(row.operation, "C:\\AGENT\\WSAGENT.US?", row.fault);
    FileOpContext ctx;
    EXPECT_FALSE(agent::InsertDistribution(ctx, row.script, row.newLines, {"I", "C", "F", "N", "T"}, 0));
    EXPECT_EQ(ctx.ErrorCode(), row.code);
    // Drops a fault the insert did not use up, so that it cannot hit the file calls of the checks
    // below or of the next row.
    win::faults::Clear();
    EXPECT_EQ(ReadText(kScript), before);
    EXPECT_EQ(ReadText("C:\\AGENT\\PLAIN.INI"), "[Control]\r\n");
    // A failed insert must also remove its temporary file, whichever letter it chose for the name.
    for (char c = 'A'; c <= 'Y'; ++c) {
      if (c != 'R') {
        EXPECT_FALSE(Exists(std::string("C:\\AGENT\\WSAGENT.US") + c)) << c;
      }
    }
  }
  EXPECT_EQ(ReadText(kNewLines), "SECURITY\r\n");
}

TEST_F(ScriptDistributionTest, AppendedLinesStartOnALineOfTheirOwn) {
  // Neither the script nor the new-lines file ends with a line end here. Without one added first,
  // the header would run on from the COPYMARK line and spoil its seal.
  WriteText(kScript, "[Commands]\r\n" + Sealed("COPYMARK"));
  WriteText(kNewLines, "SECURITY");
  ASSERT_TRUE(Insert("N", "1998 01/01", 0));
  EXPECT_EQ(CommandTexts(), (Texts{"COPYMARK", HeaderText("N", "1998 01/01"), "SECURITY"}));
}

TEST_F(ScriptDistributionTest, PromotionMovesTheNextDueDistributionUp) {
  WriteText(kScript, Lines({"[Control]", "[Commands]", ";done 1", ";done 2", Sealed("COPYMARK"), Header("A", "1997 03/21"),
                            Sealed("LINE A1"), ";note", Sealed("LINE A2"), Header("B", "(Immediate)"), Sealed("LINE B"),
                            "[Variables]", "X=1"}));
  FileOpContext ctx;
  Promotion p;
  // The result counts the due distributions, not the moved ones: A is past its time and
  // (Immediate) is due at once, which makes 2, yet A alone moves.
  EXPECT_EQ(agent::PromoteNextDistribution(ctx, kScript, &p), 2);
  // Counts LINE A1 and LINE A2. The header and the comment between them are not counted, although
  // both move with the block.
  EXPECT_EQ(p.lineCount, 2);
  EXPECT_EQ(p.earliestFuture, 0);
  EXPECT_EQ(CommandTexts(), (Texts{HeaderText("A", "1997 03/21"), "LINE A1", "unsealed:;note", "LINE A2", "COPYMARK",
                                   HeaderText("B", "(Immediate)"), "LINE B"}));
  EXPECT_EQ(scripttest::TextsOf(ReadText(kScript)).back(), "X=1");
}

TEST_F(ScriptDistributionTest, PromotionTable) {
  // A date this far ahead stays in the future whenever the test runs. Its seconds come from the
  // same schedule functions, so the expected value needs no fixed number.
  const std::string future = "2999 01/01 10:00";
  const int64_t futureSeconds = *agent::ScheduleTimeSeconds(*agent::ParseScheduleTime(future));
  struct Row {
    int n;
    Texts before;  // command texts, sealed when written
    int due;
    int lines;
    int64_t earliest;
    Texts after;
  } rows[] = {
      // A future distribution first: nothing moves, COPYMARK stays right above it.
      {1, {";done", "COPYMARK", HeaderText("F", future), "LINE F"}, 0, 0, futureSeconds,
       {"COPYMARK", HeaderText("F", future), "LINE F"}},
      // A due undo request behind a future distribution is counted but cannot move: 0, no spin.
      {2, {"COPYMARK", HeaderText("F", future), "LINE F", "UNDO, IDX, C, M, W, X, 1997 01/01"}, 0, 0, futureSeconds,
       {"COPYMARK", HeaderText("F", future), "LINE F", "UNDO, IDX, C, M, W, X, 1997 01/01"}},
      // A due distribution, then a future one: COPYMARK goes between them.
      {3, {"COPYMARK", HeaderText("A", "1997 01/01"), "LINE A", HeaderText("F", future), "LINE F"}, 1, 1, futureSeconds,
       {HeaderText("A", "1997 01/01"), "LINE A", "COPYMARK", HeaderText("F", future), "LINE F"}},
      // An undo request is a distribution of one line.
      {4, {"COPYMARK", "UNDO_ONLY, IDX, C, M, W, X, 1997 01/01", HeaderText("A", "1997 01/01"), "LINE A"}, 2, 1, 0,
       {"UNDO_ONLY, IDX, C, M, W, X, 1997 01/01", "COPYMARK", HeaderText("A", "1997 01/01"), "LINE A"}},
      // Without COPYMARK the comments go and none is made.
      {5, {";done", HeaderText("A", "1997 01/01"), "LINE A"}, 1, 1, 0, {HeaderText("A", "1997 01/01"), "LINE A"}},
      // Nothing pending: only the finished lines go.
      {6, {";done", "COPYMARK"}, 0, 0, 0, {"COPYMARK"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    Texts lines = {"[Commands]"};
    // Finished lines go in unsealed because they are comments. A row's text must not be empty,
    // since its first character is looked at.
    for (const std::string& text : row.before) lines.push_back(text[0] == ';' ? text : Sealed(text));
    WriteText(kScript, Lines(lines));
    FileOpContext ctx;
    Promotion p;
    EXPECT_EQ(agent::PromoteNextDistribution(ctx, kScript, &p), row.due);
    EXPECT_EQ(p.dueCount, row.due);
    EXPECT_EQ(p.lineCount, row.lines);
    EXPECT_EQ(p.earliestFuture, row.earliest);
    EXPECT_EQ(CommandTexts(), row.after);
  }
}

TEST_F(ScriptDistributionTest, PromotionFailsWithoutChangingTheFile) {
  WriteText("C:\\AGENT\\PLAIN.INI", "[Control]\r\n;x\r\n");
  FileOpContext ctx;
  Promotion p;
  // -1 tells a failure apart from 0, which means that nothing can be moved now.
  EXPECT_EQ(agent::PromoteNextDistribution(ctx, "C:\\AGENT\\MISSING.INI", &p), -1);
  EXPECT_EQ(ctx.ErrorCode(), -101);
  EXPECT_EQ(agent::PromoteNextDistribution(ctx, "C:\\AGENT\\PLAIN.INI", &p), -1);
  EXPECT_EQ(ctx.ErrorCode(), -141);
  std::string before = Lines({"[Commands]", ";done", Sealed("COPYMARK"), Header("A", "1997 01/01")});
  WriteText(kScript, before);
  win::faults::FailNext("WriteFile", "*", win::ERROR_DISK_FULL);
  EXPECT_EQ(agent::PromoteNextDistribution(ctx, kScript, &p), -1);
  EXPECT_EQ(ctx.ErrorCode(), -104);
  // The finished line is still there too: clearing such lines is part of the same rewrite and is
  // lost with it.
  EXPECT_EQ(ReadText(kScript), before);
}

TEST_F(ScriptDistributionTest, UndoRequestsTable) {
  // The name is a small b and the time is a day earlier than that of the pending B. Rows 3 and 4
  // still find B, so the match ignores case and does not depend on the time.
  const std::string request = "IDB, Computer, C:\\M.INI, Workstation, b, 1997 01/01, Undo, Regular, 0";
  const Texts pending = {"COPYMARK", HeaderText("A", "1997 01/01"), "LINE A", HeaderText("B", "1997 01/02"), "LINE B",
                         "UNDO, IDX, C, M, W, X, 1997 01/01", HeaderText("C", "1997 01/03"), "LINE C"};
  struct Row {
    int n;
    Texts before;
    // undoOnly picks the keyword and how much is dropped. append matters once a pending copy was
    // found (result 2); without one the request is added regardless (result 1), as row 1 shows
    // with append false.
    bool undoOnly, append;
    int result;
    Texts after;
  } rows[] = {
      {1, {"RUNNING"}, false, false, 1, {"RUNNING", "COPYMARK", "UNDO, " + request}},
      {2, {"COPYMARK", HeaderText("A", "1997 01/01")}, true, false, 1,
       {"COPYMARK", HeaderText("A", "1997 01/01"), "UNDO_ONLY, " + request}},
      // UNDO_ONLY drops the pending copy up to the next header.
      {3, pending, true, true, 2,
       {"COPYMARK", HeaderText("A", "1997 01/01"), "LINE A", "UNDO, IDX, C, M, W, X, 1997 01/01",
        HeaderText("C", "1997 01/03"), "LINE C", "UNDO_ONLY, " + request}},
      // UNDO drops everything after it but the undo requests; without append nothing is added.
      {4, pending, false, false, 2,
       {"COPYMARK", HeaderText("A", "1997 01/01"), "LINE A", "UNDO, IDX, C, M, W, X, 1997 01/01"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    Texts lines = {"[Commands]"};
    for (const std::string& text : row.before) lines.push_back(Sealed(text));
    lines.push_back("[Variables]");
    WriteText(kScript, Lines(lines));
    FileOpContext ctx;
    // The request is passed with a line feed at its end, which must not reach the stored line or
    // leave an empty one behind it.
    EXPECT_EQ(agent::QueueUndoRequest(ctx, kScript, request + "\n", row.undoOnly, row.append), row.result);
    EXPECT_EQ(CommandTexts(), row.after);
    EXPECT_EQ(scripttest::TextsOf(ReadText(kScript)).back(), "[Variables]");
  }
}

TEST_F(ScriptDistributionTest, UndoRequestsThatDoNothing) {
  const std::string request = "IDB, Computer, C:\\M.INI, Workstation, B, 1997 01/01";
  FileOpContext ctx;
  EXPECT_EQ(agent::QueueUndoRequest(ctx, "C:\\AGENT\\MISSING.USR", request, false, true), 0);
  // The seal 0 does not fit this header, so the line has the sealed shape and the right name but
  // fails verification.
  std::string before = Lines({"[Commands]", Sealed("COPYMARK"), "2, 0, " + HeaderText("B", "1997 01/01")});
  WriteText(kScript, before);
  // This request stops before the name field, so there is nothing to match or queue. The result is
  // 0 and the file stays as it was.
  EXPECT_EQ(agent::QueueUndoRequest(ctx, kScript, "IDB, Computer, C:\\M.INI, Workstation", false, true), 0);
  EXPECT_EQ(ReadText(kScript), before);
  WriteText("C:\\AGENT\\PLAIN.INI", "[Control]\r\n");
  EXPECT_EQ(agent::QueueUndoRequest(ctx, "C:\\AGENT\\PLAIN.INI", request, false, true), 0);
  EXPECT_EQ(ReadText("C:\\AGENT\\PLAIN.INI"), "[Control]\r\n");
  // A header with an invalid seal is not the pending copy: the request is only appended.
  EXPECT_EQ(agent::QueueUndoRequest(ctx, kScript, request, false, false), 1);
  EXPECT_EQ(CommandTexts().back(), "UNDO, " + request);
  EXPECT_EQ(CommandTexts()[1], "unsealed:2, 0, " + HeaderText("B", "1997 01/01"));
}

TEST_F(ScriptDistributionTest, UndoRequestKeepsTheScriptsTimes) {
  WriteText(kScript, Lines({"[Commands]", Sealed("COPYMARK")}));
  win::FILETIME old = win::FileTimeFromTicks(125000000000000000ull);
  ASSERT_TRUE(win::SetFileTime(kScript, nullptr, &old, &old));
  FileOpContext ctx;
  // The time is just "T", which shows that queueing copies the field as it stands.
  EXPECT_EQ(agent::QueueUndoRequest(ctx, kScript, "I, C, M, W, B, T", true, true), 1);
  win::FILETIME written;
  ASSERT_TRUE(win::GetFileTime(kScript, nullptr, nullptr, &written));
  EXPECT_EQ(win::CompareFileTime(written, old), 0);
  EXPECT_EQ(CommandTexts().back(), "UNDO_ONLY, I, C, M, W, B, T");
}

}  // namespace
