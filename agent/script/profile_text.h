// ProfileText: the lines of a settings or script file in memory, edited by section and key the
// way the agent's own profile operations edit them. Lines keep their bytes; new lines end in CR/LF.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agent {

// The key of a line: the part before its first "=", control characters removed, trailing blanks
// dropped; empty when the line has no "=".
std::optional<std::string> ProfileKeyOf(std::string_view text);
// The value of a line: the text after its first "=" (empty without one).
std::string_view ProfileValueOf(std::string_view text);

class ProfileText {
 public:
  explicit ProfileText(std::string_view content);

  // A section: its header line and the index after its last line.
  struct Section {
    size_t header;
    size_t end;
  };
  std::optional<Section> FindSection(std::string_view name) const;

  // The index of the first line of the section whose key (the part before the first "=", control
  // characters removed, trailing blanks dropped) equals key without case; from `from` on.
  std::optional<size_t> FindKey(const Section& section, std::string_view key, size_t from) const;

  std::string_view TextOf(size_t line) const { return m_lines[line].text; }
  size_t LineCount() const { return m_lines.size(); }

  // Replaces the first line of key by its text through the "=" and value, or adds key=value after
  // the last non-empty line of the section; adds the section at the end when missing.
  void SetValue(std::string_view section, std::string_view key, std::string_view value);
  // Removes the lines of key whose value begins with prefix (no case); false when none.
  bool DeleteKey(const Section& section, std::string_view key, std::string_view prefix);
  // Removes every line between the header and the next section.
  bool ClearSection(const Section& section);
  // Inserts a line right after the header; adds the section at the end when missing.
  void InsertFirst(std::string_view section, std::string_view line);

  // Inserts new lines (without line ends) before index.
  void InsertLines(size_t index, const std::vector<std::string>& lines);
  // Adds "[section]" at the end of the file; returns the section.
  Section AppendSection(std::string_view name);

  std::string Content() const;

 private:
  struct Line {
    std::string raw;   // with its line end
    std::string text;  // cut as read
  };
  static Line MakeLine(std::string_view text);
  void EndLastLine();

  std::vector<Line> m_lines;
};

}  // namespace agent
