// The station's accounts: names, groups, user rights and passwords, the last kept only as salted
// PBKDF2-HMAC-SHA256 digests. The store is security/accounts.txt of the station (docs/station.md,
// "Accounts"); the `station user` subcommand and the logon and security-authority functions use it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace win {

struct StationAccount {
  std::string name;                 // as first given
  std::vector<std::string> groups;  // "Administrators", ...
  std::vector<std::string> rights;  // "SeServiceLogonRight", "SeTcbPrivilege", ...
  bool hasPassword = false;         // an account without one can never log on
};

// Adds an account; false with ERROR_USER_EXISTS (1316) when the name is taken (no case),
// ERROR_INVALID_NAME for an empty name or one holding a tab, "\", "|", "," or a line break,
// ERROR_NOT_READY without a station. The password is hashed with a fresh random salt.
bool AddStationAccount(const std::string& name, std::string_view password, const std::vector<std::string>& groups,
                       const std::vector<std::string>& rights);
// Removes an account; ERROR_NO_SUCH_USER (1317) when there is none.
bool RemoveStationAccount(const std::string& name);
// A new password (new salt); ERROR_NO_SUCH_USER when there is no such account.
bool SetStationAccountPassword(const std::string& name, std::string_view password);
// The accounts in the order they were added; empty on failure or when there are none.
std::vector<StationAccount> ListStationAccounts();
// One account (no case); false with ERROR_NO_SUCH_USER.
bool FindStationAccount(const std::string& name, StationAccount* account);
// True when the account exists and password is its password (compared in constant time). False
// with ERROR_LOGON_FAILURE (1326) for an unknown account or a wrong password alike.
bool CheckStationAccountPassword(const std::string& name, std::string_view password);
// Adds (add) or removes rights of an account; rights it already has (or lacks) are no error.
bool ChangeStationAccountRights(const std::string& name, const std::vector<std::string>& rights, bool add);

// True when account is name itself or a member of the group name (no case).
bool AccountIsOrBelongsTo(const std::string& account, const std::string& name);

}  // namespace win
