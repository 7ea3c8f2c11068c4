// GetAdminLogin, the security authority, EnableUserRight and the station's administrator logon.
#include "agent/link/admin_logon.h"

#include <openssl/crypto.h>

#include <cstring>

#include "agent/link/admin_logon_wipe.h"
#include "agent/link/credential_scrambler.h"
#include "agent/link/site_settings.h"
#include "agent/log/agent_log.h"
#include "agent/log/trace_log.h"
#include "agent/state/agent_settings.h"
#include "platform/path.h"
#include "platform/sysinfo.h"
#include "transport/remote.h"

namespace agent {

namespace {

// Seconds given to WaitRetry.
constexpr unsigned kFirstBusyWait = 30;
constexpr unsigned kLaterBusyWait = 60;
// A NetBIOS computer name has at most 15 characters.
constexpr size_t kComputerNameLimit = 15;
constexpr std::uint16_t kRightFailed = 13;

// A distinct value no token can be: the 95 family's "credentials stored".
char g_marker;
// The address of a private variable, so it equals no real handle. It must not reach CloseHandle or
// ImpersonateLoggedOnUser, so code that takes m_token compares with it first.
win::TokenObject* const kCredentialsMarker = reinterpret_cast<win::TokenObject*>(&g_marker);

// OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimised
// away.
void WipeReply(CRemote& remote) { OPENSSL_cleanse(remote.m_reply, sizeof remote.m_reply); }

// A failed version query counts as not NT, which sends the logon down the stored-credentials path.
bool IsNt() {
  win::OSVERSIONINFO v;
  return win::GetVersionEx(&v) && v.dwPlatformId == win::VER_PLATFORM_WIN32_NT;
}

// Needs an endpoint: callers test link.endpoint.remote first.
unsigned Status(const ManagerLink& link) { return link.endpoint.remote->m_status; }

// A manager that is not there or does not answer: "not reachable", which is no refusal.
bool Unreachable(unsigned status) {
  return status == transport::StatusUnreachable || status == transport::StatusTimedOut;
}

// An empty stopRequested means no stop; calling an empty std::function would throw.
bool Stopped(const ManagerLink& link) { return link.stopRequested && link.stopRequested(); }

// The link to partner, connected and not busy; false (link dropped) when there is none.
bool ReachManager(ManagerLink& link, const std::string& partner) {
  if (link.endpoint.remote && !win::EqualNoCase(link.partnerName, partner)) DropManagerLink(link, true);
  // A kept endpoint may still carry the status of an earlier operation, which would read as a
  // failure of this one. Busy is left standing so that the loop below rebuilds the link.
  if (link.endpoint.remote && Status(link) != transport::StatusBusy) link.endpoint.remote->m_status = 0;
  if (!link.endpoint.remote) ConnectManagerLink(link, partner, true);
  unsigned wait = kFirstBusyWait;
  // Each round gives up the line before waiting, so it is not held meanwhile. A manager that stays
  // busy is tried again after 30 s, then 60 s, then 60 s, until it answers, the endpoint is gone
  // or a stop is requested.
  while (link.endpoint.remote && Status(link) == transport::StatusBusy && !Stopped(link)) {
    DropManagerLink(link, true);
    WaitRetry(wait);
    wait = kLaterBusyWait;
    ConnectManagerLink(link, partner, true);
  }
  // True says no more than "not busy": the status may still be an error, which GetAdminLogin sorts
  // out.
  if (link.endpoint.remote && Status(link) != transport::StatusBusy) return true;
  DropManagerLink(link, true);
  return false;
}

// Splits the reply at its first "|" and unscrambles both halves in place.
bool TakeCredentials(const char* reply, std::string* user, std::string* password) {
  // The length is bounded by the buffer, so a reply that fills it without a terminator is not read
  // past its end.
  std::string text(reply, ::strnlen(reply, sizeof CRemote::m_reply));
  // The split comes before unscrambling. This works because "|" is 124, above the scrambler's
  // range of 32 to 122, so scrambling neither produces nor alters one. "ab|cd|e" gives the halves
  // "ab" and "cd|e".
  const size_t bar = text.find('|');
  *user = text.substr(0, bar);
  *password = bar == std::string::npos ? std::string() : text.substr(bar + 1);
  WipeText(text);
  SiteSettings site;
  std::string err;
  // The keys are checked here because UnscrambleCredential silently leaves the text alone when
  // they are unusable, and scrambled text would then pass for a real account. On failure both
  // outputs are left empty.
  if (!ReadSiteSettings(SiteSettingsPath(), &site, &err) || !ScramblerKeysUsable(site, &err)) {
    WriteLog(LogKind::Error, 3005 /* "Abnormal script termination: %s" */, err);
    WipeText(*user);
    WipeText(*password);
    return false;
  }
  // Separate calls, so the key sequence starts from its beginning for each half.
  UnscrambleCredential(*user, site);
  UnscrambleCredential(*password, site);
  return true;
}

void TraceError(const char* caption, win::DWORD error) {
  TraceWrite("%s: %s\n", caption, win::DescribeError(error).c_str());
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The account's identifier, the buffers grown as LookupAccountName asks.
bool AccountSidOf(const std::string& account, const std::string& computer, std::vector<win::BYTE>* sid) {
  // With both sizes at 0 the first call is expected to fail and report the sizes it needs; the
  // second call then has room. Another kind of failure is not retried.
  win::DWORD sidSize = 0, domainSize = 0;
  std::string domain;
  win::SID_NAME_USE use{};
  bool found = win::LookupAccountName(computer, account, sid, &sidSize, &domain, &domainSize, &use);
  if (!found && win::GetLastError() == win::ERROR_INSUFFICIENT_BUFFER)
    found = win::LookupAccountName(computer, account, sid, &sidSize, &domain, &domainSize, &use);
  if (!found) {
    // Read before tracing, since later system calls may overwrite the last error.
    const win::DWORD error = win::GetLastError();
    TraceWrite("LookupAccountName failed, error = %lu\n", static_cast<unsigned long>(error));
    TraceError("GetAccountSid", error);
    TraceWrite("GetAccountSid error\n");
    return false;
  }
  TraceWrite("Account found, SidType = %d\n", static_cast<int>(use));
  return true;
}

// SeTcbPrivilege, then SeServiceLogonRight when that worked.
std::uint16_t AddBothRights(const SecurityAuthority& lsa, win::LSA_HANDLE policy, const std::vector<win::BYTE>& sid) {
  win::NTSTATUS status = win::STATUS_SUCCESS;
  // The loop stops at the first failure, so status belongs to the right that failed. A right
  // granted before that stays granted.
  for (const char* right : {win::kTcbPrivilege, win::kServiceLogonRight}) {
    const std::u16string name = Wide(right);
    status = lsa.addAccountRights(policy, &sid, &name, 1);
    if (status != win::STATUS_SUCCESS) break;
  }
  if (status != win::STATUS_SUCCESS) {
    TraceError("AddUserRightToAccount", lsa.ntStatusToWinError(status));
    TraceWrite("AddUserRightToAccount error\n");
    return kRightFailed;
  }
  TraceWrite("AddUserRightToAccount OK\n");
  return 0;
}

// The user part and the domain part of "DOMAIN\user".
void SplitDomain(const std::string& full, std::string* domain, std::string* user) {
  // "DOM\ann" gives "DOM" and "ann"; a plain "ann" gives an empty domain. Only the first backslash
  // splits.
  const size_t slash = full.find('\\');
  *domain = slash == std::string::npos ? std::string() : full.substr(0, slash);
  *user = slash == std::string::npos ? full : full.substr(slash + 1);
}

// This logon type needs the account to hold SeServiceLogonRight, which is why LogonService grants
// rights after a first failure.
bool LogonAsService(const std::string& full, const std::string& password, win::HTOKEN* token) {
  std::string domain, user;
  SplitDomain(full, &domain, &user);
  return win::LogonUser(user, domain, password, win::LOGON32_LOGON_SERVICE, win::LOGON32_PROVIDER_DEFAULT, token);
}

// Closes the trace that LogonService opened, so its failure exits all return through here.
std::uint16_t FailLogon(const std::string& user) {
  WriteLog(LogKind::Error, 4060 /* "Could not login as administrator.  Make sure %s is ..." */, user);
  EndOperationTrace("");
  return 1;
}

}  // namespace

// Each round reaches the manager, gives the password and runs the method. Only a busy answer to
// the method leads to another round; other outcomes return with the link dropped.
std::uint16_t GetAdminLogin(ManagerLink& link, std::uint32_t connectionPassword, std::string* user,
                            std::string* password) {
  const std::string partner = Settings().managerAddress;
  for (;;) {
    if (!ReachManager(link, partner)) return 3;
    CRemote& remote = *link.endpoint.remote;
    if (Unreachable(remote.m_status)) {
      DropManagerLink(link, true);
      return 3;
    }
    // The reply is logged before the drop: remote refers into the endpoint, which DropManagerLink
    // destroys.
    if (remote.m_status != 0) {
      WriteLog(LogKind::Error, 3005 /* "Abnormal script termination: %s" */, remote.m_reply);
      DropManagerLink(link, false);
      return 1;
    }
    // Given in each round, because a busy answer destroyed the endpoint that had the previous one.
    remote.SetPassword(connectionPassword);
    remote.ExecuteMethod(kManagerBatchObject, "GetAdminLogin", "", nullptr, 0, 0);
    if (remote.m_status == 0) {
      // The order matters: take the texts, wipe the reply, then drop the link, since the buffer
      // belongs to the endpoint and cannot be wiped once that is gone.
      const bool taken = TakeCredentials(remote.m_reply, user, password);
      WipeReply(remote);
      // The later operations of the run choose their own partner; none of them inherits this one.
      DropManagerLink(link, false);
      return taken ? 0 : 1;
    }
    if (remote.m_status != transport::StatusBusy) {
      WriteLog(LogKind::Error, 3005 /* "Abnormal script termination: %s" */, remote.m_reply);
      DropManagerLink(link, false);
      return 1;
    }
    // A manager that keeps answering the method busy is asked again only after a wait.
    DropManagerLink(link, true);
    // Tested before the wait, so a stop does not cost another 30 s. Without a stop, ReachManager
    // opens a new link in the next round.
    if (Stopped(link)) return 3;
    WaitRetry(kFirstBusyWait);
  }
}

SecurityAuthority::SecurityAuthority() {
  // The error mode is process-wide, so the previous value is kept and put back right after the
  // load.
  const unsigned mode = win::SetErrorMode(win::SEM_NOOPENFILEERRORBOX);
  m_module = win::LoadLibrary("ADVAPI32.DLL");
  win::SetErrorMode(mode);
  // The function pointers stay null, so Usable() is false.
  if (!m_module) return;
  auto find = [this](const char* name) { return win::GetProcAddress(m_module, name); };
  openPolicy = reinterpret_cast<win::LsaOpenPolicyProc>(find("LsaOpenPolicy"));
  close = reinterpret_cast<win::LsaCloseProc>(find("LsaClose"));
  addAccountRights = reinterpret_cast<win::LsaAddAccountRightsProc>(find("LsaAddAccountRights"));
  removeAccountRights = reinterpret_cast<win::LsaRemoveAccountRightsProc>(find("LsaRemoveAccountRights"));
  ntStatusToWinError = reinterpret_cast<win::LsaNtStatusToWinErrorProc>(find("LsaNtStatusToWinError"));
}

// The function pointers lead into this library and are dead once it is freed, so the object must
// outlive calls through them.
SecurityAuthority::~SecurityAuthority() {
  if (m_module) win::FreeLibrary(m_module);
}

// EnableUserRight calls through the pointers without testing them one by one and relies on this
// check.
bool SecurityAuthority::Usable() const {
  return openPolicy && close && addAccountRights && removeAccountRights && ntStatusToWinError;
}

std::uint16_t EnableUserRight(const SecurityAuthority& lsa, const std::string& account, const std::string& computer) {
  TraceWrite("EnableUserRight(%s, %s)\n", account.c_str(), computer.c_str());
  if (!lsa.Usable()) return 0;
  const std::u16string system = Wide(computer);
  win::LSA_HANDLE policy = nullptr;
  // Looking up names and creating the account's entry in the policy are the accesses that adding
  // rights to an account may need.
  const win::NTSTATUS opened =
      lsa.openPolicy(&system, win::POLICY_CREATE_ACCOUNT | win::POLICY_LOOKUP_NAMES, &policy);
  if (opened != win::STATUS_SUCCESS) {
    TraceError("OpenPolicy", lsa.ntStatusToWinError(opened));
    TraceWrite("OpenPolicy error\n");
    return kRightFailed;
  }
  std::vector<win::BYTE> sid;
  // The result is held rather than returned at once, so that the policy handle is closed on
  // success and failure alike.
  const std::uint16_t result = AccountSidOf(account, computer, &sid) ? AddBothRights(lsa, policy, sid) : kRightFailed;
  TraceWrite("Before LsaClose\n");
  lsa.close(policy);
  TraceWrite("return from EnableUserRight\n");
  return result;
}

StationAdministratorLogon::StationAdministratorLogon(AdministratorLogonHooks hooks, ManagerLink& link)
    : m_hooks(std::move(hooks)), m_link(link) {}

// Ends a logon still in force. Impersonation belongs to a thread, so this should run on the thread
// that logged on.
StationAdministratorLogon::~StationAdministratorLogon() { EndAdministrator(); }

std::uint16_t StationAdministratorLogon::LogonAdministrator() {
  // Also true for the 95 family's marker: a logon in force is kept and the manager is not asked
  // again.
  if (m_token.load()) return 0;
  // The password will be in this process's memory: no core file may take it to disk.
  win::DisableCoreDumps();
  std::string user, password;
  // Without a hook the fixed link password from the settings is used.
  const std::uint32_t connection = m_hooks.connectionPassword ? m_hooks.connectionPassword() : Settings().linkPassword;
  std::uint16_t result = GetAdminLogin(m_link, connection, &user, &password);
  // An empty user name with result 0 means there is no account to use: nothing is logged on and 0
  // is returned.
  if (result == 0 && !user.empty()) {
    if (IsNt()) {
      result = LogonService(user, password);
    } else {
      // No logon is tried here, so the result stays 0 and a wrong password is not noticed at this
      // point.
      m_token = kCredentialsMarker;
      m_account = user;
      if (m_hooks.setNetworkCredentials) m_hooks.setNetworkCredentials(user, password);
    }
  }
  // Reached after success, refusal and failed logon alike, so neither text outlives the call
  // unwiped.
  WipeText(password);
  WipeText(user);
  return result;
}

// Tries the logon, on failure grants the rights and tries once more, then impersonates on the
// calling thread.
std::uint16_t StationAdministratorLogon::LogonService(const std::string& user, const std::string& password) {
  BeginOperationTrace("LogonUser", "LogonUser\n");
  TraceWrite("Obtained username and password. UserName = %s\n", user.c_str());
  win::HTOKEN token = nullptr;
  if (!LogonAsService(user, password, &token)) {
    std::string computer;
    if (!win::GetComputerName(&computer)) {
      TraceWrite("GetComputerName failed, error = %lu\n", static_cast<unsigned long>(win::GetLastError()));
      return FailLogon(user);
    }
    // A name of 20 characters is cut to its first 15.
    if (computer.size() > kComputerNameLimit) computer.resize(kComputerNameLimit);
    {
      // The inner scope unloads the library before the second logon. The result of EnableUserRight
      // is not looked at, because that logon shows whether the rights were enough.
      SecurityAuthority lsa;
      if (lsa.Usable()) EnableUserRight(lsa, user, computer);
    }
    if (!LogonAsService(user, password, &token)) {
      TraceWrite("LogonUser Failed, error = %lu\n", static_cast<unsigned long>(win::GetLastError()));
      return FailLogon(user);
    }
  }
  if (!win::ImpersonateLoggedOnUser(token)) {
    // Saved first, since CloseHandle may change the last error.
    const win::DWORD error = win::GetLastError();
    win::CloseHandle(token);
    TraceWrite("Impersonate Failed, error = %lu\n", static_cast<unsigned long>(error));
    return FailLogon(user);
  }
  m_account = win::TokenAccount(token);
  // Stored only once impersonation works, so a real token here is one that EndAdministrator has to
  // revert and close.
  m_token = token;
  EndOperationTrace("End\n");
  return 0;
}

void StationAdministratorLogon::EndAdministrator() {
  // The exchange hands the token to one caller, so a repeated or concurrent call finds null and
  // cannot close the handle twice.
  win::HTOKEN token = m_token.exchange(nullptr);
  if (!token) return;
  if (token == kCredentialsMarker) {
    // Two empty values put later connections back on the account's own credentials.
    if (m_hooks.setNetworkCredentials) m_hooks.setNetworkCredentials(std::nullopt, std::nullopt);
  } else {
    win::RevertToSelf();
    win::CloseHandle(token);
  }
  m_account.clear();
}

void StationAdministratorLogon::PauseImpersonation() {
  win::HTOKEN token = m_token.load();
  // The token stays open and stored, so that ResumeImpersonation can use it again. With the marker
  // no thread is impersonating.
  if (token && token != kCredentialsMarker) win::RevertToSelf();
}

int StationAdministratorLogon::ResumeImpersonation() {
  win::HTOKEN token = m_token.load();
  // With the marker there is nothing to resume, which counts as success; with no token the line
  // below gives 1.
  if (token == kCredentialsMarker) return 0;
  return token && win::ImpersonateLoggedOnUser(token) ? 0 : 1;
}

std::string StationAdministratorLogon::Account() const { return m_account; }

}  // namespace agent
