// The credential scrambler and its inverse.
#include "agent/link/credential_scrambler.h"

#include <utility>
#include <vector>

namespace agent {

namespace {

constexpr int kFirstPrintable = 32;
constexpr int kLastPrintable = 122;
constexpr uint32_t kMaxWrap = kLastPrintable - kFirstPrintable + 1;

bool Printable(unsigned char c) { return c >= kFirstPrintable && c <= kLastPrintable; }

void SwapEnds(std::string& text) {
  if (text.size() > 1) std::swap(text.front(), text.back());
}

// The running key: the site's sequence, each byte replaced as it is used.
class RunningKey {
 public:
  // Works on a copy of the sequence, so the site's settings stay unchanged and each text starts
  // with the same key.
  explicit RunningKey(const SiteSettings& site)
      : m_bytes(site.scramblerKeys), m_multiplier(site.scramblerMultiplier), m_addend(site.scramblerAddend) {}
  int Current() const { return m_bytes[m_pos]; }
  // The byte just used is renewed from the unscrambled character; the next byte comes up.
  void Advance(unsigned char plain) {
    // Both directions pass the unscrambled character, which keeps their keys in step. With
    // multiplier 3 and addend 5, "A" (65) gives 200.
    m_bytes[m_pos] = static_cast<uint8_t>((plain * m_multiplier + m_addend) & 0xFFu);
    m_pos = (m_pos + 1) % m_bytes.size();
  }

 private:
  std::vector<uint8_t> m_bytes;
  uint32_t m_multiplier, m_addend;
  size_t m_pos = 0;
};

// The C++ remainder takes the sign of the dividend: -7 % 91 is -7, which becomes 84.
int Wrap(int value, int wrap) {
  int r = value % wrap;
  return r < 0 ? r + wrap : r;
}

}  // namespace

// An empty sequence or a wrap of 0 would lead to a remainder by zero.
bool ScramblerKeysUsable(const SiteSettings& site, std::string* err) {
  const char* bad = nullptr;
  if (site.scramblerKeys.empty())
    bad = "ScramblerKeys must hold at least one byte";
  else if (site.scramblerWrap < 1 || site.scramblerWrap > kMaxWrap)
    bad = "ScramblerWrap must be from 1 to 91";
  if (bad && err) *err = bad;
  return bad == nullptr;
}

void UnscrambleCredential(std::string& text, const SiteSettings& site) {
  if (text.empty() || !ScramblerKeysUsable(site, nullptr)) return;
  const int wrap = static_cast<int>(site.scramblerWrap);
  SwapEnds(text);
  RunningKey key(site);
  for (char& ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (!Printable(c)) continue;
    // With wrap 91 and key byte 10, character 35 gives 35 - 10 - 32 = -7, wrapped to 84, so 116.
    auto plain = static_cast<unsigned char>(kFirstPrintable + Wrap(c - key.Current() - kFirstPrintable, wrap));
    ch = static_cast<char>(plain);
    key.Advance(plain);
  }
  SwapEnds(text);
}

bool ScrambleCredential(std::string& text, const SiteSettings& site) {
  if (!ScramblerKeysUsable(site, nullptr)) return false;
  const int wrap = static_cast<int>(site.scramblerWrap);
  // Checked before anything is changed. With wrap 64, "a" (97) has offset 65 and is refused.
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (Printable(c) && c - kFirstPrintable >= wrap) return false;
  }
  if (text.empty()) return true;
  // Unscrambling swaps, walks and swaps back; the inverse walk sits between the same swaps.
  SwapEnds(text);
  RunningKey key(site);
  for (char& ch : text) {
    auto plain = static_cast<unsigned char>(ch);
    if (!Printable(plain)) continue;
    // The reverse of the example above: 116 - 32 + 10 = 94, wrapped to 3, so 35.
    ch = static_cast<char>(kFirstPrintable + Wrap(plain - kFirstPrintable + key.Current(), wrap));
    key.Advance(plain);
  }
  SwapEnds(text);
  return true;
}

}  // namespace agent
