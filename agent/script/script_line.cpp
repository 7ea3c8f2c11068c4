// Sealed shape, seals and fields of script lines.
#include "agent/script/script_line.h"

#include "agent/script/seal_seed.h"

namespace agent {

namespace {

// The whitespace that a blank in a reading pattern skips.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
// Narrower than IsSpace: a line feed is not a blank, so code that skips blanks stays within its
// line.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// Returns s.size() when only whitespace is left, so callers test the index before they read the
// character there.
size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && IsSpace(s[i])) ++i;
  return i;
}

// Folds ASCII letters only, whatever the locale; bytes above 127 compare by exact value.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view WithoutLineFeed(std::string_view s) {
  size_t lf = s.find('\n');
  return lf == std::string_view::npos ? s : s.substr(0, lf);
}

}  // namespace

ScriptLine ScriptLine::Parse(std::string_view stored) {
  ScriptLine line;
  // Set before the shape is tested, so each early return below hands back a usable unsealed line.
  line.text = WithoutLineFeed(stored);
  size_t i = SkipSpace(stored, 0);
  if (i >= stored.size() || stored[i] != '2') return line;
  i = SkipSpace(stored, i + 1);
  if (i >= stored.size() || stored[i] != ',') return line;
  i = SkipSpace(stored, i + 1);
  // Ten characters at most are taken as the seal; an eleventh then stands where the comma is
  // expected and makes the line unsealed. "2, 1a , RUN x" gives seal "1a" and text "RUN x".
  size_t sealStart = i;
  while (i < stored.size() && i - sealStart < 10 && stored[i] != ' ' && stored[i] != ',' && stored[i] != '\n') ++i;
  if (i == sealStart) return line;
  size_t sealEnd = i;
  i = SkipSpace(stored, i);
  if (i >= stored.size() || stored[i] != ',') return line;
  i = SkipSpace(stored, i + 1);
  size_t textEnd = i;
  while (textEnd < stored.size() && stored[textEnd] != '\n') ++textEnd;
  // A seal with nothing after it, as in "2, 1a, ", does not count as sealed.
  if (textEnd == i) return line;
  line.sealedShape = true;
  line.seal = stored.substr(sealStart, sealEnd - sealStart);
  line.text = stored.substr(i, textEnd - i);
  return line;
}

uint32_t CharacterSum(std::string_view text) {
  const int radix = CurrentSealSettings().radix;
  // Without settings the radix is 0, and the remainder below would divide by zero.
  if (radix == 0) return 0;
  uint32_t sum = 0;
  for (char c : text) {
    if (c == '\n') continue;
    // The remainder of a negative code is negative; the manager sums the same way.
    int remainder = static_cast<int>(static_cast<signed char>(c)) % radix;
    // The cast makes a negative remainder wrap, so adding it subtracts. With radix 36, "A" (65)
    // adds 29 and a byte 0xE4 (-28) takes 28 away, which leaves 1.
    sum += static_cast<uint32_t>(remainder);
  }
  return sum;
}

bool SealLine(std::string& line) {
  if (!SealSettingsInstalled()) return false;
  bool lineFeed = !line.empty() && line.back() == '\n';
  std::string_view text(line.data(), line.size() - (lineFeed ? 1 : 0));
  // The addition may wrap past 32 bits; VerifySeal and SeedOfLine subtract with the same wrap and
  // get the seed back. Seed 4294967290 with sum 10 is written as 4, and 4 - 10 is 4294967290
  // again.
  std::string sealed = "2, " + FormatSeed(CurrentSealSeed() + CharacterSum(text)) + ", ";
  sealed.append(text);
  if (lineFeed) sealed += '\n';
  // The size counts the line feed as well. The sealed form is built aside, so a refusal here
  // leaves the caller's line as it was.
  if (sealed.size() > kMaxLineLength) return false;
  line = std::move(sealed);
  return true;
}

bool VerifySeal(std::string_view stored, std::string* text) {
  ScriptLine line = ScriptLine::Parse(stored);
  if (!line.sealedShape) {
    text->clear();
    return false;
  }
  // text must not be the string that stored views: line.seal and line.text still point into stored
  // and are read after this assignment.
  text->assign(line.text);
  uint32_t seal;
  if (!ParseSeed(line.seal, &seal)) return false;
  return seal - CharacterSum(line.text) == CurrentSealSeed();
}

std::optional<uint32_t> SeedOfLine(std::string_view stored) {
  ScriptLine line = ScriptLine::Parse(stored);
  uint32_t seal;
  if (!line.sealedShape || !ParseSeed(line.seal, &seal)) return std::nullopt;
  return seal - CharacterSum(line.text);
}

// An empty field and a missing one look the same to the caller. Field 2 of "RUN, a , b" is "a ",
// and field 2 of "RUN,,b" is empty.
std::string GetField(std::string_view text, int n) {
  if (n < 1) return {};
  text = WithoutLineFeed(text);
  size_t i = 0;
  for (int skipped = 1; skipped < n; ++skipped) {
    size_t comma = text.find(',', i);
    if (comma == std::string_view::npos) return {};
    i = comma + 1;
  }
  while (i < text.size() && IsBlank(text[i])) ++i;
  size_t end = text.find(',', i);
  if (end == std::string_view::npos) end = text.size();
  return std::string(text.substr(i, end - i));
}

std::string KeywordOf(std::string_view text) { return UpperCase(GetField(text, 1)); }

std::string CommandWordOf(std::string_view text) {
  // Unlike KeywordOf, this stops at a space and skips no leading blanks: "UNDO x, 1" gives "UNDO"
  // here but "UNDO X" there, and " UNDO" gives an empty word.
  size_t end = text.find_first_of(", \n");
  return UpperCase(text.substr(0, end == std::string_view::npos ? text.size() : end));
}

bool IsSectionHeader(std::string_view line, std::string_view name) {
  // Compared piecewise so that no copy of the line is made for every line of a file.
  size_t i = 0;
  // Yields the next character that is neither blank nor control as 0 to 255, so that -1 can only
  // mean the end of the line.
  auto next = [&]() -> int {
    while (i < line.size() && (IsBlank(line[i]) || IsControl(line[i]))) ++i;
    return i < line.size() ? static_cast<unsigned char>(line[i++]) : -1;
  };
  if (next() != '[') return false;
  for (char c : name) {
    if (IsBlank(c) || IsControl(c)) continue;
    int got = next();
    if (got < 0 || Upper(static_cast<char>(got)) != Upper(c)) return false;
  }
  // Nothing visible may follow the bracket: "[ Commands ]" matches Commands, "[Commands] x" does
  // not.
  return next() == ']' && next() < 0;
}

bool BeginsSection(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  return i < line.size() && line[i] == '[';
}

bool IsMethodLine(std::string_view text) {
  return StartsWithNoCase(text, "OLE_OA1") || StartsWithNoCase(text, "CONDITIONAL1");
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Upper(c);
  return out;
}

}  // namespace agent
