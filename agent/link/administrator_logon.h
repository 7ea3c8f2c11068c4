// The administrator account a distribution may run under (the manager hands it out). The logon
// work installs the real instance at start-up; until then the default has no account to log on,
// so every call does nothing and says so in its result.
#pragma once

#include <cstdint>

namespace agent {

class AdministratorLogon {
 public:
  virtual ~AdministratorLogon() = default;
  // 0 success or nothing to do, 1 logon failed (logged), 3 the manager could not be reached,
  // other values from the manager's answer. Nothing happens when a token exists.
  virtual std::uint16_t LogonAdministrator() = 0;
  // Ends the impersonation and forgets the token.
  virtual void EndAdministrator() = 0;
  // Around calls that must run in the agent's own account.
  virtual void PauseImpersonation() = 0;
  // 0 impersonating again; 1 no token or impersonation failed.
  virtual int ResumeImpersonation() = 0;
};

// The default: no administrator account is known, so there is nothing to log on (0) and nothing
// to resume (1, no token).
class NoAdministratorLogon : public AdministratorLogon {
 public:
  std::uint16_t LogonAdministrator() override { return 0; }
  void EndAdministrator() override {}
  void PauseImpersonation() override {}
  int ResumeImpersonation() override { return 1; }
};

// The installed instance (never null; null restores the default; the caller keeps ownership).
AdministratorLogon& TheAdministratorLogon();
void SetAdministratorLogon(AdministratorLogon* logon);

}  // namespace agent
