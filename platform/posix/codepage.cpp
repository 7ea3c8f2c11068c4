// Windows-1252: Latin-1 with the C1 range given to typographic characters.
#include "platform/codepage.h"

namespace win {

namespace {

// Code points of 0x80..0x9F; 0 where the code page leaves the byte undefined.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// One code point from UTF-8 at *pos; false when the sequence is malformed.
bool NextUtf8(std::string_view text, size_t* pos, char32_t* out) {
  unsigned char lead = static_cast<unsigned char>(text[*pos]);
  // The lead byte gives the number of bytes that follow; 4 marks a byte that cannot start a
  // sequence, such as a stray 0x80.
  size_t extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text fails here, before any byte past the end is read.
  if (extra == 4 || *pos + extra >= text.size()) return false;
  // The shift leaves just the payload bits of the lead byte. For E2 82 AC, extra is 2 and the mask
  // 0x0F, so cp goes 0x2, 0x82, 0x20AC.
  char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
  for (size_t i = 1; i <= extra; ++i) {
    unsigned char c = static_cast<unsigned char>(text[*pos + i]);
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  // The least code point that needs each length, so overlong forms are refused: C0 80 decodes to
  // 0, below 0x80.
  static constexpr char32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  *pos += extra + 1;
  *out = cp;
  return true;
}

}  // namespace

// Code points 0x80 to 0x9F themselves have no byte here, since the table maps those bytes to other
// characters. On failure *out is left as it was.
bool AnsiFromCodePoint(char32_t codePoint, char* out) {
  if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) {
    *out = static_cast<char>(codePoint);
    return true;
  }
  for (int i = 0; i < 32; ++i) {
    if (kHighControls[i] != 0 && kHighControls[i] == codePoint) {
      *out = static_cast<char>(0x80 + i);
      return true;
    }
  }
  return false;
}

bool IsUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    if (!NextUtf8(text, &pos, &cp)) return false;
  }
  return true;
}

// On failure out keeps the characters converted before the bad or unmappable one, so it is
// complete only when the result is true.
bool Utf8ToAnsi(std::string_view utf8, std::string* out) {
  out->clear();
  for (size_t pos = 0; pos < utf8.size();) {
    char32_t cp = 0;
    char c = 0;
    if (!NextUtf8(utf8, &pos, &cp) || !AnsiFromCodePoint(cp, &c)) return false;
    out->push_back(c);
  }
  return true;
}

std::string Utf16ToAnsi(const std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // A surrogate pair is consumed as one code point, so it yields one question mark instead of
      // two: D83D DE00 becomes 0x1F600, which has no byte. A lone surrogate also becomes a
      // question mark.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    char c = '?';
    if (!AnsiFromCodePoint(cp, &c)) c = '?';
    out.push_back(c);
  }
  return out;
}

}  // namespace win
