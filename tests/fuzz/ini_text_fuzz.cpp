// Fuzzes profile text: any bytes parse and list without fault, and a written value reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/posix/ini_text.h"

namespace {

// Names the checks can rely on: letters, digits, blanks inside, no line or syntax characters.
bool PlainName(std::string_view s) {
  if (s.empty() || win::ini::Trim(s) != s) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool PlainValue(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

// Input: section \x01 key \x01 value \x01 file text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view parts[3];
  for (std::string_view& part : parts) {
    size_t cut = in.find('\x01');
    if (cut == std::string_view::npos) return 0;
    part = in.substr(0, cut);
    in.remove_prefix(cut + 1);
  }
  std::string_view section = parts[0], key = parts[1], value = parts[2];
  win::ini::IniText before(in);
  std::string names = before.SectionNames();
  if (auto header = before.FindSection(section)) {
    std::string keys = before.KeyNames(*header), entries = before.SectionEntries(*header);
    Check(keys.size() <= in.size() + 1 && entries.size() <= in.size() + 1);
  }
  bool changed = false;
  std::string written = win::ini::SetValue(before, section, key, value, &changed);
  win::ini::IniText after(written);
  if (PlainName(section) && PlainName(key) && PlainValue(value)) {
    auto header = after.FindSection(section);
    Check(header.has_value());
    auto line = after.FindKey(*header, key);
    Check(line && line->hasEquals && line->value == win::ini::Trim(value));
    // Deleting takes out exactly that line and leaves the section.
    std::string removed = win::ini::DeleteKey(after, section, key, &changed);
    Check(changed && removed.size() == written.size() - (line->next - line->begin));
    Check(win::ini::IniText(removed).FindSection(section).has_value());
  }
  std::string dropped = win::ini::DeleteSection(before, section, &changed);
  Check(dropped.size() <= in.size());
  return 0;
}
