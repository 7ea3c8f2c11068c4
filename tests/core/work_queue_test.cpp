// WSAGENT.QUE sent to a manager listener: busy and refused calls, lines without arguments, a
// manager that cannot be reached; WSAGENT.OEX worked off line by line and marked in place.
#include "agent/core/work_queue.h"
#include "agent/link/manager_link.h"

#include "agent/core/method_line_executor.h"
#include "agent/script/script_line.h"
#include "agent/script/seal_seed.h"
#include "tests/core/agent_link_fixture.h"

namespace coretest {
namespace {

// Runs agent::SendQueue and agent::RunPendingMethods over files written to the test station, then
// checks which calls or lines went out, what is left in the file and what was logged. Both
// functions are held to one rule: a finished line, whether it succeeded or failed for good, gets
// ';' over its first byte; a line to be tried again stays untouched and ends the run; a file
// without live lines is deleted. Queue tests script the manager's answers through StartManager.
// Most pending-method tests put ScriptedExecutor in place of the real executor and read its static
// records, which PendingMethodsTest clears before each test.
const char kQueue[] = "C:\\AGENT\\WSAGENT.QUE";
const char kPending[] = "C:\\AGENT\\WSAGENT.OEX";

using QueueTest = AgentLinkTest;

// The blanks differ on purpose. A line is split at its first two commas, and the rest, commas
// included, is the argument text. Blanks before a field are dropped but blanks after it stay, so
// the third line arrives as "Vantorix.NAS_Batch |StatusDatabase |WS17,3".
const std::string kThreeLines =
    "Vantorix.NAS_Batch, StatusDatabase, WS17,1\n"
    "Vantorix.NAS_Batch,ChangedPassword,WS17,_ANNE\n"
    "Vantorix.NAS_Batch , StatusDatabase , WS17,3\n";

// The lines sent before are marked, so that the next send goes on with the line the manager did
// not take and none is reported twice.
TEST_F(QueueTest, ABusyManagerKeepsTheFileFromTheLineItDidNotTake) {
  for (std::uint8_t answer : {transport::StatusBusy, transport::StatusTryLater, transport::StatusUnreachable}) {
    SCOPED_TRACE(answer);
    m_calls.clear();
    // The first call is taken and the second gets the busy answer. Calls after the scripted
    // answers succeed, which lets the second SendQueue below finish the file.
    StartManager({0, answer});
    WriteText(kQueue, kThreeLines);
    agent::SendQueue(kQueue, nullptr);
    // The busy call is in the list too, since it did reach the manager; the third line was never
    // tried.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Vantorix.NAS_Batch|StatusDatabase|WS17,1",
                                                 "Vantorix.NAS_Batch|ChangedPassword|WS17,_ANNE"}));
    // The mark overwrites the 'V' of the first line instead of being put before it, so the file
    // keeps its length and the later lines their places.
    EXPECT_EQ(ReadText(kQueue), ";" + kThreeLines.substr(1));
    m_calls.clear();
    agent::SendQueue(kQueue, nullptr);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Vantorix.NAS_Batch|ChangedPassword|WS17,_ANNE",
                                                 "Vantorix.NAS_Batch |StatusDatabase |WS17,3"}));
    EXPECT_FALSE(Exists(kQueue));
  }
}

TEST_F(QueueTest, ALineRefusedForGoodIsNotSentAgainWhenALaterOneKeepsTheFile) {
  StartManager({transport::StatusRefused, 0, transport::StatusBusy});
  WriteText(kQueue, kThreeLines);
  agent::SendQueue(kQueue, nullptr);
  EXPECT_EQ(ReadText(kQueue), ";antorix.NAS_Batch, StatusDatabase, WS17,1\n;antorix.NAS_Batch,ChangedPassword,WS17,_ANNE\n"
                              "Vantorix.NAS_Batch , StatusDatabase , WS17,3\n");
  m_calls.clear();
  agent::SendQueue(kQueue, nullptr);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Vantorix.NAS_Batch |StatusDatabase |WS17,3"}));
  const std::string log = LogText();
  // Equal first and last positions mean at most one entry. They are also equal when there is none,
  // so the next check is needed as well.
  EXPECT_EQ(log.find("WA03047X"), log.rfind("WA03047X")) << log;  // logged once
  EXPECT_NE(log.find("WA03047X"), std::string::npos) << log;
  EXPECT_FALSE(Exists(kQueue));
}

TEST_F(QueueTest, ARefusedCallIsLoggedAndTheRestIsSent) {
  StartManager({0, transport::StatusRefused});
  // Two odd lines follow the three: "not a call" has no comma and never reaches the manager, while
  // "Reset" has no arguments and arrives with an empty argument text.
  WriteText(kQueue, kThreeLines + "not a call\nVantorix.NAS_Batch,Reset\n");
  agent::SendQueue(kQueue, nullptr);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Vantorix.NAS_Batch|StatusDatabase|WS17,1",
                                               "Vantorix.NAS_Batch|ChangedPassword|WS17,_ANNE",
                                               "Vantorix.NAS_Batch |StatusDatabase |WS17,3",
                                               "Vantorix.NAS_Batch|Reset|"}));
  // Refused and malformed lines count as finished, so they do not hold the file back.
  EXPECT_FALSE(Exists(kQueue));
  EXPECT_NE(LogText().find("WA03047X->Unable to execute line in queue file : "
                           "Vantorix.NAS_Batch,ChangedPassword,WS17,_ANNE(refused 4)\r\n"),
            std::string::npos)
      << LogText();
}

// No StartManager here, so nothing answers. The first line is not taken, no mark is written, and
// the log stays empty because the lines are still waiting, not lost.
TEST_F(QueueTest, AManagerThatCannotBeReachedKeepsTheFile) {
  WriteText(kQueue, kThreeLines);
  agent::SendQueue(kQueue, nullptr);
  EXPECT_EQ(ReadText(kQueue), kThreeLines);
  agent::Settings().transportType = "XPNOSUCH.DLL";  // no link can be made at all
  agent::SendQueue(kQueue, nullptr);
  EXPECT_EQ(ReadText(kQueue), kThreeLines);
  agent::SendQueue("C:\\AGENT\\NONE.QUE", nullptr);  // a missing file does nothing
  EXPECT_EQ(LogText(), "");
}

// The queue sent over the run's own link, as the end of a distribution sends it.
class RunLinkQueueTest : public QueueTest {
 protected:
  void SetUp() override {
    QueueTest::SetUp();
    agent::TakeLinkSettings(m_link);
    // The waiter notes the seconds asked for and returns at once, so a test can see a retry wait
    // without sitting through it.
    agent::SetRetryWaiter([this](unsigned seconds) { m_waits.push_back(seconds); });
  }
  // The waiter's lambda holds this fixture's pointer, so it is taken out before the fixture goes
  // away.
  void TearDown() override {
    agent::SetRetryWaiter(nullptr);
    agent::DropManagerLink(m_link, false);
    QueueTest::TearDown();
  }
  // Returns PathOk when the link stands. The failure text is dropped, as the tests look at the
  // result and at m_waits.
  int OpenLink() {
    std::string failure;
    return agent::OpenManagerLink(m_link, "MGR", agent::RemotePathForm::Backslash, agent::BusyKind::BusyOnly,
                                  &failure);
  }

  agent::ManagerLink m_link;
  std::vector<unsigned> m_waits;
};

TEST_F(RunLinkQueueTest, ABusyAnswerToTheQueueLeavesTheLinkFreeForTheNextTransfer) {
  for (std::uint8_t answer : {transport::StatusBusy, transport::StatusTryLater, transport::StatusUnreachable}) {
    SCOPED_TRACE(answer);
    m_waits.clear();
    // Busy on the very first line: nothing is marked, and the whole text must still be there
    // afterwards.
    StartManager({answer});
    WriteText(kQueue, kThreeLines);
    agent::SendQueue(kQueue, &m_link.endpoint);
    EXPECT_EQ(ReadText(kQueue), kThreeLines);
    // Not a busy connection: the next transfer of the run connects at once instead of waiting.
    EXPECT_EQ(OpenLink(), agent::PathOk);
    EXPECT_TRUE(m_waits.empty()) << ::testing::PrintToString(m_waits);
  }
}

// SendQueue must judge each line by its own call. If the old status were read as the first line's
// result, that line would be logged as failed or would keep the file.
TEST_F(RunLinkQueueTest, AFailureAnEarlierCallLeftOnTheLinkDoesNotCostTheFirstLine) {
  StartManager();
  ASSERT_EQ(OpenLink(), agent::PathOk);
  m_link.endpoint.remote->m_status = 16;  // as a transfer the manager refused leaves it
  WriteText(kQueue, kThreeLines);
  agent::SendQueue(kQueue, &m_link.endpoint);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Vantorix.NAS_Batch|StatusDatabase|WS17,1",
                                               "Vantorix.NAS_Batch|ChangedPassword|WS17,_ANNE",
                                               "Vantorix.NAS_Batch |StatusDatabase |WS17,3"}));
  EXPECT_FALSE(Exists(kQueue));
  EXPECT_EQ(LogText(), "");
}

// Each acknowledgement brings its own line end, so a second append starts a new line and the first
// stays as it was.
TEST_F(QueueTest, TheAcknowledgementIsAppended) {
  agent::AppendToFile(kQueue, agent::ChangedPasswordLine("WS17", "_ANNE"));
  agent::AppendToFile(kQueue, agent::ChangedPasswordLine("WS17", "_BOB"));
  EXPECT_EQ(ReadText(kQueue), "Vantorix.NAS_Batch,ChangedPassword,WS17,_ANNE\nVantorix.NAS_Batch,ChangedPassword,WS17,_BOB\n");
}

// An executor that records its lines and answers from a script.
class ScriptedExecutor : public agent::MethodLineExecutor {
 public:
  // Records the line and the link password before choosing the answer, so failed and stopped lines
  // are recorded too. Answers are used up from the front; once there are none, every line
  // succeeds.
  int Execute(const std::string& text) override {
    Lines().push_back(text);
    LinkPasswords().push_back(agent::TheManagerLink().linkPassword);
    if (Answers().empty()) return agent::MethodOk;
    const int answer = Answers().front();
    Answers().erase(Answers().begin());
    return answer;
  }
  // Static because RunPendingMethods gets its executor from the factory and the test never holds
  // that object. The lists last for the whole process, so SetUp must empty them.
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  // The manager link's password while each line ran.
  static std::vector<std::uint32_t>& LinkPasswords() {
    static std::vector<std::uint32_t> passwords;
    return passwords;
  }
  static std::vector<int>& Answers() {
    static std::vector<int> answers;
    return answers;
  }
  static std::unique_ptr<agent::MethodLineExecutor> Make() { return std::make_unique<ScriptedExecutor>(); }
};

class PendingMethodsTest : public AgentLinkTest {
 protected:
  void SetUp() override {
    AgentLinkTest::SetUp();
    ASSERT_TRUE(agent::SetSealSettings(agent::ShippedSealSettings()));
    ScriptedExecutor::Lines().clear();
    ScriptedExecutor::LinkPasswords().clear();
    ScriptedExecutor::Answers().clear();
  }
  // Taking the factory out matters for ManagerMethodLinesReachTheManager, which sets none and
  // needs the real executor.
  void TearDown() override {
    agent::SetMethodExecutorFactory(nullptr);
    agent::ClearSealSettings();
    AgentLinkTest::TearDown();
  }
  // Takes its text by value because SealLine changes it in place; the caller's plain text stays
  // usable for comparison.
  static std::string Sealed(std::string text) {
    EXPECT_TRUE(agent::SealLine(text));
    return text;
  }
};

TEST_F(PendingMethodsTest, LinesRunOnceAndAreMarked) {
  agent::SetMethodExecutorFactory(ScriptedExecutor::Make);
  const std::string a = Sealed("OLE_OA1, Vantorix, Reset, 1.00.00, , 4, -WS17");
  const std::string b = Sealed("OLE_OA1, Vantorix, Undo, 1.00.00, , 4, -WS17");
  // Five lines: a sealed one, a blank, one already marked, one without a seal, and another sealed
  // one. The two live sealed lines run, in their plain text; the unsealed one is logged instead of
  // run.
  WriteText(kPending, a + "\n\n;" + a.substr(1) + "\nOLE_OA1, Vantorix, Reset, 1.00.00, , 1, -X\n" + b + "\n");
  agent::RunPendingMethods(kPending);
  EXPECT_EQ(ScriptedExecutor::Lines(), (std::vector<std::string>{"OLE_OA1, Vantorix, Reset, 1.00.00, , 4, -WS17",
                                                                  "OLE_OA1, Vantorix, Undo, 1.00.00, , 4, -WS17"}));
  EXPECT_FALSE(Exists(kPending));
  EXPECT_NE(LogText().find("WA03047X->Unable to execute line in queue file : OLE_OA1, Vantorix, Reset, 1.00.00, , 1, -X\r\n"),
            std::string::npos)
      << LogText();
}

TEST_F(PendingMethodsTest, TheLinkCarriesTheTransportPasswordOnlyWhileTheFileRuns) {
  agent::SetMethodExecutorFactory(ScriptedExecutor::Make);
  agent::Settings().transportPassword = 0x1234;
  agent::Settings().linkPassword = 0x4C494E4B;
  agent::Settings().dialNumber = "OFFICE";
  agent::SetMethodFileRunning(agent::TheManagerLink(), false);
  // Two lines, so the password is sampled twice: 0x1234 must still be there for the second line
  // and must have given way to linkPassword after the run.
  WriteText(kPending, Sealed("OLE_OA1, Vantorix, Reset, 1.00.00, , 1, -A") + "\n" +
                          Sealed("OLE_OA1, Vantorix, Reset, 1.00.00, , 1, -B") + "\n");
  agent::RunPendingMethods(kPending);
  EXPECT_EQ(ScriptedExecutor::LinkPasswords(), (std::vector<std::uint32_t>{0x1234, 0x1234}));
  EXPECT_EQ(agent::TheManagerLink().linkPassword, 0x4C494E4Bu);
  // The run took the dial-up connection of the settings.
  EXPECT_EQ(agent::TheManagerLink().dialConnection, "OFFICE");
}

TEST_F(PendingMethodsTest, AStopKeepsItsLineAndTheFile) {
  agent::SetMethodExecutorFactory(ScriptedExecutor::Make);
  // A is answered with a failure and still marked, B with a stop and left live, and C is not
  // reached.
  ScriptedExecutor::Answers() = {agent::MethodFailed, agent::MethodStop};
  const std::string a = Sealed("OLE_OA1, Vantorix, Reset, 1.00.00, , 1, -A");
  const std::string b = Sealed("OLE_OA1, Vantorix, Reset, 1.00.00, , 1, -B");
  const std::string c = Sealed("OLE_OA1, Vantorix, Reset, 1.00.00, , 1, -C");
  WriteText(kPending, a + "\r\n" + b + "\r\n" + c + "\r\n");
  agent::RunPendingMethods(kPending);
  EXPECT_EQ(ScriptedExecutor::Lines().size(), 2u);
  EXPECT_EQ(ReadText(kPending), ";" + a.substr(1) + "\r\n" + b + "\r\n" + c + "\r\n");
  // The next run goes on with the stopped line.
  agent::RunPendingMethods(kPending);
  // The records are not cleared between the runs: two lines from the first and two from the
  // second, so index 2 is where the second run began.
  EXPECT_EQ(ScriptedExecutor::Lines().size(), 4u);
  EXPECT_EQ(ScriptedExecutor::Lines()[2], "OLE_OA1, Vantorix, Reset, 1.00.00, , 1, -B");
  EXPECT_FALSE(Exists(kPending));
}

TEST_F(PendingMethodsTest, ManagerMethodLinesReachTheManager) {
  // The three answers go to the lines that reach the manager, the first, second and fifth; the
  // third and fourth fail before any call. "WS17,_ANNE" has the stated 10 characters, "WS17" has 4
  // and not 9, and an empty length is accepted.
  StartManager({0, transport::StatusRefused, transport::StatusBusy});
  WriteText(kPending, Sealed("OLE_OA1, Vantorix, ChangedPassword, 1.00.00, , 10, -WS17,_ANNE") + "\n" +
                          Sealed("OLE_OA1, vantorix, Reset, 1.00.00, , , -WS17") + "\n" +
                          Sealed("OLE_OA1, Vantorix, Reset, 1.00.00, , 9, -WS17") + "\n" +   // wrong length
                          Sealed("OLE_OA1, SystemEditor, Reboot, 1.00.00, , 3, -Now") + "\n" +  // no editor yet
                          Sealed("OLE_OA1, Vantorix, Undo, 1.00.00, , 4, -WS17") + "\n");   // busy: stop
  agent::RunPendingMethods(kPending);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Vantorix.NAS_Batch|ChangedPassword|WS17,_ANNE",
                                               "Vantorix.NAS_Batch|Reset|WS17", "Vantorix.NAS_Batch|Undo|WS17"}));
  const std::string log = LogText();
  EXPECT_NE(log.find("WA03016X->The length specified does not match the length of the method data."), std::string::npos)
      << log;
  EXPECT_NE(log.find("WA03013X->Unable to initialize the 'SystemEditor' editor."), std::string::npos) << log;
  EXPECT_NE(log.find("WA02026X->refused 4"), std::string::npos) << log;
  // The busy line stays for the next run; every line before it is marked.
  const std::string left = ReadText(kPending);
  // Success, refusal, wrong length and missing editor each leave a mark, which makes four.
  EXPECT_EQ(std::count(left.begin(), left.end(), ';'), 4) << left;
  // A sealed line begins with "2, " and a marked one with ";, ", so this finds a line that is
  // still live.
  EXPECT_NE(left.find("\n2, "), std::string::npos) << left;
}

}  // namespace
}  // namespace coretest
