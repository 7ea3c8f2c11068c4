// AgentLinkTest: a fresh station with a private LAN, the agent's settings pointing at a manager
// listener of the test ("MGR" on the NetBIOS emulation) whose method answers the test scripts.
#pragma once

#include <stdlib.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "agent/log/agent_log.h"
#include "agent/state/agent_settings.h"
#include "tests/support/station_test.h"
#include "transport/remote.h"

namespace coretest {

// Puts an agent and its manager into one process: SetUp makes a station and a private LAN
// directory, gives both ends the same site key and link password, and fills the agent's settings.
// A test then calls StartManager, lets the agent code make its calls, and reads what arrived from
// Calls.
constexpr std::uint32_t kLink = 0x4C494E4B;

class AgentLinkTest : public testsupport::StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    m_lan = testsupport::MakeTempDir("core-lan");
    ::setenv("DESKWARD_LAN_DIR", m_lan.c_str(), 1);
    CRemote::SetSiteKey("core-test-site");
    CRemote::SetLinkPassword(kLink);
    agent::ResetSettings();
    agent::AgentSettings& s = agent::Settings();
    s.transportType = "XPNBIOS.DLL";
    s.remoteSource = "\\\\MGR\\SCRIPTS\\WS17.INI";
    s.linkPassword = kLink;
    s.agentDirectory = "C:\\AGENT\\";
    s.networkName = "WS17";
    agent::SetAgentDirectory(s.agentDirectory);
    WriteText("C:\\AGENT\\keep", "");
  }
  void TearDown() override {
    // The manager goes first, while its LAN directory and the variable naming it still exist.
    // After a failure the directory is left on disk.
    m_manager.reset();
    ::unsetenv("DESKWARD_LAN_DIR");
    CRemote::SetSiteKey("");
    agent::ResetSettings();
    if (!HasFailure()) testsupport::RemoveTree(m_lan);
    StationTest::TearDown();
  }

  // The manager answers its calls with these statuses in turn, then 0.
  void StartManager(std::vector<std::uint8_t> answers = {}) {
    m_answers.assign(answers.begin(), answers.end());
    // The old listener is destroyed before the new one is built; a single reset(new ...) would
    // build the second MGR while the first still lives.
    m_manager.reset();
    m_manager.reset(new CRemote("XPNBIOS.DLL", 6, "MGR", nullptr, 0, 1, 0));
    ASSERT_EQ(m_manager->m_status, 0) << m_manager->m_reply;
    m_manager->SetMethodHandler([this](const transport::MethodCall& call) {
      std::lock_guard<std::mutex> hold(m_lock);
      m_calls.push_back(call.object + "|" + call.method + "|" + call.arguments);
      transport::MethodAnswer answer;
      // With answers {5}, the first call gets status 5 and "refused 5", the later ones 0 and
      // "recorded".
      if (!m_answers.empty()) {
        answer.status = m_answers.front();
        m_answers.pop_front();
      }
      answer.reply = answer.status == 0 ? "recorded" : "refused " + std::to_string(answer.status);
      return answer;
    });
  }
  // Returns a copy made under m_lock, since the handler may add to m_calls meanwhile.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_calls;
  }
  std::string LogText() const { return ReadText("C:\\AGENT\\WSAGENT.LOG"); }

  std::string m_lan;
  std::unique_ptr<CRemote> m_manager;
  std::mutex m_lock;
  std::deque<std::uint8_t> m_answers;
  std::vector<std::string> m_calls;
};

}  // namespace coretest
