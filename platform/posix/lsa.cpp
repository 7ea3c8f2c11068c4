// The local security authority of ADVAPI32: policy handles and the account rights of the store.
#include "platform/posix/lsa.h"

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

namespace {

// Only its address is used: AdvapiModule gives it out as the module handle, which no other object
// in the process can share.
char g_advapi32;

// What an LSA_HANDLE points to: the access asked for at the open, which PolicyAllows compares with
// what each change needs.
struct Policy {
  ACCESS_MASK access = 0;
};

// Guards g_policies and the policies in it.
std::mutex g_policiesLock;
// The open handles. A handle is a raw pointer from the caller, so it is looked up here before it
// is read or deleted.
std::set<Policy*> g_policies;

// Works on single UTF-16 units: each one outside ASCII becomes '?', so a character stored as a
// surrogate pair gives two.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// The lock is held while the policy is read, so LsaCloseImpl cannot delete it in between. Every
// wanted bit must have been asked for at the open; having some of them is not enough. status is
// set on each path.
bool PolicyAllows(LSA_HANDLE handle, ACCESS_MASK wanted, NTSTATUS* status) {
  std::lock_guard<std::mutex> lock(g_policiesLock);
  auto* policy = static_cast<Policy*>(handle);
  if (!g_policies.count(policy)) {
    *status = STATUS_INVALID_HANDLE;
    return false;
  }
  *status = (policy->access & wanted) == wanted ? STATUS_SUCCESS : STATUS_ACCESS_DENIED;
  return *status == STATUS_SUCCESS;
}

// Only the process's own account or an administrator may hand out rights.
bool CallerMayGrant() {
  std::string caller, self;
  std::vector<BYTE> ignored;
  // When either account cannot be determined the answer is no.
  if (!GetUserName(&caller) || !GetProcessTokenUser(&self, &ignored)) return false;
  return EqualNoCase(caller, self) || AccountIsOrBelongsTo(caller, "Administrators");
}

// The account of the store whose identifier is sid; empty when none.
std::string AccountOfSid(const std::vector<BYTE>* sid) {
  // Compares identifiers in their text form, deriving one for each account of the store in turn. A
  // null sid gives the empty name, as an unknown one does.
  std::string text;
  if (!sid || !ConvertSidToStringSidA(*sid, &text)) return std::string();
  for (const StationAccount& a : ListStationAccounts())
    if (AccountSid(a.name) == text) return a.name;
  return std::string();
}

// Adds or removes rights for both entry points. The store is changed last, after the handle, the
// caller, the arguments, the account and the names have passed, so a refused call changes nothing.
NTSTATUS ChangeRights(LSA_HANDLE policy, const std::vector<BYTE>* sid, const std::u16string* rights, DWORD count,
                      bool add) {
  NTSTATUS status = STATUS_SUCCESS;
  if (!PolicyAllows(policy, POLICY_CREATE_ACCOUNT, &status)) return status;
  if (!CallerMayGrant()) return STATUS_ACCESS_DENIED;
  // Null rights are accepted with a count of 0, which LsaRemoveAccountRightsImpl can pass for an
  // account that has none.
  if ((count && !rights) || !sid) return STATUS_INVALID_PARAMETER;
  const std::string account = AccountOfSid(sid);
  if (account.empty()) return STATUS_NO_SUCH_USER;
  std::vector<std::string> names;
  for (DWORD i = 0; i < count; ++i) names.push_back(Narrow(rights[i]));
  // All names are checked before the store is called, so one bad name rejects the whole list.
  // rfind from position 0 is a prefix test and minds case: "SeBatchLogonRight" passes,
  // "seBatchLogonRight" does not.
  for (const std::string& name : names)
    if (name.rfind("Se", 0) != 0) return STATUS_NO_SUCH_PRIVILEGE;
  return ChangeStationAccountRights(account, names, add) ? STATUS_SUCCESS : STATUS_INTERNAL_ERROR;
}

NTSTATUS LsaOpenPolicyImpl(const std::u16string* systemName, ACCESS_MASK access, LSA_HANDLE* policy) {
  *policy = nullptr;
  std::string computer;
  if (!GetComputerName(&computer)) return STATUS_INTERNAL_ERROR;
  // A null or empty name means this computer; any other must be its name, in any letter case.
  if (systemName && !systemName->empty() && !EqualNoCase(Narrow(*systemName), computer))
    return STATUS_OBJECT_NAME_NOT_FOUND;
  // The new policy belongs to the handle until LsaCloseImpl deletes it. It enters the set before
  // the caller sees the pointer.
  auto* made = new Policy{access};
  std::lock_guard<std::mutex> lock(g_policiesLock);
  g_policies.insert(made);
  *policy = made;
  return STATUS_SUCCESS;
}

NTSTATUS LsaAddAccountRightsImpl(LSA_HANDLE policy, const std::vector<BYTE>* sid, const std::u16string* rights,
                                 DWORD count) {
  return ChangeRights(policy, sid, rights, count, true);
}

// Removing all rights reads the account's present list from the store and passes it to
// ChangeRights as if the caller had named each one, so the same checks apply.
NTSTATUS LsaRemoveAccountRightsImpl(LSA_HANDLE policy, const std::vector<BYTE>* sid, bool allRights,
                                    const std::u16string* rights, DWORD count) {
  if (!allRights) return ChangeRights(policy, sid, rights, count, false);
  StationAccount account;
  const std::string name = AccountOfSid(sid);
  if (name.empty() || !FindStationAccount(name, &account)) return STATUS_NO_SUCH_USER;
  std::vector<std::u16string> all;
  // Widens each char to one UTF-16 unit, which Narrow turns back unchanged for ASCII names.
  for (const std::string& r : account.rights) all.emplace_back(r.begin(), r.end());
  return ChangeRights(policy, sid, all.data(), static_cast<DWORD>(all.size()), false);
}

NTSTATUS LsaCloseImpl(LSA_HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_policiesLock);
  auto* policy = static_cast<Policy*>(handle);
  // erase looks for the address without reading through it, so a handle that is not in the set is
  // reported and never deleted.
  if (!g_policies.erase(policy)) return STATUS_INVALID_HANDLE;
  delete policy;
  return STATUS_SUCCESS;
}

// Codes without a case here, STATUS_INTERNAL_ERROR among them, become ERROR_GEN_FAILURE.
DWORD LsaNtStatusToWinErrorImpl(NTSTATUS status) {
  switch (status) {
    case STATUS_SUCCESS: return ERROR_SUCCESS;
    case STATUS_INVALID_HANDLE: return ERROR_INVALID_HANDLE;
    case STATUS_INVALID_PARAMETER: return ERROR_INVALID_PARAMETER;
    case STATUS_ACCESS_DENIED: return ERROR_ACCESS_DENIED;
    case STATUS_NO_SUCH_USER: return ERROR_NO_SUCH_USER;
    case STATUS_OBJECT_NAME_NOT_FOUND: return ERROR_FILE_NOT_FOUND;
    case STATUS_NO_SUCH_PRIVILEGE: return ERROR_NO_SUCH_PRIVILEGE;
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace

namespace detail {

HMODULE AdvapiModule() { return &g_advapi32; }

bool IsAdvapiName(const std::string& name) { return EqualNoCase(name, "ADVAPI32") || EqualNoCase(name, "ADVAPI32.DLL"); }

// Names must match exactly, letter case included. Each static_cast to the procedure type makes the
// build fail when a function no longer has the signature callers cast back to; the
// reinterpret_cast alone would accept any. An unknown name gives null with ERROR_PROC_NOT_FOUND.
FARPROC AdvapiProcAddress(const std::string& name) {
  if (name == "LsaOpenPolicy") return reinterpret_cast<FARPROC>(static_cast<LsaOpenPolicyProc>(&LsaOpenPolicyImpl));
  if (name == "LsaAddAccountRights")
    return reinterpret_cast<FARPROC>(static_cast<LsaAddAccountRightsProc>(&LsaAddAccountRightsImpl));
  if (name == "LsaRemoveAccountRights")
    return reinterpret_cast<FARPROC>(static_cast<LsaRemoveAccountRightsProc>(&LsaRemoveAccountRightsImpl));
  if (name == "LsaClose") return reinterpret_cast<FARPROC>(static_cast<LsaCloseProc>(&LsaCloseImpl));
  if (name == "LsaNtStatusToWinError")
    return reinterpret_cast<FARPROC>(static_cast<LsaNtStatusToWinErrorProc>(&LsaNtStatusToWinErrorImpl));
  Fail(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

}  // namespace detail

}  // namespace win
