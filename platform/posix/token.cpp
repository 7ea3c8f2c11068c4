// LogonUser, tokens, impersonation and account name lookup over the station's accounts.
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#include "platform/account.h"
#include "platform/path.h"
#include "platform/posix/posix.h"
#include "platform/security.h"
#include "platform/shell.h"
#include "platform/station.h"
#include "platform/sysinfo.h"

namespace win {

// Its address is the HTOKEN handed to callers. LogonUser creates it and CloseHandle deletes it, so
// a caller must close each token it gets.
struct TokenObject {
  std::string account;
};

namespace {

// Live tokens, so that a closed or made-up handle is refused instead of followed.
std::mutex g_tokensLock;
std::set<TokenObject*> g_tokens;

// Accepts an empty name, "." or the computer's own name in any letter case. If the computer name
// cannot be read, only the first two match.
bool IsThisComputer(const std::string& name) {
  std::string computer;
  return name.empty() || name == "." || (GetComputerName(&computer) && EqualNoCase(name, computer));
}

bool HasRight(const StationAccount& account, const char* right) {
  return std::any_of(account.rights.begin(), account.rights.end(), [&](const std::string& r) { return EqualNoCase(r, right); });
}

bool IsGroupName(const std::string& name) {
  // This group counts as existing even when no account lists it; others exist only through some
  // account's membership.
  if (EqualNoCase(name, "Administrators")) return true;
  for (const StationAccount& a : ListStationAccounts())
    for (const std::string& g : a.groups)
      if (EqualNoCase(g, name)) return true;
  return false;
}

}  // namespace

bool LogonUser(const std::string& user, const std::string& domain, std::string_view password, DWORD logonType,
               DWORD provider, HTOKEN* token) {
  *token = nullptr;
  const StationConfig* st = Station();
  if (!st) return detail::Fail(ERROR_NOT_READY);
  if (st->family == Family::Win95) return detail::Fail(ERROR_NOT_SUPPORTED);
  // A range check: the values between interactive (2) and service (5) pass as well.
  if (logonType < LOGON32_LOGON_INTERACTIVE || logonType > LOGON32_LOGON_SERVICE || provider != LOGON32_PROVIDER_DEFAULT)
    return detail::Fail(ERROR_INVALID_PARAMETER);
  if (!IsThisComputer(domain)) return detail::Fail(ERROR_NO_SUCH_DOMAIN);
  // Sets no error of its own here, unlike the other refusals.
  if (!CheckStationAccountPassword(user, password)) return false;
  StationAccount account;
  if (!FindStationAccount(user, &account)) return detail::Fail(ERROR_LOGON_FAILURE);
  // Only a service logon needs a granted right; the other logon types pass with the password
  // alone.
  if (logonType == LOGON32_LOGON_SERVICE && !HasRight(account, kServiceLogonRight))
    return detail::Fail(ERROR_LOGON_TYPE_NOT_GRANTED);
  // Keeps the name from the account record rather than the caller's spelling.
  auto* made = new TokenObject{account.name};
  std::lock_guard<std::mutex> lock(g_tokensLock);
  g_tokens.insert(made);
  *token = made;
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool CloseHandle(HTOKEN token) {
  std::lock_guard<std::mutex> lock(g_tokensLock);
  // The set compares the pointer without following it, so closing a token twice ends here instead
  // of freeing it twice.
  if (!g_tokens.erase(token)) return detail::Fail(ERROR_INVALID_HANDLE);
  delete token;
  return true;
}

std::string TokenAccount(HTOKEN token) {
  std::lock_guard<std::mutex> lock(g_tokensLock);
  // Membership is checked before the token is followed, and the name is copied under the lock so
  // that CloseHandle on another thread cannot delete it midway. An empty result means an unknown
  // token.
  return g_tokens.count(token) ? token->account : std::string();
}

// The thread receives a copy of the name, so closing the token afterwards does not end the
// impersonation; RevertToSelf does.
bool ImpersonateLoggedOnUser(HTOKEN token) {
  const std::string account = TokenAccount(token);
  if (account.empty()) return detail::Fail(ERROR_INVALID_HANDLE);
  SetThreadAccount(account);
  return true;
}

bool RevertToSelf() {
  RevertThreadAccount();
  return true;
}

bool DisableCoreDumps() {
  // Zeroes the soft and the hard limit, so an unprivileged process cannot raise it again. Child
  // processes inherit it.
  const rlimit none{0, 0};
  return ::setrlimit(RLIMIT_CORE, &none) == 0 || detail::FailWithErrno(errno);
}

bool LookupAccountName(const std::string& systemName, const std::string& accountName, std::vector<BYTE>* sid,
                       DWORD* sidSize, std::string* domain, DWORD* domainSize, SID_NAME_USE* use) {
  if (!Station()) return detail::Fail(ERROR_NOT_READY);
  if (!IsThisComputer(systemName)) return detail::Fail(ERROR_NO_SUCH_DOMAIN);
  std::string name = accountName;
  // The part before the first backslash must name this computer: ".\Bob" is looked up as "Bob".
  if (const size_t slash = name.find('\\'); slash != std::string::npos) {
    if (!IsThisComputer(name.substr(0, slash))) return detail::Fail(ERROR_NONE_MAPPED);
    name = name.substr(slash + 1);
  }
  StationAccount account;
  // A user is tried first, so a name that is both a user and a group is reported as the user.
  const bool isUser = FindStationAccount(name, &account);
  if (!isUser && !IsGroupName(name)) return detail::Fail(ERROR_NONE_MAPPED);
  std::vector<BYTE> binary;
  std::string computer;
  if (!ConvertStringSidToSidA(AccountSid(isUser ? account.name : name), &binary) || !GetComputerName(&computer))
    return detail::Fail(ERROR_NONE_MAPPED);
  // The needed domain size counts the terminator, the size returned on success does not: a
  // 7-letter computer name needs 8 and reports 7.
  const DWORD needSid = static_cast<DWORD>(binary.size()), needDomain = static_cast<DWORD>(computer.size() + 1);
  // One short buffer is enough to fail. Both needed sizes are then stored, so a single retry can
  // succeed, and the SID and domain outputs stay untouched.
  if (*sidSize < needSid || *domainSize < needDomain) {
    *sidSize = needSid;
    *domainSize = needDomain;
    return detail::Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  *sid = std::move(binary);
  *domain = computer;
  *sidSize = needSid;
  *domainSize = needDomain - 1;
  *use = isUser ? SidTypeUser : SidTypeAlias;
  return true;
}

}  // namespace win
