// RequestServiceInstall against an in-process listener standing for the manager: the call it makes,
// a busy manager, a refusal, the 95 family and a station without its site file.
#include "agent/setup/request_service_install.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "agent/link/manager_link.h"
#include "agent/link/site_settings.h"
#include "agent/state/agent_settings.h"
#include "platform/filesys.h"
#include "platform/sysinfo.h"
#include "tests/link/path_doubles.h"
#include "tests/support/family_test.h"
#include "tests/support/host_files.h"
#include "transport/remote.h"

namespace {

const char kProgram[] = "C:\\DESKWARD\\DESKWD32.EXE";

class RequestServiceInstallTest : public testsupport::FamilyTest {
 protected:
  void SetUp() override {
    FamilyTest::SetUp();
    WriteText("C:\\WINDOWS\\DWSITE.INI",
              testsupport::ReadHostFile(std::string(DESKWARD_SOURCE_DIR) + "/resources/site/DWSITE.INI"));
    std::string err;
    ASSERT_TRUE(agent::ReadSiteSettings("C:\\WINDOWS\\DWSITE.INI", &m_site, &err)) << err;
    agent::ResetSettings();
    // The manager: a listener that accepts only the fixed link password.
    CRemote::SetSiteKey(m_site.siteKey);
    CRemote::SetGlobalPassword(0, 0);
    CRemote::SetLinkPassword(m_site.linkPassword);
    m_manager.reset(new CRemote("XPTCP.DLL", 6, "*127.0.0.1:0", nullptr, 0, 1, 0));
    ASSERT_EQ(m_manager->m_status, 0) << m_manager->m_reply;
    m_manager->SetMethodHandler([this](const transport::MethodCall& call) {
      std::lock_guard<std::mutex> l(m_lock);
      m_calls.push_back(call.object + "." + call.method + "(" + call.arguments + ")");
      if (m_answers.empty()) return transport::MethodAnswer{0, "recorded"};
      const std::uint8_t status = m_answers.front();
      m_answers.erase(m_answers.begin());
      return transport::MethodAnswer{status, status == 0 ? "recorded" : "no"};
    });
    char address[64] = {};
    ASSERT_NE(m_manager->GetAddress(address, sizeof address), 0);
    m_address = address;
    // The site key comes from the site file: the request must not rely on this test's.
    CRemote::SetSiteKey("");
  }
  void TearDown() override {
    agent::DropManagerLink(agent::TheManagerLink(), true);
    m_manager.reset();
    CRemote::SetSiteKey("");
    agent::ResetSettings();
    FamilyTest::TearDown();
  }
  int Request() { return agent::RequestServiceInstall("XPTCP.DLL", m_address, "InstallServiceAgent", kProgram); }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_calls;
  }

  agent::SiteSettings m_site;
  std::unique_ptr<CRemote> m_manager;
  std::string m_address;
  std::mutex m_lock;
  std::vector<std::string> m_calls;
  std::vector<std::uint8_t> m_answers;
  std::unique_ptr<linktest::RecordedWaits> m_waits = std::make_unique<linktest::RecordedWaits>();
};

TEST_P(RequestServiceInstallTest, TheManagerIsAskedOnNtOnly) {
  if (!IsNt()) {
    EXPECT_EQ(Request(), 1);
    EXPECT_TRUE(Calls().empty());
    return;
  }
  std::string computer;
  ASSERT_TRUE(win::GetComputerName(&computer));
  EXPECT_EQ(Request(), 0);
  EXPECT_EQ(Calls(), std::vector<std::string>{"Vantorix.NAS_Batch.InstallServiceAgent(" + computer + "," + kProgram + ")"});
  EXPECT_TRUE(m_waits->Waits().empty());
  EXPECT_FALSE(agent::TheManagerLink().endpoint.remote);  // hung up after the call
}

TEST_P(RequestServiceInstallTest, BusyAndRefusedAnswers) {
  struct Row {
    std::vector<std::uint8_t> answers;
    int result;
    std::size_t calls;
    std::vector<unsigned> waits;
  } rows[] = {
      {{transport::StatusBusy}, 0, 2, {30}},                       // one busy answer is waited out
      {{transport::StatusBusy, transport::StatusBusy}, 3, 2, {30}},  // a second one gives up
      {{transport::StatusRefused}, 1, 1, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.result);
    {
      std::lock_guard<std::mutex> l(m_lock);
      m_calls.clear();
      m_answers = row.answers;
    }
    m_waits.reset();  // one waiter at a time: the old one's end uninstalls whatever is installed
    m_waits = std::make_unique<linktest::RecordedWaits>();
    // The 95 family never asks, whatever the manager would answer.
    EXPECT_EQ(Request(), IsNt() ? row.result : 1);
    EXPECT_EQ(Calls().size(), IsNt() ? row.calls : 0u);
    EXPECT_EQ(m_waits->Waits(), IsNt() ? row.waits : std::vector<unsigned>{});
    agent::DropManagerLink(agent::TheManagerLink(), true);
  }
}

TEST_P(RequestServiceInstallTest, WithoutTheSiteFileNothingIsAsked) {
  ASSERT_TRUE(win::DeleteFile("C:\\WINDOWS\\DWSITE.INI"));
  EXPECT_EQ(Request(), 1);
  EXPECT_TRUE(Calls().empty());
}

DESKWARD_PER_FAMILY(RequestServiceInstallTest);

}  // namespace
