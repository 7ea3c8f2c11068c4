// The compiled-in catalogue and its lookup.
#include "agent/log/message_catalogue.h"

#include <algorithm>
#include <charconv>

namespace resources {
std::string_view Catalogue_deskward();
}

namespace agent {

namespace {

// Turns backslash-n into a line feed and copies any other backslash as it stands, including one at
// the very end. A path such as "C:\new" in a message would therefore be split at "\n".
std::string Unescape(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 'n') {
      text += '\n';
      ++i;
    } else {
      text += raw[i];
    }
  }
  return text;
}

}  // namespace

MessageCatalogue::MessageCatalogue(std::string_view text) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // a file saved with CR/LF
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    unsigned number = 0;
    auto [rest, ec] = std::from_chars(line.data(), line.data() + line.size(), number);
    // Keeps only lines with a number and a space: "2026 %s" becomes entry 2026 with text "%s".
    // Blank lines, remarks and bare numbers are skipped; the end test must precede the read of
    // *rest.
    if (ec != std::errc() || rest == line.data() + line.size() || *rest != ' ') continue;
    m_entries.push_back({number, Unescape(line.substr(rest - line.data() + 1))});
  }
  // Text searches by halves and needs this order. Being stable, the sort leaves duplicates in file
  // order, and lower_bound then finds the first of them.
  std::stable_sort(m_entries.begin(), m_entries.end(),
                   [](const Entry& a, const Entry& b) { return a.number < b.number; });
}

std::string_view MessageCatalogue::Text(unsigned number) const {
  auto it = std::lower_bound(m_entries.begin(), m_entries.end(), number,
                             [](const Entry& e, unsigned n) { return e.number < n; });
  return it != m_entries.end() && it->number == number ? std::string_view(it->text) : std::string_view();
}

std::string_view MessageText(unsigned number) {
  // Built on the first call, once even with several threads.
  static const MessageCatalogue catalogue(resources::Catalogue_deskward());
  return catalogue.Text(number);
}

std::string LoadMessage(unsigned number) { return std::string(MessageText(number)); }

}  // namespace agent
