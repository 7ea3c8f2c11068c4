// Classifying and editing the lines of a profile file.
#include "platform/posix/ini_text.h"

#include <strings.h>

namespace win::ini {

namespace {

// CR and LF are not blanks here: LineAt cuts off the line end before it trims.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// An empty text counts as ended, so the first section of a new file gets no blank line before it.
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

// Inserts after line, giving it a line end when it is the unterminated last line.
std::string InsertAfterLine(std::string_view text, const Line& line, std::string_view insert) {
  // Both tests are needed, because next equals the text size for a terminated last line too.
  // Inserting "m=2\r\n" after the last line of "[a]\r\nk=1" gives "[a]\r\nk=1\r\nm=2\r\n".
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

// The views are not NUL-terminated, so the sizes are compared first and then bound the comparison.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The views in the result point into the text given to IniText, so a Line is usable only while
// that buffer lives. next is always greater than a valid offset, which is what makes the loops
// that step from line to line end.
Line IniText::LineAt(size_t offset) const {
  std::string_view text = m_text;
  Line line;
  line.begin = offset;
  size_t eol = text.find('\n', offset);
  line.next = eol == std::string_view::npos ? text.size() : eol + 1;
  size_t end = eol == std::string_view::npos ? text.size() : eol;
  // A stray CR before the line end (an edited CR/LF file) is part of the line end too.
  while (end > offset && text[end - 1] == '\r') --end;
  line.text = Trim(text.substr(offset, end - offset));
  // A blank line keeps the default kind, with its offsets set so that a walk can step over it.
  if (line.text.empty()) return line;
  // Only ';' starts a comment; a line beginning with '#' is an entry.
  if (line.text.front() == ';') {
    line.kind = LineKind::Comment;
  } else if (line.text.front() == '[') {
    line.kind = LineKind::Section;
    size_t close = line.text.find(']');
    // In "[ab]" the bracket closes at 3, so 2 characters from 1 are the name. Without a closing
    // bracket the rest of the line is the name, and whatever follows the bracket is ignored.
    line.name = Trim(line.text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  } else {
    line.kind = LineKind::Entry;
    // The first '=' divides the line: "a = b=c" has the name "a" and the value "b=c". Without one,
    // eq is npos and the whole line becomes the name.
    size_t eq = line.text.find('=');
    line.hasEquals = eq != std::string_view::npos;
    line.name = Trim(line.text.substr(0, eq));
    if (line.hasEquals) line.value = Trim(line.text.substr(eq + 1));
  }
  return line;
}

// The walk ends at the next header whatever its name, so a second section of the same name is not
// joined to the first. The template can be defined here because only members in this file call it.
template <class Visit>
void IniText::ForEachInSection(const Line& header, Visit visit) const {
  for (size_t pos = header.next; pos < m_text.size();) {
    Line line = LineAt(pos);
    if (line.kind == LineKind::Section || !visit(line)) return;
    pos = line.next;
  }
}

// The first match wins; a later section of the same name is not reached by lookups or edits.
std::optional<Line> IniText::FindSection(std::string_view name) const {
  for (size_t pos = 0; pos < m_text.size();) {
    Line line = LineAt(pos);
    if (line.kind == LineKind::Section && SameName(line.name, name)) return line;
    pos = line.next;
  }
  return std::nullopt;
}

// The visitor returns false once found is set, which ends the walk at the first match. A line
// without '=' matches too, its whole text being its name.
std::optional<Line> IniText::FindKey(const Line& header, std::string_view key) const {
  std::optional<Line> found;
  ForEachInSection(header, [&](const Line& line) {
    if (line.kind == LineKind::Entry && SameName(line.name, key)) found = line;
    return !found;
  });
  return found;
}

// The visitor never stops early, so end passes every line up to the next header, blank lines and
// comments included. A section without lines ends where its header does.
size_t IniText::SectionEnd(const Line& header) const {
  size_t end = header.next;
  ForEachInSection(header, [&](const Line& line) {
    end = line.next;
    return true;
  });
  return end;
}

// Comments count as content, so a key added after this line also lands after a trailing comment.
Line IniText::LastContentLine(const Line& header) const {
  Line last = header;
  ForEachInSection(header, [&](const Line& line) {
    if (line.kind != LineKind::Blank) last = line;
    return true;
  });
  return last;
}

std::string IniText::SectionNames() const {
  std::string list;
  for (size_t pos = 0; pos < m_text.size();) {
    Line line = LineAt(pos);
    // An empty name would read as the end of the list.
    if (line.kind == LineKind::Section && !line.name.empty()) list.append(line.name).push_back('\0');
    pos = line.next;
  }
  return list;
}

// Lines without '=' and those with an empty name are left out: "a=1", "b" and "=2" list only "a".
std::string IniText::KeyNames(const Line& header) const {
  std::string list;
  ForEachInSection(header, [&](const Line& line) {
    if (line.kind == LineKind::Entry && line.hasEquals && !line.name.empty()) list.append(line.name).push_back('\0');
    return true;
  });
  return list;
}

// The entry is rebuilt from its trimmed parts, so "a = 1" is listed as "a=1". A line without '='
// is listed as it stands, and comments are dropped.
std::string IniText::SectionEntries(const Line& header) const {
  std::string list;
  ForEachInSection(header, [&](const Line& line) {
    if (line.kind != LineKind::Entry) return true;
    if (line.hasEquals) list.append(line.name).append("=").append(line.value);
    else list.append(line.text);
    list.push_back('\0');
    return true;
  });
  return list;
}

// Changes the first matching key in place, else adds the key to the section, else adds the section
// at the end of the text.
std::string SetValue(const IniText& ini, std::string_view section, std::string_view key, std::string_view value,
                     bool* changed) {
  *changed = true;
  std::optional<Line> header = ini.FindSection(section);
  if (!header) return AppendAtEnd(ini.text(), NewSection(section, EntryLine(key, value)));
  std::optional<Line> line = ini.FindKey(*header, key);
  // New keys follow the last line of the section, so the blank lines before the next one stay.
  if (!line) return InsertAfterLine(ini.text(), ini.LastContentLine(*header), EntryLine(key, value));
  // The key keeps the spelling it has in the file.
  std::string replacement = EntryLine(line->name, value);
  // The comparison is by bytes, spaces and line end included: "k = 1\r\n" set to 1 becomes
  // "k=1\r\n" and counts as a change.
  if (ini.text().substr(line->begin, line->next - line->begin) == replacement) return Unchanged(ini, changed);
  return Splice(ini.text(), line->begin, line->next, replacement);
}

// A missing section and a missing key both end as unchanged. Only the first entry of that name
// goes; a duplicate further down then becomes the one FindKey finds.
std::string DeleteKey(const IniText& ini, std::string_view section, std::string_view key, bool* changed) {
  std::optional<Line> header = ini.FindSection(section);
  std::optional<Line> line = header ? ini.FindKey(*header, key) : std::nullopt;
  if (!line) return Unchanged(ini, changed);
  *changed = true;
  return Splice(ini.text(), line->begin, line->next, "");
}

// The cut runs from the header to the next one, so the section's comments and trailing blank lines
// go with it.
std::string DeleteSection(const IniText& ini, std::string_view section, bool* changed) {
  std::optional<Line> header = ini.FindSection(section);
  if (!header) return Unchanged(ini, changed);
  *changed = true;
  return Splice(ini.text(), header->begin, ini.SectionEnd(*header), "");
}

std::string ReplaceSection(const IniText& ini, std::string_view section, const std::vector<std::string_view>& entries,
                           bool* changed) {
  std::string body;
  for (std::string_view entry : entries) body.append(entry).append("\r\n");
  *changed = true;
  std::optional<Line> header = ini.FindSection(section);
  if (!header) return AppendAtEnd(ini.text(), NewSection(section, body));
  std::string_view text = ini.text();
  // The range replaced starts after the header and ends with the last line that is not blank, so
  // old comments inside it go too. In a section of blank lines only, the last content line is the
  // header itself; from then equals to, and the entries are inserted.
  size_t from = header->next, to = ini.LastContentLine(*header).next;
  if (text.substr(from, to - from) == body) return Unchanged(ini, changed);
  // Only a header that ends the text without a line end needs one first: "[a]" with the entry
  // "k=1" becomes "[a]\r\nk=1\r\n".
  bool unterminated = header->next == text.size() && !EndsWithLineEnd(text);
  return Splice(text, from, to, unterminated ? "\r\n" + body : body);
}

}  // namespace win::ini
