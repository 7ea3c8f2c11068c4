// The Shell list and word-list removal rules.
#include "agent/setup/autostart_lists.h"

#include <cctype>

namespace agent {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool StartsAtNoCase(const std::string& text, size_t pos, const std::string& word) {
  // An empty word would otherwise match at every position; the length test keeps the index below
  // inside text.
  if (word.empty() || pos + word.size() > text.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[pos + i])) != std::toupper(static_cast<unsigned char>(word[i])))
      return false;
  }
  return true;
}

}  // namespace

// The name may match in the middle of an entry, so lastSeparator tells where that entry starts. In
// "explorer.exe,C:\A\HOOK.EXE,other.exe" the name HOOK.EXE matches at 18 with the last separator
// at 12: characters 13 to 26 are erased and the scan resumes at 13, on "other.exe".
std::string RemoveShellEntries(const std::string& shellList, const std::string& name) {
  std::string value = shellList;
  const size_t none = std::string::npos;
  // Stays valid across erasures, because only characters behind it are removed.
  size_t lastSeparator = none;
  bool quoted = false;
  for (size_t i = 0; i < value.size();) {
    if (StartsAtNoCase(value, i, name)) {
      size_t next = value.find(',', i + name.size());
      size_t entryStart = lastSeparator == none ? 0 : lastSeparator + 1;
      if (next == none) {
        if (lastSeparator != none) value.resize(lastSeparator);
        break;
      }
      value.erase(entryStart, next - entryStart + 1);
      // The separating comma (or the start) is looked at again, so quoting restarts outside quotes.
      i = lastSeparator == none ? 0 : lastSeparator;
      quoted = false;
      if (lastSeparator != none) ++i;
      continue;
    }
    if (value[i] == '"') quoted = !quoted;
    else if (value[i] == ',' && !quoted) lastSeparator = i;
    ++i;
  }
  return value;
}

std::string RemoveListWord(const std::string& list, const std::string& name) {
  const std::string text = Upper(list) + " ";
  // The added blank makes the name match only at the end of a word; the blank added to the list
  // lets its last word match too. "c:\a\app.exe calc.exe" without "app.exe" matches at 5, goes
  // back to word start 0 and leaves "CALC.EXE ".
  const std::string match = Upper(name) + " ";
  std::string kept;
  size_t pos = 0;
  for (size_t found; (found = text.find(match, pos)) != std::string::npos;) {
    // A match at 0 has no character before it; found - 1 would wrap round and search the whole
    // text.
    size_t blank = found == 0 ? std::string::npos : text.rfind(' ', found - 1);
    size_t wordStart = blank == std::string::npos ? 0 : blank + 1;
    if (wordStart < pos) wordStart = pos;
    kept += text.substr(pos, wordStart - pos);
    pos = found + match.size();
  }
  return kept + text.substr(pos);
}

}  // namespace agent
