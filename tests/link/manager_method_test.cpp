// The partner of a manager call and the server part of a remote source.
#include "agent/link/manager_method.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agent/state/agent_settings.h"

namespace {

TEST(ManagerMethod, ServerPartAndPartner) {
  struct Row {
    int n;
    const char* remoteSource;
    const char* runServer;
    const char* partner;
  } rows[] = {
      {1, "\\\\MGR\\SCRIPTS\\WS17.INI", "", "MGR"},
      {2, "\\\\MGR\\SCRIPTS\\WS17.INI", "mgr", "127.0.0.1:4711"},  // the run's own server: the manager's address
      {3, "\\\\OTHER\\SCRIPTS\\WS17.INI", "MGR", "OTHER"},
      {4, "\\\\MGR", "", "MGR"},
      {5, "\\\\", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    agent::ResetSettings();
    agent::Settings().remoteSource = row.remoteSource;
    agent::Settings().runRemoteServer = row.runServer;
    agent::Settings().managerAddress = "127.0.0.1:4711";
    EXPECT_EQ(agent::ManagerPartner(), row.partner);
  }
  agent::ResetSettings();
}

TEST(ManagerMethod, UnknownTransportLeavesItsStatus) {
  agent::ResetSettings();
  agent::Settings().transportType = "NOSUCH.DLL";
  agent::ManagerEndpoint link;
  EXPECT_EQ(agent::RunManagerMethod(link, agent::kManagerBatchObject, "SetKeyName", "WS17,A,1"), 14);
  ASSERT_TRUE(link.remote);
  agent::DropManagerEndpoint(link, true);
  EXPECT_FALSE(link.remote);
}

TEST(ManagerMethod, RetryWaitEndsWhenTheManagerAnnouncesItself) {
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    agent::WaitRetry(900);  // a quarter of an hour unless ended
    done = true;
  });
  // The announcement may come before the wait has begun; it is repeated until the wait ends.
  while (!done) {
    agent::EndRetryWait();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  waiter.join();  // reached only because the wait ended early (else the test's time-out fails it)
}

}  // namespace
