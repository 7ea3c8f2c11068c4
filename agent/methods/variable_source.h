// VariableSource: how script code reads variables without depending on the variable table itself.
// The real table implements it; tests use a small table-backed source.
#pragma once

#include <cstdint>
#include <string>

namespace agent {

// Bit of a line's command-type flags (GetVariableFlags answers in the same bits): set when this
// agent can use the value now, clear when the line belongs to the user context.
inline constexpr uint32_t RunInAgent = 0x1;

class VariableSource {
 public:
  virtual ~VariableSource() = default;

  // Looks up a variable by name (no case); true with *value set when it is defined.
  virtual bool GetVariable(const std::string& name, std::string* value) = 0;

  // The flags of a variable, command-type bits (0 when it has none or is undefined).
  virtual uint32_t GetVariableFlags(const std::string& name) = 0;
};

}  // namespace agent
