// The station's 8-bit code page (Windows-1252) and the Unicode forms that reach it from files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace win {

// The station's byte for a Unicode code point; false when the code page has none.
bool AnsiFromCodePoint(char32_t codePoint, char* out);

// Whether text is well-formed UTF-8 (ASCII is).
bool IsUtf8(std::string_view text);

// UTF-8 text in the station's code page. False for malformed UTF-8 (overlong forms, surrogates,
// cut sequences) or a character the code page cannot hold; *out is then unspecified.
bool Utf8ToAnsi(std::string_view utf8, std::string* out);

// UTF-16 (little-endian code units) in the station's code page; a character without a form
// becomes "?", as the system's own conversion does.
std::string Utf16ToAnsi(const std::u16string_view text);

}  // namespace win
