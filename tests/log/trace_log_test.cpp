// The developer traces: the line trace and the operation trace, switched through DWTRACE.INI.
#include "agent/log/trace_log.h"

#include <cctype>
#include <thread>
#include <vector>

#include "tests/support/station_test.h"

namespace {

// The text with every "HH:MM:SS MM/DD/YY" written as "<clock>".
std::string MaskClock(const std::string& text) {
  // A 0 stands for any digit and every other character for itself, so the mask checks the form of
  // a time stamp, not whether it is a real time.
  static const std::string shape = "00:00:00 00/00/00";
  // Reads shape.size() characters from the given position without a bounds check; the loop below
  // tests the remaining length before it calls this.
  auto fits = [&](size_t at) {
    for (size_t i = 0; i < shape.size(); ++i) {
      char c = text[at + i];
      if (shape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i]) return false;
    }
    return true;
  };
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (i + shape.size() <= text.size() && fits(i)) {
      out += "<clock>";
      i += shape.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

class LineTraceTest : public testsupport::StationTest {
 protected:
  void TearDown() override {
    // Leaves the process-wide trace off for the tests that follow.
    std::remove(Host("C:\\WINDOWS\\DWTRACE.INI").c_str());
    // Deleting the file is not enough: the trace keeps its state until InitLineTrace looks at the
    // settings again.
    agent::InitLineTrace();
    StationTest::TearDown();
  }
  // The order matters, because InitLineTrace picks up what is in the file at the time of the call.
  void Ini(const std::string& deskwardSection) {
    WriteText("C:\\WINDOWS\\DWTRACE.INI", "[DESKWARD]\r\n" + deskwardSection);
    agent::InitLineTrace();
  }
  static constexpr const char* kDefaultTrace = "C:\\WINDOWS\\DWTRACE.LOG";
};

// The trace needs a level of 2 or more; a missing file, a missing key and a negative level all
// leave it off. Row 6 shows that the key's case and the blanks around the equals sign don't
// matter.
TEST_F(LineTraceTest, OnOnlyAboveLevelOne) {
  struct Row {
    int n;
    const char* section;  // null: no DWTRACE.INI
    bool on;
  };
  const Row rows[] = {
      {1, nullptr, false},           {2, "", false},
      {3, "LogLevel=1\r\n", false},  {4, "LogLevel=0\r\n", false},
      {5, "LogLevel=2\r\n", true},   {6, "loglevel = 7\r\n", true},
      {7, "LogLevel=-5\r\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // A trace left by an earlier row would make the Exists check below true for a row that is off.
    std::remove(Host(kDefaultTrace).c_str());
    if (row.section) {
      Ini(row.section);
    } else {
      std::remove(Host("C:\\WINDOWS\\DWTRACE.INI").c_str());
      agent::InitLineTrace();
    }
    EXPECT_EQ(agent::LineTraceOn(), row.on);
    agent::TraceLine("CoreMethod\n");
    EXPECT_EQ(Exists(kDefaultTrace), row.on);
  }
}

TEST_F(LineTraceTest, ScriptLinesShowTheirFirstEightyCharacters) {
  Ini("LogLevel=2\r\n");
  std::string line(200, 'x');
  // Changing letters show which part was kept: the first eighty characters start with A and end
  // with B, since 79 modulo 26 is 1.
  for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('A' + i % 26);
  // TraceScriptLine adds the "Line-" prefix and the line end itself, while TraceLine writes what
  // it gets and turns the caller's "\n" into CRLF.
  agent::TraceScriptLine(line);
  agent::TraceScriptLine("COPYMARK");
  agent::TraceLine("Create Object SystemEditor\n");
  EXPECT_EQ(ReadText(kDefaultTrace),
            "Line-" + line.substr(0, 80) + "\r\nLine-COPYMARK\r\nCreate Object SystemEditor\r\n");
}

TEST_F(LineTraceTest, LogFileNamesTheTraceFile) {
  // Writing a file here makes the directory exist. The trace doesn't create one, as the test with
  // C:\NOWHERE shows.
  WriteText("C:\\TRACE\\keep", "");
  Ini("LogLevel=2\r\nLogFile=C:\\TRACE\\MINE.LOG\r\n");
  agent::TraceLine("Execute Method:CopyFile\n");
  EXPECT_EQ(ReadText("C:\\TRACE\\MINE.LOG"), "Execute Method:CopyFile\r\n");
  EXPECT_FALSE(Exists(kDefaultTrace));
}

TEST_F(LineTraceTest, TracePathIsCutToTheBuffer) {
  // 3 + 200 + 1 + 100 characters; a 260-byte buffer keeps 259, so the name keeps 55 of its 100.
  std::string dir = "C:\\" + std::string(200, 'D');
  WriteText(dir + "\\keep", "");
  Ini("LogLevel=2\r\nLogFile=" + dir + "\\" + std::string(100, 'N') + "\r\n");
  agent::TraceLine("cut\n");
  // A path that is too long is not refused: the trace goes to a file with the shortened name.
  EXPECT_EQ(ReadText(dir + "\\" + std::string(55, 'N')), "cut\r\n");
}

TEST_F(LineTraceTest, UnreachableTraceFileDropsTheWrite) {
  Ini("LogLevel=2\r\nLogFile=C:\\NOWHERE\\T.LOG\r\n");
  agent::TraceLine("dropped\n");
  EXPECT_FALSE(Exists("C:\\NOWHERE"));
}

TEST_F(LineTraceTest, ConcurrentWritersKeepTheirLinesWhole) {
  Ini("LogLevel=2\r\n");
  constexpr int kThreads = 4, kLines = 100;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) agent::TraceLine("T" + std::to_string(t) + "-" + std::to_string(i) + "\n");
    });
  }
  for (std::thread& w : writers) w.join();
  std::string text = ReadText(kDefaultTrace);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) {
      std::string line = "T" + std::to_string(t) + "-" + std::to_string(i) + "\r\n";
      // Searching with the CRLF keeps "T0-1" from being found inside "T0-10", and a line broken up
      // by another thread would not match.
      ASSERT_NE(text.find(line), std::string::npos) << line;
    }
  }
}

class OperationTraceTest : public testsupport::StationTest {
 protected:
  // The operation trace is process-wide, so a test that stops at a failed assertion must not leave
  // it open for the next one. A further close after the test's own does no harm.
  void TearDown() override {
    agent::TraceClose();
    StationTest::TearDown();
  }
};

// An empty path selects the default file in the Windows directory. The start line has no line end
// of its own, so the first text written follows the clock directly. Closing also sets the level
// back to 0.
TEST_F(OperationTraceTest, OpensWithAStartLineAndClosesWithAnEndLine) {
  agent::TraceOpen("", 1);
  EXPECT_TRUE(agent::TraceIsOpen());
  EXPECT_EQ(agent::TraceLevel(), 1);
  agent::TraceWrite("LookupAccountName %s returned %d\n", "admin", 5);
  agent::TraceClose();
  EXPECT_FALSE(agent::TraceIsOpen());
  EXPECT_EQ(agent::TraceLevel(), 0);
  EXPECT_EQ(MaskClock(ReadText("C:\\WINDOWS\\dwtrace.log")),
            "\r\n\r\nLog started at <clock>LookupAccountName admin returned 5\r\nLog ended at <clock>\r\n");
}

TEST_F(OperationTraceTest, LevelZeroOpensNothingAndWritesAreDropped) {
  agent::TraceOpen("C:\\OP.LOG", 0);
  agent::TraceWrite("dropped\n");
  agent::TraceClose();
  EXPECT_FALSE(Exists("C:\\OP.LOG"));
}

// The level alone doesn't tell whether anything is written: it stays at 3 although the open
// failed, and only TraceClose clears it. TraceIsOpen gives the real state.
TEST_F(OperationTraceTest, UnopenableFileKeepsTheLevelButDropsWrites) {
  agent::TraceOpen("C:\\NOWHERE\\OP.LOG", 3);
  EXPECT_FALSE(agent::TraceIsOpen());
  EXPECT_EQ(agent::TraceLevel(), 3);
  agent::TraceWrite("dropped\n");
  agent::TraceClose();
  EXPECT_EQ(agent::TraceLevel(), 0);
  EXPECT_FALSE(Exists("C:\\NOWHERE"));
}

TEST_F(OperationTraceTest, ReopeningAppends) {
  WriteText("C:\\OP.LOG", "before\r\n");
  agent::TraceOpen("C:\\OP.LOG", 2);
  agent::TraceClose();
  EXPECT_EQ(MaskClock(ReadText("C:\\OP.LOG")), "before\r\n\r\n\r\nLog started at <clock>Log ended at <clock>\r\n");
}

TEST_F(OperationTraceTest, SectionOfDwtraceIniOpensTheTraceWithItsBanner) {
  WriteText("C:\\WINDOWS\\dwtrace.ini",
            "[PipeClient]\r\nLogLevel=0\r\n[LogonUser]\r\nLogFile=C:\\LOGON.TXT\r\nLogLevel=2\r\n");
  // The first argument picks the INI section with its file and level, and the second goes in front
  // of "Begin" in the banner. Its trailing blank is what separates the two words.
  agent::BeginOperationTrace("LogonUser", "LogonUser ");
  EXPECT_EQ(agent::TraceLevel(), 2);
  agent::TraceWrite("OpenProcessToken OK\n");
  // Writes "End" and closes the trace, which adds the line with the end time.
  agent::EndOperationTrace();
  EXPECT_EQ(MaskClock(ReadText("C:\\LOGON.TXT")),
            "\r\n\r\nLog started at <clock>\r\n" + std::string(67, '*') +
                "\r\nLogonUser Begin\r\nOpenProcessToken OK\r\nEnd\r\nLog ended at <clock>\r\n");
  // The section that is off writes nothing, not even to the default file.
  agent::BeginOperationTrace("PipeClient", "PipeClient ");
  EXPECT_EQ(agent::TraceLevel(), 0);
  // The remark is dropped as well, because the section's level of 0 never opened a trace.
  agent::EndOperationTrace("closing remark\n");
  EXPECT_FALSE(Exists("C:\\WINDOWS\\dwtrace.log"));
}

TEST_F(OperationTraceTest, SectionWithoutLogFileUsesTheDefaultFile) {
  WriteText("C:\\WINDOWS\\DWTRACE.INI", "[PipeClient]\r\nLogLevel=1\r\n");
  agent::BeginOperationTrace("PipeClient", "PipeClient ");
  agent::EndOperationTrace();
  std::string text = ReadText("C:\\WINDOWS\\DWTRACE.LOG");
  // Searches only for the part between the two clock values, so this check needs no masking.
  EXPECT_NE(text.find("\r\n" + std::string(67, '*') + "\r\nPipeClient Begin\r\nEnd\r\nLog ended at "),
            std::string::npos)
      << text;
}

}  // namespace
