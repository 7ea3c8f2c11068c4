// Parsing fleetmgr's command line.
#include "peers/fleetmgr/fleet_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace fleetmgr {

// Stores the command word and the option pairs as plain text; Text and Number look them up later,
// and only Number converts. Parse therefore has to come first, and a malformed number shows up at
// the command that asks for it.
bool FleetOptions::Parse(int argc, char** argv, std::string* err) {
  if (argc < 2) {
    *err = "no command given";
    return false;
  }
  m_command = argv[1];
  for (int i = 2; i < argc; i += 2) {
    std::string name = argv[i];
    // The length test refuses a bare "--", which would give an empty name.
    if (name.size() < 3 || name.compare(0, 2, "--") != 0) {
      *err = "expected an option --name, not '" + name + "'";
      return false;
    }
    if (i + 1 >= argc) {
      *err = "option " + name + " needs a value";
      return false;
    }
    // emplace does not overwrite, so a repeated name is noticed and the first value stays.
    if (!m_values.emplace(name.substr(2), argv[i + 1]).second) {
      *err = "option " + name + " given twice";
      return false;
    }
  }
  return true;
}

std::string FleetOptions::Text(const std::string& name, const std::string& fallback) const {
  auto it = m_values.find(name);
  return it == m_values.end() ? fallback : it->second;
}

std::optional<unsigned long long> FleetOptions::Number(const std::string& name) const {
  auto it = m_values.find(name);
  // strtoull accepts a minus sign and wraps around: "-1" would become the largest 64-bit number.
  if (it == m_values.end() || it->second.empty() || it->second[0] == '-') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  // Decimal, or hexadecimal after "0x"; a leading zero does not make it octal.
  const std::string& text = it->second;
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  unsigned long long value = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  // errno catches overflow and *end trailing characters such as "12a". "0x26" gives 38 and "010"
  // gives 10; a bare "0x" is read as decimal, stops at the x and is refused.
  if (errno != 0 || *end != '\0') return std::nullopt;
  return value;
}

std::vector<std::string> FleetOptions::Unknown(const std::vector<std::string>& known) const {
  std::vector<std::string> unknown;
  for (const auto& [name, value] : m_values) {
    if (std::find(known.begin(), known.end(), name) == known.end()) unknown.push_back("--" + name);
  }
  return unknown;
}

}  // namespace fleetmgr
