// The seal settings, the current seed and the radix text form of seeds.
#include "agent/script/seal_seed.h"

#include <algorithm>
#include <atomic>

#include "agent/state/agent_settings.h"

namespace agent {

namespace {

// Written once by the settings reader at start-up, before the work thread exists.
SealSettings g_settings{0, 0};
std::atomic<uint32_t> g_seed{0};

// 99 lies above the largest radix, so the single range test in ParseSeed also rejects characters
// that are no digit at all.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

SealSettings ShippedSealSettings() { return SealSettings{36, 1511506142u}; }

bool SetSealSettings(const SealSettings& settings) {
  // Radix 0 is refused with the rest, which lets SealSettingsInstalled use it as the mark for no
  // settings.
  if (settings.radix < 10 || settings.radix > 36) return false;
  g_settings = settings;
  g_seed = settings.defaultSeed;
  return true;
}

const SealSettings& CurrentSealSettings() { return g_settings; }

bool SealSettingsInstalled() { return g_settings.radix != 0; }

void ClearSealSettings() {
  g_settings = SealSettings{0, 0};
  g_seed = 0;
}

uint32_t CurrentSealSeed() { return g_seed; }

void SetSealSeed(uint32_t seed) { g_seed = seed; }

std::string FormatSeed(uint32_t value) {
  if (!SealSettingsInstalled()) return {};
  return FormatInRadix(value, g_settings.radix);
}

bool ParseSeed(std::string_view text, uint32_t* value) {
  if (!SealSettingsInstalled() || text.empty()) return false;
  const uint64_t radix = static_cast<uint64_t>(g_settings.radix);
  uint64_t sum = 0;
  for (char c : text) {
    int d = DigitValue(c);
    if (d >= g_settings.radix) return false;
    sum = sum * radix + static_cast<uint64_t>(d);
    // Tested after each digit, so sum is below 2^32 before the next multiplication and the 64-bit
    // arithmetic cannot overflow however long the text is. In radix 36, "zz" is 35 * 36 + 35 =
    // 1295.
    if (sum > 0xFFFF'FFFFu) return false;
  }
  *value = static_cast<uint32_t>(sum);
  return true;
}

std::optional<uint32_t> SeedOfPasswordEntry(std::string_view entry) {
  size_t start = 0;
  while (start < entry.size() && IsBlank(entry[start])) ++start;
  size_t end = start;
  while (end < entry.size() && !IsBlank(entry[end]) && entry[end] != ',') ++end;
  uint32_t seed;
  // Text after the first blank is ignored: "  1a x" is read as "1a".
  if (!ParseSeed(entry.substr(start, end - start), &seed)) return std::nullopt;
  return seed;
}

std::vector<uint32_t> SeedsOfPassword(std::string_view password) {
  std::vector<uint32_t> seeds;
  size_t start = 0;
  while (start < password.size() && IsBlank(password[start])) ++start;
  // Only a value that is empty or all blanks stands for the default seed. A lone "," has two
  // unreadable entries and gives an empty list.
  if (start == password.size()) {
    if (SealSettingsInstalled()) seeds.push_back(g_settings.defaultSeed);
    return seeds;
  }
  while (start <= password.size()) {
    size_t comma = password.find(',', start);
    if (comma == std::string_view::npos) comma = password.size();
    if (auto seed = SeedOfPasswordEntry(password.substr(start, comma - start))) seeds.push_back(*seed);
    // After the last entry start becomes size() + 1, which ends the loop. A trailing comma leaves
    // start at size(), giving one more, empty entry that is dropped.
    start = comma + 1;
  }
  return seeds;
}

void SeedList::Add(uint32_t seed) {
  // Only neighbours are merged: 5, 5, 7, 5 becomes "5,7,5". m_last is optional so that a first
  // seed of 0 is still written.
  if (m_last && *m_last == seed) return;
  if (!m_text.empty()) m_text += ',';
  m_text += FormatSeed(seed);
  m_last = seed;
}

}  // namespace agent
