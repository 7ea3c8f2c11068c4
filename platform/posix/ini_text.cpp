// Classifying and editing the lines of a profile file.
#include "platform/posix/ini_text.h"

#include <strings.h>

namespace win::ini {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

Line ClassifyLine(std::string_view text, size_t begin) {
  Line line;
  line.begin = begin;
  size_t eol = text.find('\n', begin);
  line.next = eol == std::string_view::npos ? text.size() : eol + 1;
  size_t end = eol == std::string_view::npos ? text.size() : eol;
  // A stray CR before the line end (an edited CR/LF file) is part of the line end too.
  while (end > begin && text[end - 1] == '\r') --end;
  line.text = Trim(text.substr(begin, end - begin));
  if (line.text.empty()) return line;
  if (line.text.front() == ';') {
    line.kind = LineKind::Comment;
  } else if (line.text.front() == '[') {
    line.kind = LineKind::Section;
    size_t close = line.text.find(']');
    line.name = Trim(line.text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  } else {
    line.kind = LineKind::Entry;
    size_t eq = line.text.find('=');
    line.hasEquals = eq != std::string_view::npos;
    line.name = Trim(line.text.substr(0, eq));
    if (line.hasEquals) line.value = Trim(line.text.substr(eq + 1));
  }
  return line;
}

bool EndsWithLineEnd(std::string_view text) { return text.empty() || text.back() == '\n'; }

// text with [from, to) replaced by insert.
std::string Splice(std::string_view text, size_t from, size_t to, std::string_view insert) {
  std::string out;
  out.reserve(text.size() - (to - from) + insert.size());
  out.append(text.substr(0, from));
  out.append(insert);
  out.append(text.substr(to));
  return out;
}

std::string EntryLine(std::string_view key, std::string_view value) {
  std::string line(key);
  line += '=';
  line += value;
  line += "\r\n";
  return line;
}

std::string NewSection(std::string_view section, std::string_view body) {
  std::string out = "[";
  out += section;
  out += "]\r\n";
  out += body;
  return out;
}

// Appended text starts on a line of its own, so a last line without a line end gets one first.
std::string AppendAtEnd(std::string_view text, std::string_view addition) {
  std::string add = EndsWithLineEnd(text) ? std::string() : std::string("\r\n");
  add += addition;
  return Splice(text, text.size(), text.size(), add);
}

// Where new lines of the section at header go: after its last line that is not blank, so the blank
// lines that part it from the next section stay where they are.
size_t InsertionLine(const IniText& ini, size_t header) {
  size_t last = header;
  for (size_t i = header + 1; i < ini.SectionEnd(header); ++i) {
    if (ini.lines()[i].kind != LineKind::Blank) last = i;
  }
  return last;
}

// Inserts after the line at index, giving that line a line end when it is the unterminated last one.
std::string InsertAfterLine(const IniText& ini, size_t index, std::string_view insert) {
  const Line& line = ini.lines()[index];
  std::string_view text = ini.text();
  bool unterminated = line.next == text.size() && !EndsWithLineEnd(text);
  return Splice(text, line.next, line.next, unterminated ? "\r\n" + std::string(insert) : std::string(insert));
}

std::string Unchanged(const IniText& ini, bool* changed) {
  *changed = false;
  return std::string(ini.text());
}

}  // namespace

std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

IniText::IniText(std::string_view text) : m_text(text) {
  for (size_t pos = 0; pos < text.size();) {
    m_lines.push_back(ClassifyLine(text, pos));
    pos = m_lines.back().next;
  }
}

size_t IniText::FindSection(std::string_view name) const {
  for (size_t i = 0; i < m_lines.size(); ++i) {
    if (m_lines[i].kind == LineKind::Section && SameName(m_lines[i].name, name)) return i;
  }
  return npos;
}

size_t IniText::SectionEnd(size_t header) const {
  size_t i = header + 1;
  while (i < m_lines.size() && m_lines[i].kind != LineKind::Section) ++i;
  return i;
}

size_t IniText::FindKey(size_t header, std::string_view key) const {
  size_t end = SectionEnd(header);
  for (size_t i = header + 1; i < end; ++i) {
    if (m_lines[i].kind == LineKind::Entry && SameName(m_lines[i].name, key)) return i;
  }
  return npos;
}

std::string IniText::SectionNames() const {
  std::string list;
  for (const Line& line : m_lines) {
    // An empty name would read as the end of the list.
    if (line.kind == LineKind::Section && !line.name.empty()) list.append(line.name).push_back('\0');
  }
  return list;
}

std::string IniText::KeyNames(size_t header) const {
  std::string list;
  for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i) {
    const Line& line = m_lines[i];
    if (line.kind == LineKind::Entry && line.hasEquals && !line.name.empty()) list.append(line.name).push_back('\0');
  }
  return list;
}

std::string IniText::SectionEntries(size_t header) const {
  std::string list;
  for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i) {
    const Line& line = m_lines[i];
    if (line.kind != LineKind::Entry) continue;
    if (line.hasEquals) list.append(line.name).append("=").append(line.value);
    else list.append(line.text);
    list.push_back('\0');
  }
  return list;
}

std::string SetValue(const IniText& ini, std::string_view section, std::string_view key, std::string_view value,
                     bool* changed) {
  *changed = true;
  size_t header = ini.FindSection(section);
  if (header == npos) return AppendAtEnd(ini.text(), NewSection(section, EntryLine(key, value)));
  size_t at = ini.FindKey(header, key);
  if (at == npos) return InsertAfterLine(ini, InsertionLine(ini, header), EntryLine(key, value));
  const Line& line = ini.lines()[at];
  // The key keeps the spelling it has in the file.
  std::string replacement = EntryLine(line.name, value);
  if (ini.text().substr(line.begin, line.next - line.begin) == replacement) return Unchanged(ini, changed);
  return Splice(ini.text(), line.begin, line.next, replacement);
}

std::string DeleteKey(const IniText& ini, std::string_view section, std::string_view key, bool* changed) {
  size_t header = ini.FindSection(section);
  size_t at = header == npos ? npos : ini.FindKey(header, key);
  if (at == npos) return Unchanged(ini, changed);
  *changed = true;
  const Line& line = ini.lines()[at];
  return Splice(ini.text(), line.begin, line.next, "");
}

std::string DeleteSection(const IniText& ini, std::string_view section, bool* changed) {
  size_t header = ini.FindSection(section);
  if (header == npos) return Unchanged(ini, changed);
  *changed = true;
  size_t end = ini.SectionEnd(header);
  size_t to = end < ini.lines().size() ? ini.lines()[end].begin : ini.text().size();
  return Splice(ini.text(), ini.lines()[header].begin, to, "");
}

std::string ReplaceSection(const IniText& ini, std::string_view section, const std::vector<std::string_view>& entries,
                           bool* changed) {
  std::string body;
  for (std::string_view entry : entries) body.append(entry).append("\r\n");
  *changed = true;
  size_t header = ini.FindSection(section);
  if (header == npos) return AppendAtEnd(ini.text(), NewSection(section, body));
  size_t last = InsertionLine(ini, header);
  const Line& headerLine = ini.lines()[header];
  std::string_view text = ini.text();
  size_t from = headerLine.next, to = ini.lines()[last].next;
  if (text.substr(from, to - from) == body) return Unchanged(ini, changed);
  bool unterminated = headerLine.next == text.size() && !EndsWithLineEnd(text);
  return Splice(text, from, to, unterminated ? "\r\n" + body : body);
}

}  // namespace win::ini
