// FleetOptions: the command line of fleetmgr, "fleetmgr COMMAND --name value ...".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fleetmgr {

class FleetOptions {
 public:
  // Parses argv; false with *err for a word that is not "--name value" or a name given twice.
  bool Parse(int argc, char** argv, std::string* err);

  const std::string& Command() const { return m_command; }
  bool Has(const std::string& name) const { return m_values.count(name) != 0; }
  // The value, or fallback when the option was not given.
  std::string Text(const std::string& name, const std::string& fallback = "") const;
  // A number (decimal, or hexadecimal after 0x); empty when missing or malformed.
  std::optional<unsigned long long> Number(const std::string& name) const;
  // Names given that are not in known; for a clear refusal of a mistyped option.
  std::vector<std::string> Unknown(const std::vector<std::string>& known) const;

 private:
  std::string m_command;
  std::map<std::string, std::string> m_values;
};

}  // namespace fleetmgr
