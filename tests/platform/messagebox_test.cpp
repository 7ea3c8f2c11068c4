// Message boxes: the line written, the station's box file, and the answer per button set.
#include "platform/messagebox.h"

#include <fstream>
#include <sstream>

#include "tests/support/station_test.h"

namespace {

using namespace win;

// Runs MessageBoxA under a station whose box file and answer the fixture sets, then compares the
// returned button, the captured standard error and the file. Configure names the box file under
// m_root, Boxes reads it back whole, and Answer rewrites the station's configuration and reloads
// it so that later calls see the new answer. A stderr capture has to be closed before the next one
// opens.
class MessageBoxTest : public testsupport::StationTest {
 protected:
  void Configure(StationConfig& cfg) override { cfg.messageBoxFile = m_root + "/boxes.txt"; }

  // Starts from the running configuration so that the box file survives the rewrite. A failed
  // ASSERT_TRUE leaves this helper, not the test that called it.
  void Answer(const std::string& answer) {
    StationConfig cfg = *Station();
    cfg.messageBoxAnswer = answer;
    std::string err;
    ASSERT_TRUE(WriteDefaultStationIni(m_root, cfg, &err)) << err;
    ASSERT_TRUE(ReloadStation(&err)) << err;
  }
  std::string Boxes() {
    std::ifstream in(m_root + "/boxes.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(MessageBoxTest, WritesOneLineToStandardErrorAndTheFile) {
  ::testing::internal::CaptureStderr();
  int answer = MessageBoxA(nullptr, "The agent already exists.\r\nIt is not started again.", "DESKWARD",
                           MB_OK | MB_ICONSTOP | MB_SERVICE_NOTIFICATION);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, IDOK);
  // The CR LF of the text becomes a backslash and an n, so one box stays one line.
  const std::string line = "[DESKWARD] The agent already exists.\\nIt is not started again.\n";
  EXPECT_EQ(err, line);
  EXPECT_EQ(Boxes(), line);
  ::testing::internal::CaptureStderr();
  MessageBoxA(nullptr, "second", "", MB_OK);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[] second\n");
  EXPECT_EQ(Boxes(), line + "[] second\n");
}

TEST_F(MessageBoxTest, AnswerIsTheStationsOrTheDefaultButton) {
  struct Row {
    int n;
    std::string answer;
    unsigned type;
    int expected;
  };
  // Row 10 shows that a configured answer wins over the default button: IDYES although
  // MB_DEFBUTTON2 points at No.
  const Row rows[] = {
      {1, "", MB_OK, IDOK},
      {2, "", MB_YESNO | MB_ICONQUESTION, IDYES},
      {3, "", MB_YESNO | MB_DEFBUTTON2, IDNO},
      {4, "", MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {5, "", MB_OKCANCEL | MB_DEFBUTTON3, IDOK},  // no third button: the first
      {6, "IDNO", MB_YESNO, IDNO},
      {7, "IDNO", MB_OK, IDOK},  // not a button of the box
      {8, "IDIGNORE", MB_ABORTRETRYIGNORE, IDIGNORE},
      {9, "IDCANCEL", MB_RETRYCANCEL, IDCANCEL},
      {10, "IDYES", MB_YESNO | MB_DEFBUTTON2, IDYES},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    Answer(row.answer);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "Restart now?", "Agent", row.type), row.expected);
    ::testing::internal::GetCapturedStderr();
  }
  ::testing::internal::CaptureStderr();
  // A type that is not accepted returns 0, which is no button, and writes no line.
  EXPECT_EQ(MessageBoxA(nullptr, "x", "y", 0x6), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(MessageBoxTest, UnknownAnswerInStationIniNamesTheKey) {
  StationConfig cfg;
  std::string err;
  EXPECT_FALSE(ParseStationIni("[Station]\nMessageBoxAnswer=MAYBE\n[Drives]\nC=fixed\n", m_root, &cfg, &err));
  EXPECT_NE(err.find("station.ini: [Station] MessageBoxAnswer:"), std::string::npos) << err;
}

}  // namespace
