// The text of a profile file: lines classified as they are walked, lookups as Windows does them,
// and edits that splice new lines into the old bytes (everything else passes through untouched).
#pragma once

#include <cstddef>
#include <optional>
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

// Removes spaces and tabs at both ends.
std::string_view Trim(std::string_view s);

// Compares two names as profile files do: without letter case.
bool SameName(std::string_view a, std::string_view b);

// A view of the text; lines are classified as they are walked, so a lookup costs one pass and
// no memory however big the file is.
class IniText {
 public:
  explicit IniText(std::string_view text) : m_text(text) {}

  std::string_view text() const { return m_text; }

  // The line that starts at offset (below text().size()).
  Line LineAt(size_t offset) const;

  // The header of the first section named name.
  std::optional<Line> FindSection(std::string_view name) const;
  // The first entry named key in the section of header.
  std::optional<Line> FindKey(const Line& header, std::string_view key) const;
  // Offset just past the section of header: the next header or the end of the text.
  size_t SectionEnd(const Line& header) const;
  // The last line of the section that is not blank; the header when there is none.
  Line LastContentLine(const Line& header) const;

  // Lists: every entry followed by '\0'.
  std::string SectionNames() const;
  std::string KeyNames(const Line& header) const;
  std::string SectionEntries(const Line& header) const;

 private:
  // Calls visit(line) for each line of the section of header until it returns false.
  template <class Visit>
  void ForEachInSection(const Line& header, Visit visit) const;

  std::string_view m_text;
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
