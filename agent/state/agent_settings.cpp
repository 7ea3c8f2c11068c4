// The process-wide AgentSettings record.
#include "agent/state/agent_settings.h"

namespace agent {

namespace {
// Holds the single settings record, which a reset overwrites in place so that references already
// taken stay valid, plus two independent text helpers.
AgentSettings g_settings;
}  // namespace

AgentSettings& Settings() { return g_settings; }

void ResetSettings() { g_settings = AgentSettings{}; }

std::string FormatInRadix(uint32_t value, int radix) {
  if (radix < 2 || radix > 36) return std::string();
  std::string digits;
  // Testing after the body gives zero its digit; 71 in radix 36 yields "z", then "1" before it:
  // "1z".
  do {
    digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[value % static_cast<uint32_t>(radix)]);
    value /= static_cast<uint32_t>(radix);
  } while (value != 0);
  return digits;
}

std::string DirectoryOf(const std::string& path) {
  const size_t end = path.find_last_of("\\:");
  if (end == std::string::npos) return std::string();
  std::string dir = path.substr(0, end + 1);
  // "C:FILE" gives "C:\".
  if (dir.back() == ':') dir += '\\';
  return dir;
}

}  // namespace agent
