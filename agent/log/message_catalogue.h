// MessageCatalogue: the agent's numbered message texts, compiled in from resources/catalogue.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace agent {

// The text of message number; empty when the catalogue has no such number.
std::string LoadMessage(unsigned number);
// The same without a copy: a view into the process-wide catalogue, valid until the program ends.
std::string_view MessageText(unsigned number);

// Parses catalogue text ("number text" per line, "\n" written as backslash-n) into a lookup.
// Exposed for the tools, which carry catalogues of their own.
class MessageCatalogue {
 public:
  explicit MessageCatalogue(std::string_view text);
  std::string Load(unsigned number) const { return std::string(Text(number)); }
  // A view into this catalogue; empty when the number has no text.
  std::string_view Text(unsigned number) const;

 private:
  struct Entry {
    unsigned number;
    std::string text;
  };
  std::vector<Entry> m_entries;  // sorted by number
};

}  // namespace agent
