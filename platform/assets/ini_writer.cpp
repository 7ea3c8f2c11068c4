// The text of an inventory file.
#include "platform/assets/ini_writer.h"

namespace assets {

std::string SafeValue(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  // The byte is taken as unsigned so that codes from 0x80 up stay as they are; as negative numbers
  // they would test below 0x20 and turn into blanks.
  for (unsigned char c : value) out += (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
  size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

void IniWriter::Section(const std::string& name) {
  // No blank line goes before the first section, so whoever joins two texts has to supply it.
  if (!m_text.empty()) m_text += "\r\n";
  m_text += "[" + name + "]\r\n";
}

void IniWriter::Value(const std::string& key, const std::string& value) {
  m_text += key + "=" + SafeValue(value) + "\r\n";
}

void IniWriter::Value(const std::string& key, std::uint64_t value) { Value(key, std::to_string(value)); }

}  // namespace assets
