/*
 * Keeps one process-wide pointer to the installed logon and answers with a do-nothing instance
 * while that pointer is null.
 */
#include "agent/link/administrator_logon.h"

#include <atomic>

namespace agent {

namespace {
NoAdministratorLogon g_noLogon;
std::atomic<AdministratorLogon*> g_logon{nullptr};
}  // namespace

AdministratorLogon& TheAdministratorLogon() {
  AdministratorLogon* set = g_logon.load();
  return set ? *set : g_noLogon;
}

void SetAdministratorLogon(AdministratorLogon* logon) { g_logon = logon; }

}  // namespace agent
