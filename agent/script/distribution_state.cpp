// The running distribution and its State value.
#include "agent/script/distribution_state.h"

#include <cstdio>
#include <cstdlib>

#include "agent/script/profile_operations.h"
#include "agent/script/script_line.h"

namespace agent {

// Keeps one process-wide record and carries it between runs as a single line of text. SaveState
// formats the record and RestoreState parses it back into the same object, so FormatState and
// ParseState must agree on field order and number bases. undoMode is not part of the text, so a
// restore leaves it as it was.
RunningDistribution& TheDistribution() {
  static RunningDistribution d;
  return d;
}

std::string FormatState(const RunningDistribution& d) {
  char numbers[64];
  // Flags 26 with noUndo 1 and outcome 3 give ", 1, 3, 1A".
  std::snprintf(numbers, sizeof numbers, ", %d, %d, %lX", static_cast<int>(d.noUndo), static_cast<int>(d.outcome),
                static_cast<unsigned long>(d.flags));
  return d.name + ", " + d.identifier + numbers;
}

void ParseState(const std::string& value, RunningDistribution* d) {
  d->name = GetField(value, 1);
  d->identifier = GetField(value, 2);
  d->noUndo = static_cast<int32_t>(std::strtol(GetField(value, 3).c_str(), nullptr, 10));
  d->outcome = static_cast<int32_t>(std::strtol(GetField(value, 4).c_str(), nullptr, 10));
  d->flags = static_cast<uint32_t>(std::strtoul(GetField(value, 5).c_str(), nullptr, 16));
}

bool SaveState(FileOpContext& ctx, const std::string& script) {
  return WriteProfileValue(ctx, script, "Control", "State", FormatState(TheDistribution()));
}

bool RestoreState(FileOpContext& ctx, const std::string& script) {
  std::string value;
  // An empty value returns before ParseState, which would overwrite the record with empty fields.
  if (!ReadProfileValue(ctx, script, "Control", "State", "", &value, 4096) || value.empty()) return false;
  ParseState(value, &TheDistribution());
  return true;
}

bool ClearState(FileOpContext& ctx, const std::string& script) {
  return DeleteProfileKey(ctx, script, "Control", "State", "");
}

}  // namespace agent
