// Logons, tokens and impersonation over the station's accounts (platform/account.h), account
// name lookup, the local security authority that ADVAPI32.DLL exports at run time, and the
// station's protected directories, which the file functions enforce for the thread's account.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace win {

using BYTE = std::uint8_t;

// --- Logon and tokens ---

enum : DWORD {
  LOGON32_LOGON_INTERACTIVE = 2,
  LOGON32_LOGON_NETWORK = 3,
  LOGON32_LOGON_BATCH = 4,
  LOGON32_LOGON_SERVICE = 5,
  LOGON32_PROVIDER_DEFAULT = 0,
};

// The right a service logon needs, and the one the agent grants beside it.
inline constexpr const char* kServiceLogonRight = "SeServiceLogonRight";
inline constexpr const char* kTcbPrivilege = "SeTcbPrivilege";

struct TokenObject;
using HTOKEN = TokenObject*;

// Logs an account of the station on. domain may be empty, "." or this computer's name (else
// ERROR_NO_SUCH_DOMAIN, 1355). An unknown account or a wrong password: ERROR_LOGON_FAILURE (1326);
// a service logon of an account without SeServiceLogonRight: ERROR_LOGON_TYPE_NOT_GRANTED (1385);
// a logon type other than 2 to 5 or a provider other than 0: ERROR_INVALID_PARAMETER. The 95
// family has no logons: ERROR_NOT_SUPPORTED (50). On success *token is a new token, closed with
// CloseHandle.
bool LogonUser(const std::string& user, const std::string& domain, std::string_view password, DWORD logonType,
               DWORD provider, HTOKEN* token);
// Closes a token; a thread still impersonating it keeps the account until it reverts.
bool CloseHandle(HTOKEN token);
// The account a token is for; empty for a null token.
std::string TokenAccount(HTOKEN token);

// From now on the calling thread acts as the token's account: GetUserName, HKEY_CURRENT_USER and
// the file functions' access checks follow it. ERROR_INVALID_HANDLE for a null token.
bool ImpersonateLoggedOnUser(HTOKEN token);
// The calling thread acts as the process's account again. Always true.
bool RevertToSelf();

// Keeps the process from writing core files from now on (its soft and hard limits become 0), so
// that a secret held in memory never lands on disk in a dump. False when the limit cannot be set.
bool DisableCoreDumps();

// --- Account lookup ---

enum SID_NAME_USE : int { SidTypeUser = 1, SidTypeGroup = 2, SidTypeDomain = 3, SidTypeAlias = 4, SidTypeWellKnownGroup = 5 };

// The security identifier (binary, platform/shell.h) of an account of this computer and the
// domain it lies in (the computer name). systemName: empty or this computer (else
// ERROR_NO_SUCH_DOMAIN). *sidSize and *domainSize are the room the caller offers (bytes; the
// domain's including its terminating zero); when either is too small both are set to the room
// needed and the call fails with ERROR_INSUFFICIENT_BUFFER, as the platform asks callers to grow
// their buffers. "DOMAIN\name" is taken apart. An unknown account: ERROR_NONE_MAPPED (1332).
// Accounts of the station store are users; "Administrators" and the groups they name are aliases.
bool LookupAccountName(const std::string& systemName, const std::string& accountName, std::vector<BYTE>* sid,
                       DWORD* sidSize, std::string* domain, DWORD* domainSize, SID_NAME_USE* use);

// --- The local security authority (exports of the built-in module "ADVAPI32.DLL") ---

using NTSTATUS = std::uint32_t;
using LSA_HANDLE = void*;
using ACCESS_MASK = DWORD;

enum : NTSTATUS {
  STATUS_SUCCESS = 0,
  STATUS_INVALID_HANDLE = 0xC0000008,
  STATUS_INVALID_PARAMETER = 0xC000000D,
  STATUS_ACCESS_DENIED = 0xC0000022,
  STATUS_NO_SUCH_USER = 0xC0000064,
  STATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034,
  STATUS_NO_SUCH_PRIVILEGE = 0xC0000060,
  STATUS_INTERNAL_ERROR = 0xC00000E5,
};

enum : ACCESS_MASK {
  POLICY_VIEW_LOCAL_INFORMATION = 0x0001,
  POLICY_CREATE_ACCOUNT = 0x0010,
  POLICY_LOOKUP_NAMES = 0x0800,
  POLICY_ALL_ACCESS = 0x0F0FFF,
};

// The five exports, as GetProcAddress gives them ("LsaOpenPolicy", ...). systemName is UTF-16;
// null or empty is this computer, any other name STATUS_OBJECT_NAME_NOT_FOUND. Changing rights
// needs a policy opened with POLICY_CREATE_ACCOUNT (else STATUS_ACCESS_DENIED) by a thread whose
// account is in "Administrators" or is the station's own account (else STATUS_ACCESS_DENIED).
// Rights are kept in the account store; an identifier of no account: STATUS_NO_SUCH_USER.
using LsaOpenPolicyProc = NTSTATUS (*)(const std::u16string* systemName, ACCESS_MASK access, LSA_HANDLE* policy);
using LsaAddAccountRightsProc = NTSTATUS (*)(LSA_HANDLE policy, const std::vector<BYTE>* sid,
                                             const std::u16string* rights, DWORD count);
using LsaRemoveAccountRightsProc = NTSTATUS (*)(LSA_HANDLE policy, const std::vector<BYTE>* sid, bool allRights,
                                                const std::u16string* rights, DWORD count);
using LsaCloseProc = NTSTATUS (*)(LSA_HANDLE policy);
using LsaNtStatusToWinErrorProc = DWORD (*)(NTSTATUS status);

// --- Protected directories ---

// A directory of the station that only the named accounts or groups may change: create, write,
// delete, rename or set attributes of anything in it or below it, or of itself. Kept in
// security/access.txt of the station.
struct ProtectedDirectory {
  std::string dosPath;                // full path, as given
  std::vector<std::string> allowed;   // accounts or groups
};

// Protects a directory (replacing its earlier list) or lifts the protection; ERROR_FILE_NOT_FOUND
// for lifting one that is not protected, ERROR_INVALID_NAME for a path that does not fold.
bool ProtectDirectory(const std::string& dosPath, const std::vector<std::string>& allowed);
bool UnprotectDirectory(const std::string& dosPath);
std::vector<ProtectedDirectory> ListProtectedDirectories();

// True when the calling thread's account (GetUserName) may change the full DOS path.
bool MayChangePath(const std::string& fullDosPath);

}  // namespace win
