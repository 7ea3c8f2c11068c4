// Texts of fleetmgr's listings.
#include "peers/fleetmgr/listing_text.h"

namespace fleetmgr {

// Works byte by byte and escapes the backslash too, so a recorded backslash followed by t stays
// distinct from a tab.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

}  // namespace fleetmgr
