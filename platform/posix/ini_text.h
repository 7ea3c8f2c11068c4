// The text of a profile file: its lines classified once, lookups as Windows does them, and edits
// that splice new lines into the old bytes (everything else passes through untouched).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace win::ini {

enum class LineKind { Blank, Comment, Section, Entry };

struct Line {
  size_t begin = 0;   // first byte of the line
  size_t next = 0;    // first byte of the next line (past '\n')
  LineKind kind = LineKind::Blank;
  bool hasEquals = false;  // Entry: the line has '='
  std::string_view name;   // Section: name inside the brackets; Entry: key; both trimmed
  std::string_view value;  // Entry with '=': value, trimmed
  std::string_view text;   // the whole line trimmed, without its line end
};

constexpr size_t npos = static_cast<size_t>(-1);

// Removes spaces and tabs at both ends.
std::string_view Trim(std::string_view s);

// Compares two names as profile files do: without letter case.
bool SameName(std::string_view a, std::string_view b);

class IniText {
 public:
  explicit IniText(std::string_view text);

  std::string_view text() const { return m_text; }
  const std::vector<Line>& lines() const { return m_lines; }

  // Index of the first header of a section named name, or npos.
  size_t FindSection(std::string_view name) const;
  // Index one past the last line of the section whose header is at index header.
  size_t SectionEnd(size_t header) const;
  // Index of the first entry named key in the section at header, or npos.
  size_t FindKey(size_t header, std::string_view key) const;

  // Lists: every entry followed by '\0'.
  std::string SectionNames() const;
  std::string KeyNames(size_t header) const;
  std::string SectionEntries(size_t header) const;

 private:
  std::string_view m_text;
  std::vector<Line> m_lines;
};

// Edits. Each returns the new file text; *changed is false when the text would stay the same.
std::string SetValue(const IniText& ini, std::string_view section, std::string_view key, std::string_view value,
                     bool* changed);
std::string DeleteKey(const IniText& ini, std::string_view section, std::string_view key, bool* changed);
std::string DeleteSection(const IniText& ini, std::string_view section, bool* changed);
// Replaces the lines of the section (keeping blank lines before the next one) with entries.
std::string ReplaceSection(const IniText& ini, std::string_view section, const std::vector<std::string_view>& entries,
                           bool* changed);

}  // namespace win::ini
