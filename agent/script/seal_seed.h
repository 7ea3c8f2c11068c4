// SealSeed: the radix and seeds that validate sealed script lines, and the process-wide current seed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agent {

// Values shared with the manager (they must agree with the scripts it produces). The site-settings
// reader fills them at start-up; until then nothing can be sealed or verified.
struct SealSettings {
  int radix;             // 10..36: seals, Password entries and the default seed are written in it
  uint32_t defaultSeed;  // the seed of a script whose Password of [Control] is empty
};

// The values the shipped site-settings file holds. Only the settings reader and tests use them;
// nothing falls back to them on its own.
SealSettings ShippedSealSettings();

// Installs the settings and makes their default seed the current seed. A radix outside 10..36 is
// refused (false, settings unchanged).
bool SetSealSettings(const SealSettings& settings);
// The installed settings; radix 0 until SetSealSettings succeeded.
const SealSettings& CurrentSealSettings();
bool SealSettingsInstalled();
// Back to no settings (a reader that found the settings unusable; tests).
void ClearSealSettings();

// The current SealSeed of the running script (set by the runner from Password of [Control]).
uint32_t CurrentSealSeed();
void SetSealSeed(uint32_t seed);

// Restores the seed found on construction when it goes out of scope.
class SealSeedKeeper {
 public:
  SealSeedKeeper() : m_seed(CurrentSealSeed()) {}
  ~SealSeedKeeper() { SetSealSeed(m_seed); }
  SealSeedKeeper(const SealSeedKeeper&) = delete;
  SealSeedKeeper& operator=(const SealSeedKeeper&) = delete;

 private:
  uint32_t m_seed;
};

// A number written in the installed radix: digits 0-9 then lower-case letters, no sign, no
// leading zeros ("0" for zero). Empty when no settings are installed.
std::string FormatSeed(uint32_t value);

// Reads a whole text as a number in the installed radix (letters of either case). False for an
// empty text, a character that is not a digit of the radix, a value beyond 32 bits, or no settings.
bool ParseSeed(std::string_view text, uint32_t* value);

// The seed of one Password entry: the text up to the first blank or comma, leading blanks skipped.
std::optional<uint32_t> SeedOfPasswordEntry(std::string_view entry);

// The seeds of a Password value in order; an empty value stands for the default seed. Entries that
// cannot be read are dropped.
std::vector<uint32_t> SeedsOfPassword(std::string_view password);

// Builds a Password value: seeds in the radix, comma-separated, a seed appended only when it
// differs from the last one.
class SeedList {
 public:
  void Add(uint32_t seed);
  const std::string& Text() const { return m_text; }

 private:
  std::string m_text;
  std::optional<uint32_t> m_last;
};

}  // namespace agent
