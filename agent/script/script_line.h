// ScriptLine: the plain and sealed forms of a script line, its seal and its fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace agent {

// Reading buffers are 4096 bytes with the terminator: a line holds at most 4095 characters.
constexpr size_t kLineBufferSize = 4096;
constexpr size_t kMaxLineLength = kLineBufferSize - 1;

// A stored line split into its sealed shape " 2 , SEAL , TEXT" (blanks around the 2 and the commas
// allowed, at most ten seal characters, the text running to the line feed). A line that does not
// have that shape is unsealed.
struct ScriptLine {
  bool sealedShape = false;
  std::string_view seal;  // the seal field as stored
  std::string_view text;  // the text after the seal; the whole line (without line feed) when unsealed

  // The views point into stored.
  static ScriptLine Parse(std::string_view stored);
};

// Sum over the text of each character's signed 8-bit code modulo the radix (negative above 127),
// wrapping modulo 2^32; line feeds do not count. Needs installed seal settings.
uint32_t CharacterSum(std::string_view text);

// Seals a line in place with the current seed: "2, SEAL, TEXT", keeping a final line feed.
// False, line unchanged, when no seal settings are installed or the sealed line would not fit a
// 4096-byte buffer.
bool SealLine(std::string& line);

// True when stored has the sealed shape and its seal is valid under the current seed. *text gets
// the text after the seal whenever the shape matches, and is emptied for an unsealed line.
bool VerifySeal(std::string_view stored, std::string* text);

// The seed a sealed line was made with (seal value minus character sum); empty for an unsealed
// line or an unreadable seal.
std::optional<uint32_t> SeedOfLine(std::string_view stored);

// Field n of a line text (1 = keyword): skip n - 1 commas, then blanks, then take characters up to
// the next comma, line feed or end. Trailing blanks stay. Empty when missing or n < 1.
std::string GetField(std::string_view text, int n);

// Field 1 upper-cased: the keyword that dispatches a line.
std::string KeywordOf(std::string_view text);

// The characters before the first comma, blank or line feed, upper-cased: the word by which the
// rewrites recognise COPYMARK, START_DISTRIBUTION and UNDO lines.
std::string CommandWordOf(std::string_view text);

// True when the line, with blanks and control characters removed, is "[" name "]" (no case).
bool IsSectionHeader(std::string_view line, std::string_view name);
// True when the first non-blank character is "[": the line ends the section before it.
bool BeginsSection(std::string_view line);

// True for the line kinds that rewrite their method data length: "OLE_OA1" and "CONDITIONAL1".
bool IsMethodLine(std::string_view text);

bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
std::string UpperCase(std::string_view text);

}  // namespace agent
