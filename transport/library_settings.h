// Process-wide settings of the library: the site key, the fixed link password, the global
// passwords and the global options. Secrets stay in memory; nothing here is ever logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace transport::detail {

void SetSiteKey(const std::string& key);
std::string SiteKey();  // empty: not set

void SetLinkPassword(std::uint32_t value);
std::optional<std::uint32_t> LinkPassword();

void SetGlobalPasswords(std::uint32_t current, std::uint32_t previous);
// True when value is the current or previous global password. 0 is never a password.
bool IsGlobalPassword(std::uint32_t value);

void SetNetBiosAdapter(long adapter);
void SetDialCredential(bool user, const std::string& value);

}  // namespace transport::detail
