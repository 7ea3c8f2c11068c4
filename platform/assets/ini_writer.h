// IniWriter: the text of an inventory file, section by section, with values made safe for a
// profile file (one line each, no leading or trailing blanks lost to the reader's trimming).
#pragma once

#include <cstdint>
#include <string>

namespace assets {

class IniWriter {
 public:
  void Section(const std::string& name);
  void Value(const std::string& key, const std::string& value);
  void Value(const std::string& key, std::uint64_t value);

  const std::string& Text() const { return m_text; }

 private:
  std::string m_text;
};

// A value as it may stand after "key=": control characters (line ends among them) become blanks
// and blanks at both ends are dropped, so the reader gives back exactly what was written.
std::string SafeValue(const std::string& value);

}  // namespace assets
