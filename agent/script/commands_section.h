// CommandsSection: a script file in memory with its [Commands] section located, for the
// operations that rebuild the section; and LineWriter, which builds the new file text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/script/line_reader.h"

namespace agent {

class CommandsSection {
 public:
  // False when the file has no [Commands] header.
  bool Load(std::string content);

  size_t Header() const { return m_header; }
  // The index after the section's last line: the next section's header or the line count.
  size_t End() const { return m_end; }
  size_t LineCount() const { return m_lines.size(); }
  // The COPYMARK line of the section.
  std::optional<size_t> CopyMark() const { return m_copyMark; }

  std::string_view Raw(size_t i) const { return m_lines[i].raw; }
  std::string_view Stored(size_t i) const { return m_lines[i].text; }
  // The text after the seal of a sealed line, the stored text of any other.
  std::string_view Text(size_t i) const;
  // The command word of Text(i) (see CommandWordOf).
  std::string Word(size_t i) const;

 private:
  std::string m_content;
  std::vector<FileLine> m_lines;
  size_t m_header = 0;
  size_t m_end = 0;
  std::optional<size_t> m_copyMark;
};

// Builds a file text line by line; a line added after one without a line end starts a line of
// its own.
class LineWriter {
 public:
  // Adds a line as stored, with its line end when it has one.
  void AddRaw(std::string_view raw);
  // Adds a text and the agent's line end (CR/LF).
  void AddLine(std::string_view text);
  const std::string& Text() const { return m_text; }

 private:
  void EndOpenLine();
  std::string m_text;
};

}  // namespace agent
