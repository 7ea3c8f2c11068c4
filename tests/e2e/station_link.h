// StationLinkTest: a ManagerTest whose process speaks to fleetmgr through the agent's own link
// code: the station's site key, settings as a station with remote source \\MGR\SCRIPTS\WS17.INI
// over TCP, and a ManagerLink of its own with the fixed link password.
#pragma once

#include "agent/link/manager_link.h"
#include "agent/link/path_operations.h"
#include "agent/link/site_settings.h"
#include "agent/state/agent_settings.h"
#include "tests/e2e/manager_process.h"
#include "tests/link/path_doubles.h"
#include "transport/remote.h"

namespace e2e {

class StationLinkTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    std::string err;
    ASSERT_TRUE(agent::ReadSiteSettings("C:\\WINDOWS\\DWSITE.INI", &m_site, &err)) << err;
    CRemote::SetSiteKey(m_site.siteKey);
    agent::ResetSettings();
    agent::Settings().remoteSource = "\\\\MGR\\SCRIPTS\\WS17.INI";
    agent::Settings().transportType = "XPTCP.DLL";
    agent::Settings().linkPassword = m_site.linkPassword;
    agent::TakeLinkSettings(m_link);
    agent::SetMethodFileRunning(m_link, false);
  }
  void TearDown() override {
    agent::DropManagerLink(m_link, true);
    agent::ResetSettings();
    CRemote::SetSiteKey("");
    ManagerTest::TearDown();
  }
  // Starts fleetmgr serve and makes it the station's manager.
  void Start(std::vector<std::string> extra = {}) {
    StartManager(std::move(extra));
    agent::Settings().managerAddress = m_manager.Address();
  }
  agent::PathCall Call() { return agent::PathCall{m_link, m_local, m_errors, "WS17", nullptr, {}}; }

  agent::SiteSettings m_site;
  agent::ManagerLink m_link;
  linktest::FakeLocal m_local;
  linktest::RecordedErrors m_errors;
};

}  // namespace e2e
