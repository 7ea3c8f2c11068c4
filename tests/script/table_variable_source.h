// TableVariableSource: a VariableSource over a small in-memory table, for the evaluator tests and
// fuzz targets (the real variable table needs a settings file and the agent's state).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "agent/methods/variable_source.h"

namespace testsupport {

class TableVariableSource : public agent::VariableSource {
 public:
  // Flags 3 make a value usable by the agent, 2 make it per-user (only the user context has it).
  void Set(const std::string& name, const std::string& value, uint32_t flags = 3) {
    m_entries[Key(name)] = Entry{value, flags};
  }

  bool GetVariable(const std::string& name, std::string* value) override {
    auto found = m_entries.find(Key(name));
    if (found == m_entries.end()) return false;
    *value = found->second.value;
    return true;
  }

  uint32_t GetVariableFlags(const std::string& name) override {
    auto found = m_entries.find(Key(name));
    return found == m_entries.end() ? 0 : found->second.flags;
  }

 private:
  struct Entry {
    std::string value;
    uint32_t flags;
  };

  static std::string Key(std::string name) {
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
  }

  std::map<std::string, Entry> m_entries;
};

}  // namespace testsupport
