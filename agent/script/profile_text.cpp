// In-memory section and key edits of settings and script files.
#include "agent/script/profile_text.h"

#include "agent/script/line_reader.h"
#include "agent/script/script_line.h"

namespace agent {

namespace {

// Keeps a file as a list of lines, each with its raw bytes and its cut text. Searches look at the
// text, while Content() joins the raw bytes, so lines that no edit touches keep their own line
// ends. FindSection and FindKey give indexes into that list, and the edits work on those indexes.
// An edit that adds or removes lines shifts the ones behind it, so a Section found earlier must be
// looked up again afterwards.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

}  // namespace

std::optional<std::string> ProfileKeyOf(std::string_view text) {
  size_t eq = text.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string key;
  for (char c : text.substr(0, eq)) {
    // Tabs count as control characters and vanish anywhere in the key, while leading and inner
    // spaces stay: " a b =1" gives " a b".
    if (!IsControl(c)) key += c;
  }
  while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
  // May be empty: "=x" has an empty key, whereas a line without "=" has none at all.
  return key;
}

std::string_view ProfileValueOf(std::string_view text) {
  // Only the first "=" splits: "a=b=c" gives "b=c". Blanks after it belong to the value.
  size_t eq = text.find('=');
  return eq == std::string_view::npos ? std::string_view() : text.substr(eq + 1);
}

namespace {

// The line end a line was stored with: CR/LF, LF or none (the last line of a file).
std::string LineEndOf(std::string_view raw) {
  if (raw.size() >= 2 && raw.substr(raw.size() - 2) == "\r\n") return "\r\n";
  if (!raw.empty() && raw.back() == '\n') return "\n";
  return {};
}

}  // namespace

ProfileText::ProfileText(std::string_view content) {
  for (const FileLine& line : SplitLines(content)) {
    m_lines.push_back(Line{std::string(line.raw), std::string(line.text)});
  }
}

ProfileText::Line ProfileText::MakeLine(std::string_view text) {
  Line line;
  line.text.assign(text);
  line.raw = line.text + "\r\n";
  return line;
}

std::optional<ProfileText::Section> ProfileText::FindSection(std::string_view name) const {
  for (size_t i = 0; i < m_lines.size(); ++i) {
    if (!IsSectionHeader(m_lines[i].text, name)) continue;
    size_t end = i + 1;
    while (end < m_lines.size() && !BeginsSection(m_lines[end].text)) ++end;
    // The end is exclusive: a header at index 2 followed by two lines gives {2, 5}, and a section
    // without lines has end equal to header + 1.
    return Section{i, end};
  }
  return std::nullopt;
}

std::optional<size_t> ProfileText::FindKey(const Section& section, std::string_view key, size_t from) const {
  // A from of 0 is raised to the line after the header, so a header such as "[a=b]" is not taken
  // for a key line.
  for (size_t i = from < section.header + 1 ? section.header + 1 : from; i < section.end; ++i) {
    std::optional<std::string> lineKey = ProfileKeyOf(m_lines[i].text);
    if (lineKey && EqualsNoCase(*lineKey, key)) return i;
  }
  return std::nullopt;
}

void ProfileText::EndLastLine() {
  if (!m_lines.empty() && (m_lines.back().raw.empty() || m_lines.back().raw.back() != '\n')) {
    m_lines.back().raw += "\r\n";
  }
}

ProfileText::Section ProfileText::AppendSection(std::string_view name) {
  // Without this, a last line "B=2" with no line end would join the new header as "B=2[name]".
  EndLastLine();
  std::string header = "[";
  header.append(name);
  header += ']';
  m_lines.push_back(MakeLine(header));
  return Section{m_lines.size() - 1, m_lines.size()};
}

void ProfileText::InsertLines(size_t index, const std::vector<std::string>& lines) {
  // A last line without a line end would otherwise run into the first new line.
  if (index == m_lines.size()) EndLastLine();
  std::vector<Line> made;
  made.reserve(lines.size());
  for (const std::string& text : lines) made.push_back(MakeLine(text));
  // Lines from index on move down by the number of new lines; index may be at most LineCount().
  m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(index), made.begin(), made.end());
}

void ProfileText::SetValue(std::string_view sectionName, std::string_view key, std::string_view value) {
  std::optional<Section> section = FindSection(sectionName);
  if (!section) section = AppendSection(sectionName);
  if (std::optional<size_t> at = FindKey(*section, key, 0)) {
    Line& line = m_lines[*at];
    std::string text = line.text.substr(0, line.text.find('=') + 1);
    text.append(value);
    // The old line end is read from raw before raw is overwritten, so an LF file stays LF. The key
    // keeps its spelling: "Key =1" set to 2 becomes "Key =2".
    line.raw = text + LineEndOf(line.raw);
    line.text = std::move(text);
    return;
  }
  // Steps back over empty lines so that the gap before the next section stays below the new line.
  // With the header at 2, "A=1" at 3, an empty line at 4 and end 5, the new line goes in at 4.
  size_t at = section->end;
  while (at > section->header + 1 && m_lines[at - 1].text.empty()) --at;
  InsertLines(at, {std::string(key) + "=" + std::string(value)});
}

bool ProfileText::DeleteKey(const Section& section, std::string_view key, std::string_view prefix) {
  bool removed = false;
  size_t end = section.end;
  // The index advances only when a line is kept: after an erase the next line has moved into
  // position i and must be tested too.
  for (size_t i = section.header + 1; i < end;) {
    std::optional<std::string> lineKey = ProfileKeyOf(m_lines[i].text);
    if (lineKey && EqualsNoCase(*lineKey, key) && StartsWithNoCase(ProfileValueOf(m_lines[i].text), prefix)) {
      m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(i));
      --end;
      removed = true;
    } else {
      ++i;
    }
  }
  return removed;
}

bool ProfileText::ClearSection(const Section& section) {
  if (section.end == section.header + 1) return false;
  m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(section.header + 1),
                m_lines.begin() + static_cast<std::ptrdiff_t>(section.end));
  return true;
}

void ProfileText::InsertFirst(std::string_view sectionName, std::string_view text) {
  std::optional<Section> section = FindSection(sectionName);
  if (!section) section = AppendSection(sectionName);
  // The header may be the last line of the file, without a line end.
  if (section->header + 1 == m_lines.size()) EndLastLine();
  InsertLines(section->header + 1, {std::string(text)});
}

std::string ProfileText::Content() const {
  std::string content;
  for (const Line& line : m_lines) content += line.raw;
  return content;
}

}  // namespace agent
