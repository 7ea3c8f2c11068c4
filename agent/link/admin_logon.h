// The administrator logon of the station: the account the manager hands out ("GetAdminLogin"),
// logged on as a service and impersonated by the work thread, or kept as the credentials of
// network connections on the 95 family. The real AdministratorLogon (administrator_logon.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "agent/link/administrator_logon.h"
#include "agent/link/manager_link.h"
#include "platform/module.h"
#include "platform/security.h"

namespace agent {

// Asks the manager for the administrator account over the link (to the manager's address; a link
// to another partner is hung up first; a busy manager is waited out, 30 s and then 60 s each time).
// connectionPassword identifies the call. 0: *user and *password hold the unscrambled texts (split
// at the first "|"; no "|": all is the user name). 1: the manager refused (3005 logged) or the site
// file's scrambler cannot be read; 3: not reachable or timed out, still busy, or stopped (nothing
// logged). The reply is wiped from the endpoint once read, and the link is dropped (released, not
// hung up) once the call has an answer.
std::uint16_t GetAdminLogin(ManagerLink& link, std::uint32_t connectionPassword, std::string* user,
                            std::string* password);

// The five functions of the security authority, looked up in ADVAPI32.DLL with file-error boxes
// off while it loads; usable only when all five are found.
class SecurityAuthority {
 public:
  SecurityAuthority();
  ~SecurityAuthority();
  SecurityAuthority(const SecurityAuthority&) = delete;
  SecurityAuthority& operator=(const SecurityAuthority&) = delete;
  bool Usable() const;

  win::LsaOpenPolicyProc openPolicy = nullptr;
  win::LsaCloseProc close = nullptr;
  win::LsaAddAccountRightsProc addAccountRights = nullptr;
  win::LsaRemoveAccountRightsProc removeAccountRights = nullptr;
  win::LsaNtStatusToWinErrorProc ntStatusToWinError = nullptr;

 private:
  win::HMODULE m_module = nullptr;
};

// Grants account SeTcbPrivilege and then SeServiceLogonRight on computer, every step in the open
// operation trace. 0 done (or no usable authority), 13 failed.
std::uint16_t EnableUserRight(const SecurityAuthority& lsa, const std::string& account, const std::string& computer);

// What the logon needs from the agent core.
struct AdministratorLogonHooks {
  // The current connection password (given with the GetAdminLogin call).
  std::function<std::uint32_t()> connectionPassword;
  // 95 family: the credentials of the network connections made from now on (none: the account's own).
  std::function<void(const std::optional<std::string>& user, const std::optional<std::string>& password)>
      setNetworkCredentials;
};

class StationAdministratorLogon : public AdministratorLogon {
 public:
  explicit StationAdministratorLogon(AdministratorLogonHooks hooks, ManagerLink& link = TheManagerLink());
  ~StationAdministratorLogon() override;

  std::uint16_t LogonAdministrator() override;
  void EndAdministrator() override;
  void PauseImpersonation() override;
  int ResumeImpersonation() override;

  // The account logged on (or given to the connections); empty when none.
  std::string Account() const;

 private:
  std::uint16_t LogonService(const std::string& user, const std::string& password);

  AdministratorLogonHooks m_hooks;
  ManagerLink& m_link;
  // None, the 95 family's marker (credentials stored, no token), or the logon token.
  std::atomic<win::HTOKEN> m_token{nullptr};
  std::string m_account;
};

}  // namespace agent
