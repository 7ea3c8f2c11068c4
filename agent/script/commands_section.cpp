// The [Commands] section located in a script held in memory.
#include "agent/script/commands_section.h"

#include "agent/script/script_line.h"

namespace agent {

bool CommandsSection::Load(std::string content) {
  m_content = std::move(content);
  m_lines = SplitLines(m_content);
  m_copyMark.reset();
  for (m_header = 0; m_header < m_lines.size(); ++m_header) {
    if (IsSectionHeader(m_lines[m_header].text, "Commands")) break;
  }
  if (m_header == m_lines.size()) return false;
  // The section ends at the next header: lines of a later section are never moved into it.
  for (m_end = m_header + 1; m_end < m_lines.size() && !BeginsSection(m_lines[m_end].text); ++m_end) {
    if (!m_copyMark && Word(m_end) == "COPYMARK") m_copyMark = m_end;
  }
  return true;
}

std::string_view CommandsSection::Text(size_t i) const { return ScriptLine::Parse(m_lines[i].text).text; }

std::string CommandsSection::Word(size_t i) const { return CommandWordOf(Text(i)); }

void LineWriter::EndOpenLine() {
  if (!m_text.empty() && m_text.back() != '\n') m_text += "\r\n";
}

void LineWriter::AddRaw(std::string_view raw) {
  EndOpenLine();
  m_text.append(raw);
}

void LineWriter::AddLine(std::string_view text) {
  EndOpenLine();
  m_text.append(text);
  m_text += "\r\n";
}

}  // namespace agent
