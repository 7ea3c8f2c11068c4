// SiteSettings: the values the manager and its stations must agree on (seal radix and default
// seed, connection and link passwords, the credential scrambler, the transport's site key), read
// from one shared file instead of being built into the programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace agent {

struct SiteSettings {
  std::string siteKey;            // pre-shared key of every transport connection (secret)
  uint32_t connectionPassword = 0;  // the built-in connection password (secret)
  uint32_t linkPassword = 0;        // the fixed link password (secret)
  int sealRadix = 0;                // 10..36
  uint32_t defaultSeed = 0;         // seal seed of a script with an empty Password
  std::vector<uint8_t> scramblerKeys;  // credential scrambler key sequence (secret)
  uint32_t scramblerWrap = 0;
  uint32_t scramblerMultiplier = 0;
  uint32_t scramblerAddend = 0;
};

// The site file's name; it lies in the Windows directory of a station.
constexpr const char* kSiteFileName = "DWSITE.INI";

// Default location: the station's Windows directory + "\DWSITE.INI".
std::string SiteSettingsPath();

// Reads [Site] of the file at a DOS path. False with *err naming the file and saying that it is
// missing, or naming the first missing or malformed key; a missing secret is an error, never a
// silent fallback. *err never holds a secret.
bool ReadSiteSettings(const std::string& dosPath, SiteSettings* out, std::string* err);

}  // namespace agent
