// The station's accounts over security/accounts.txt: one line per account,
//   name TAB groups TAB rights TAB "pbkdf2-sha256" TAB iterations TAB salt TAB digest
// (groups and rights comma-separated, salt and digest in hexadecimal).
#include "platform/account.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "platform/path.h"
#include "platform/posix/account_store.h"
#include "platform/posix/posix.h"

namespace win {

namespace {

// Manages station accounts as tab-separated lines and checks passwords against salted PBKDF2
// digests. Changes run inside UpdateSecurityLines, so finding an account and editing its line
// happen under one lock, while listing and checking just read the file. Lines are taken apart by
// Fields and addressed through the Field positions, and names, groups and rights are compared
// without regard to case. AccountIsOrBelongsTo is the membership test that the protected
// directories rely on.
constexpr const char* kStore = "accounts.txt";
constexpr const char* kKdf = "pbkdf2-sha256";
// Used only when a password is set. The count is stored with each account and checks use the
// stored one, so changing this leaves existing passwords valid.
constexpr int kIterations = 100000;
constexpr size_t kSaltBytes = 16;
// A check refuses a stored digest of any other length, so changing this makes the existing
// passwords fail.
constexpr size_t kDigestBytes = 32;

// The enumerators are the column positions in the file, so reordering them changes the file
// format. kFieldCount must stay last.
enum Field { kName, kGroups, kRights, kKdfName, kIterationCount, kSalt, kDigest, kFieldCount };

std::string Hex(const unsigned char* bytes, size_t size) {
  std::string out;
  // Two digits and the terminator that snprintf writes.
  char two[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// Upper-case digits are refused with -1; Hex writes only lower case.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Empty for text that is not lower-case hexadecimal of whole bytes.
std::vector<unsigned char> Unhex(const std::string& text) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return {};
    // For example "1f" gives 1 * 16 + 15 = 31.
    out.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  return out;
}

// out must have room for kDigestBytes.
bool Derive(std::string_view password, const std::vector<unsigned char>& salt, int iterations, unsigned char* out) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                           iterations, EVP_sha256(), kDigestBytes, out) == 1;
}

// The kdf, iteration, salt and digest fields for a password, with a fresh salt.
bool HashFields(std::string_view password, std::vector<std::string>* fields) {
  std::vector<unsigned char> salt(kSaltBytes);
  unsigned char digest[kDigestBytes];
  // The fields are filled in only after both steps succeed, so a failure leaves them as they were.
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1 || !Derive(password, salt, kIterations, digest))
    return detail::Fail(ERROR_GEN_FAILURE);
  (*fields)[kKdfName] = kKdf;
  (*fields)[kIterationCount] = std::to_string(kIterations);
  (*fields)[kSalt] = Hex(salt.data(), salt.size());
  (*fields)[kDigest] = Hex(digest, sizeof digest);
  // An ordinary memset of a buffer about to go out of scope may be optimized away; OPENSSL_cleanse
  // is not.
  OPENSSL_cleanse(digest, sizeof digest);
  return true;
}

// Tab, comma and line ends are separators of the store, so a name holding one would break its
// line. Group and right names pass the same test.
bool ValidName(const std::string& name) {
  return !name.empty() && name.find_first_of("\t\\|,\r\n") == std::string::npos;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f = detail::SplitFields(line, '\t');
  // A short line gets empty fields, so every Field index is valid; columns beyond the last are
  // dropped and disappear when the line is written back.
  f.resize(kFieldCount);
  return f;
}

// SplitFields returns one empty item for empty text, which would appear here as a nameless group
// or right.
std::vector<std::string> List(const std::string& text) {
  return text.empty() ? std::vector<std::string>() : detail::SplitFields(text, ',');
}

StationAccount ToAccount(const std::vector<std::string>& f) {
  // The last value is true only for an account with a digest made by the known derivation.
  return {f[kName], List(f[kGroups]), List(f[kRights]), f[kKdfName] == kKdf && !f[kDigest].empty()};
}

// The line index of the account, or lines.size().
size_t IndexOf(const std::vector<std::string>& lines, const std::string& name) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (EqualNoCase(Fields(lines[i])[kName], name)) return i;
  return lines.size();
}

// Runs edit on the fields of an existing account and stores them back.
bool EditAccount(const std::string& name, const std::function<bool(std::vector<std::string>&)>& edit) {
  return detail::UpdateSecurityLines(kStore, [&](std::vector<std::string>& lines) {
    const size_t at = IndexOf(lines, name);
    if (at == lines.size()) return detail::Fail(ERROR_NO_SUCH_USER);
    std::vector<std::string> f = Fields(lines[at]);
    // When edit returns false nothing is written, and the last error it set stays for the caller.
    if (!edit(f)) return false;
    lines[at] = detail::JoinFields(f, '\t');
    return true;
  });
}

bool ContainsNoCase(const std::vector<std::string>& list, const std::string& item) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& x) { return EqualNoCase(x, item); });
}

}  // namespace

bool AddStationAccount(const std::string& name, std::string_view password, const std::vector<std::string>& groups,
                       const std::vector<std::string>& rights) {
  if (!ValidName(name)) return detail::Fail(ERROR_INVALID_NAME);
  for (const std::string& item : groups) if (!ValidName(item)) return detail::Fail(ERROR_INVALID_NAME);
  for (const std::string& item : rights) if (!ValidName(item)) return detail::Fail(ERROR_INVALID_NAME);
  std::vector<std::string> f(kFieldCount);
  f[kName] = name;
  f[kGroups] = detail::JoinFields(groups, ',');
  f[kRights] = detail::JoinFields(rights, ',');
  // The slow derivation runs before the lock is taken, so other processes do not wait for it.
  if (!HashFields(password, &f)) return false;
  return detail::UpdateSecurityLines(kStore, [&](std::vector<std::string>& lines) {
    // Checked under the lock, so two processes adding the same name cannot both succeed.
    if (IndexOf(lines, name) != lines.size()) return detail::Fail(ERROR_USER_EXISTS);
    lines.push_back(detail::JoinFields(f, '\t'));
    return true;
  });
}

bool RemoveStationAccount(const std::string& name) {
  return detail::UpdateSecurityLines(kStore, [&](std::vector<std::string>& lines) {
    const size_t at = IndexOf(lines, name);
    if (at == lines.size()) return detail::Fail(ERROR_NO_SUCH_USER);
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
  });
}

bool SetStationAccountPassword(const std::string& name, std::string_view password) {
  std::vector<std::string> hashed(kFieldCount);
  if (!HashFields(password, &hashed)) return false;
  return EditAccount(name, [&](std::vector<std::string>& f) {
    // Only the four password columns are copied; the others in hashed are empty and would wipe the
    // name, groups and rights.
    for (int i : {kKdfName, kIterationCount, kSalt, kDigest}) f[i] = hashed[i];
    return true;
  });
}

std::vector<StationAccount> ListStationAccounts() {
  std::vector<std::string> lines;
  std::vector<StationAccount> out;
  // A store that cannot be read gives an empty list, just as one without accounts does; the last
  // error is set only in the first case.
  if (!detail::ReadSecurityLines(kStore, &lines)) return out;
  for (const std::string& line : lines) out.push_back(ToAccount(Fields(line)));
  return out;
}

bool FindStationAccount(const std::string& name, StationAccount* account) {
  for (StationAccount& a : ListStationAccounts()) {
    if (EqualNoCase(a.name, name)) {
      *account = std::move(a);
      return true;
    }
  }
  return detail::Fail(ERROR_NO_SUCH_USER);
}

bool CheckStationAccountPassword(const std::string& name, std::string_view password) {
  std::vector<std::string> lines;
  if (!detail::ReadSecurityLines(kStore, &lines)) return false;
  const size_t at = IndexOf(lines, name);
  // An unknown account reports the same error as a wrong password, so the error does not reveal
  // which names exist.
  if (at == lines.size()) return detail::Fail(ERROR_LOGON_FAILURE);
  const std::vector<std::string> f = Fields(lines[at]);
  const std::vector<unsigned char> salt = Unhex(f[kSalt]), stored = Unhex(f[kDigest]);
  // Empty or non-numeric text becomes 0, which the test below refuses.
  const int iterations = std::atoi(f[kIterationCount].c_str());
  unsigned char digest[kDigestBytes];
  // The size test has to come before the comparison, which reads kDigestBytes from stored.
  // CRYPTO_memcmp takes the same time wherever the bytes differ.
  const bool same = f[kKdfName] == kKdf && iterations > 0 && stored.size() == kDigestBytes &&
                    Derive(password, salt, iterations, digest) && CRYPTO_memcmp(digest, stored.data(), kDigestBytes) == 0;
  OPENSSL_cleanse(digest, sizeof digest);
  return same || detail::Fail(ERROR_LOGON_FAILURE);
}

bool ChangeStationAccountRights(const std::string& name, const std::vector<std::string>& rights, bool add) {
  for (const std::string& item : rights) if (!ValidName(item)) return detail::Fail(ERROR_INVALID_PARAMETER);
  return EditAccount(name, [&](std::vector<std::string>& f) {
    std::vector<std::string> held = List(f[kRights]);
    for (const std::string& right : rights) {
      // Looked up again for each right, so a name given twice is added once. Adding a held right
      // or removing a missing one changes nothing and still succeeds: with "A,B" held, adding "b"
      // leaves "A,B" and removing "a" leaves "B".
      const bool has = ContainsNoCase(held, right);
      if (add && !has) held.push_back(right);
      if (!add && has)
        held.erase(std::remove_if(held.begin(), held.end(), [&](const std::string& x) { return EqualNoCase(x, right); }),
                   held.end());
    }
    f[kRights] = detail::JoinFields(held, ',');
    return true;
  });
}

bool AccountIsOrBelongsTo(const std::string& account, const std::string& name) {
  // The account's own name matches without reading the store, so this also holds for an account
  // that has no line there.
  if (EqualNoCase(account, name)) return true;
  StationAccount found;
  // Only the groups listed on the account's line count; a group is not looked up for groups of its
  // own.
  return FindStationAccount(account, &found) && ContainsNoCase(found.groups, name);
}

}  // namespace win
