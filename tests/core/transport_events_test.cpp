// The manager's events at the agent's real listener, its names when they are in use, and the
// listener's lifetime while the work thread holds it.
#include "agent/core/transport_events.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "agent/core/listener.h"
#include "agent/core/work_seams.h"
#include "agent/core/work_state.h"
#include "agent/setup/security_settings.h"
#include "tests/core/agent_link_fixture.h"

namespace coretest {
namespace {

// Raises the manager's events from a client at a listener opened by OpenListener and checks what
// reaches the agent's work. Two recorders stand in for the distribution runner and the undo
// recorder: they note each call and return values that can be recognised in the reply. The runner
// can be held, which keeps the work thread busy while further events arrive. Both the recorders
// and the work state are reached through globals, so the teardown must end the work and the
// listener before it detaches them.
class RecordingRunner : public agent::DistributionRunner {
 public:
  void RunDistributions(std::uint32_t request) override {
    // Noted before the wait, so a held run has already left its request here. The test reads the
    // list only after the work thread has ended.
    requests.push_back(request);
    while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Purge() override { ++purges; }
  std::vector<std::uint32_t> requests;
  // Atomic because the test clears it while the work thread is polling it.
  std::atomic<bool> hold{false};
  int purges = 0;
};

class RecordingUndo : public agent::UndoRecorder {
 public:
  int RecordBackups(const std::string& files) override {
    seen.push_back("backup:" + files);
    return 0;
  }
  int AppendUndoScript(const std::string& lines) override {
    seen.push_back("undo:" + lines);
    return 7;
  }
  int ScheduleRestartReplace(const std::string& target, const std::string& source) override {
    seen.push_back("replace:" + target + "|" + source);
    // Does not fit in 16 bits: the low half is 2, and that is what the reply must show.
    return 0x10002;
  }
  void TrimUndoFile(std::int32_t) override {}
  std::vector<std::string> seen;
};

class TransportEventsTest : public AgentLinkTest {
 protected:
  void SetUp() override {
    AgentLinkTest::SetUp();
    agent::Settings().nodeName = "WS17";
    agent::SetDistributionRunner(&m_runner);
    agent::SetUndoRecorder(&m_undo);
    agent::TheWorkState().uniqueNameCounter = 0;
  }
  void TearDown() override {
    // The hold must go first, or a run still waiting on it would use up the whole timeout of the
    // next line. The recorders are detached only when neither the work thread nor the listener can
    // call them any more.
    m_runner.hold = false;
    agent::WaitForWorkThread(30000);
    agent::TheListener().Reset();
    agent::SetDistributionRunner(nullptr);
    agent::SetUndoRecorder(nullptr);
    agent::WorkState& work = agent::TheWorkState();
    work.workBusy = 0;
    work.exchangeBusy = 0;
    work.purgeRequest = 0;
    work.lastEnquiry = 0;
    agent::TheSecuritySettings() = {};
    AgentLinkTest::TearDown();
  }
  std::unique_ptr<CRemote> Manager(const char* to) {
    std::unique_ptr<CRemote> client(new CRemote("XPNBIOS.DLL"));
    EXPECT_EQ(client->Connect(to), 0) << client->m_reply;
    client->SetPassword(kLink);
    return client;
  }
  RecordingRunner m_runner;
  RecordingUndo m_undo;
};

TEST_F(TransportEventsTest, StatusEnquiryIsAnsweredAndRefusedWhileTheMasterCopyIsExchanged) {
  ASSERT_TRUE(agent::OpenListener());
  ASSERT_EQ(agent::TheListener().Get()->m_status, 0);
  // The listener's name is the node name WS17 with an underscore in front, as the XPNBIOS.DLL
  // transport asks for.
  auto manager = Manager("_WS17");
  EXPECT_EQ(manager->RaiseEvent(41), 0) << manager->m_reply;
  EXPECT_NE(agent::TheWorkState().lastEnquiry.load(), 0u);
  // Cleared so that the last check can tell whether the refused enquiry was noted; it must stay 0.
  agent::TheWorkState().lastEnquiry = 0;
  agent::TheWorkState().exchangeBusy = 1;
  EXPECT_EQ(manager->RaiseEvent(41), transport::StatusEventRefused);
  EXPECT_EQ(agent::TheWorkState().lastEnquiry.load(), 0u);
}

TEST_F(TransportEventsTest, RunNowStartsTheWorkOnceAndPurgeWaitsForIt) {
  ASSERT_TRUE(agent::OpenListener());
  auto manager = Manager("_WS17");
  // Keeps the first run going, so the second event 38 and the purge meet a busy agent.
  m_runner.hold = true;
  // Any value but 0 would do: it shows that event 38 clears the field.
  agent::TheWorkState().lastEnquiry = 5;
  EXPECT_EQ(manager->RaiseEvent(38), 0);
  EXPECT_EQ(agent::TheWorkState().lastEnquiry.load(), 0u);
  EXPECT_EQ(manager->RaiseEvent(38), 0);  // busy: nothing more is started
  EXPECT_EQ(manager->RaiseEvent(43), 0);
  // While work is running the purge is only noted in purgeRequest; the runner is not called.
  EXPECT_EQ(agent::TheWorkState().purgeRequest.load(), 1);
  EXPECT_EQ(m_runner.purges, 0);
  m_runner.hold = false;
  ASSERT_TRUE(agent::WaitForWorkThread(30000));
  // One entry for two events: the second 38 was answered with 0 but started no run.
  EXPECT_EQ(m_runner.requests, std::vector<std::uint32_t>{38});
  EXPECT_EQ(manager->RaiseEvent(43), 0);
  // The idle agent purges at once. The total is 1, so the earlier request, noted during the work,
  // has not called Purge on this runner.
  EXPECT_EQ(m_runner.purges, 1);
}

TEST_F(TransportEventsTest, TextEventsGoToTheUndoRecorder) {
  ASSERT_TRUE(agent::OpenListener());
  auto manager = Manager("_WS17");
  EXPECT_EQ(manager->RaiseEvent(128, "C:\\A.DLL"), 0);
  // The reply text is the recorder's return value as a decimal number.
  EXPECT_STREQ(manager->m_reply, "0");
  manager->RaiseEvent(130, "OLE_OA1, FileService, Delete");
  EXPECT_STREQ(manager->m_reply, "7");
  // The text is split at the equals sign: NUL is the target and C:\OLD.DLL the source.
  manager->RaiseEvent(133, "NUL=C:\\OLD.DLL");
  EXPECT_STREQ(manager->m_reply, "2");  // the recorder's 16-bit result
  manager->RaiseEvent(133, "C:\\NO-EQUALS");
  // Without an equals sign the reply is 1 and the recorder is not called, so the list below has
  // only three entries.
  EXPECT_STREQ(manager->m_reply, "1");
  EXPECT_EQ(m_undo.seen, (std::vector<std::string>{"backup:C:\\A.DLL", "undo:OLE_OA1, FileService, Delete",
                                                   "replace:NUL|C:\\OLD.DLL"}));
}

TEST_F(TransportEventsTest, NamesInUseGiveTheNetworkNameWithACounter) {
  std::unique_ptr<CRemote> holder0(new CRemote("XPNBIOS.DLL", 6, "_WS17", nullptr, 0, 1, 0));
  std::unique_ptr<CRemote> holder1(new CRemote("XPNBIOS.DLL", 6, "WS170", nullptr, 0, 1, 0));
  ASSERT_EQ(holder1->m_status, 0);
  ASSERT_TRUE(agent::OpenListener());
  EXPECT_EQ(agent::TheListener().Get()->m_status, 0);
  // _WS17 is taken, counter 0 gives WS170, also taken, and counter 1 gives WS171, which is free.
  // The counter moves on after each name it gives, so it ends at 2.
  EXPECT_EQ(agent::TheWorkState().uniqueNameCounter.load(), 2u);
  auto manager = Manager("WS171");
  EXPECT_EQ(manager->RaiseEvent(41), 0) << manager->m_reply;
}

TEST_F(TransportEventsTest, ListenerNames) {
  // 16 characters at most: the underscore and the first 15 of the name.
  EXPECT_EQ(agent::ListenerName("XPNBIOS.DLL", "ABCDEFGHIJKLMNOPQRST"), "_ABCDEFGHIJKLMNO");
  EXPECT_EQ(agent::ListenerName("xpnbios.dll", "WS17"), "WS17");  // the search keeps the case
  EXPECT_EQ(agent::ListenerName("XPTCP.DLL", "WS17"), "WS17");
  struct Row {
    std::uint32_t counter;
    const char* name;
  } rows[] = {{0, "WORKSTA0"}, {1, "WORKSTA1"}, {10, "WORKST10"}, {9999999, "W9999999"},
              {12345678, "12345678"}, {99999999, "99999999"}};
  // The result has at most 8 characters, and the digits take precedence: counter 10 leaves room
  // for WORKST, 9999999 for W alone, and eight digits for no letter at all.
  for (const Row& row : rows) EXPECT_EQ(agent::UniqueListenerName("WORKSTATION", row.counter), row.name);
  EXPECT_EQ(agent::UniqueListenerName("AB", 3), "AB3");
}

TEST_F(TransportEventsTest, EveryNameInUseStopsStartUp) {
  std::vector<std::unique_ptr<CRemote>> holders;
  holders.emplace_back(new CRemote("XPNBIOS.DLL", 6, "_WS17", nullptr, 0, 1, 0));
  // Takes each name the opening can try, built with the same function and the same limit, so the
  // test still holds if the limit changes.
  for (unsigned i = 0; i < agent::kMaxListenerNameTries; ++i)
    holders.emplace_back(new CRemote("XPNBIOS.DLL", 6, agent::UniqueListenerName("WS17", i).c_str(), nullptr, 0, 1, 0));
  EXPECT_FALSE(agent::OpenListener());
  // A failed opening leaves no half-made listener behind.
  EXPECT_EQ(agent::TheListener().Get(), nullptr);
  EXPECT_NE(LogText().find("WA04024X->Transport error:Name already in use on local machine"), std::string::npos)
      << LogText();
}

TEST_F(TransportEventsTest, LockedDirectoriesReachTheListener) {
  agent::TheSecuritySettings().lockedEntries = {"C:\\PRIVATE"};
  WriteText("C:\\PRIVATE\\SECRET.TXT", "secret");
  WriteText("C:\\OPEN\\FREE.TXT", "free");
  ASSERT_TRUE(agent::OpenListener());
  auto manager = Manager("_WS17");
  EXPECT_EQ(manager->GetFile("::WS17::C:\\OPEN\\FREE.TXT", "C:\\GOT1.TXT", nullptr, 0, 0), 0) << manager->m_reply;
  // Asked for in lower case while the entry is in upper case: the comparison ignores case, so the
  // file is still refused.
  EXPECT_EQ(manager->GetFile("C:\\private\\SECRET.TXT", "C:\\GOT2.TXT", nullptr, 0, 0),
            transport::StatusSecurityViolation);
}

// The work thread keeps its reference while the event thread replaces the listener.
TEST_F(TransportEventsTest, AReplacedListenerLivesWhileItIsUsed) {
  ASSERT_TRUE(agent::OpenListener());
  // This second reference plays the part of the work thread, which may still be using the listener
  // when it is replaced.
  std::shared_ptr<CRemote> used = agent::TheListener().Get();
  std::thread replacer([] { agent::TheListener().Set(agent::MakeListener("XPNBIOS.DLL", "OTHER", nullptr)); });
  replacer.join();
  EXPECT_NE(agent::TheListener().Get(), used);
  char address[64] = {};
  EXPECT_NE(used->GetAddress(address, sizeof address), 0);
  // The holder has let go of the old listener, so this reference is the last one and its release
  // destroys the object.
  EXPECT_EQ(used.use_count(), 1);
}

}  // namespace
}  // namespace coretest
