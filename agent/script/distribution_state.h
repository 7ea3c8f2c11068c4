// The running distribution: who it is, how it is going, and its State value in [Control] of the
// script, so that a run that resumes an interrupted distribution knows what it is running.
#pragma once

#include <cstdint>
#include <string>

#include "agent/methods/file_op_context.h"

namespace agent {

enum DistributionOutcome : int32_t {
  OutcomeSucceeded = 0,
  OutcomeFailed = 1,
  OutcomeUndone = 2,
  OutcomeWarning = 3,
};

struct RunningDistribution {
  std::string name;        // field 6 of the header; empty once the status was queued
  std::string identifier;  // field 2 of the header
  int32_t noUndo = 0;      // field 8 is NoUndo
  int32_t outcome = OutcomeSucceeded;
  uint32_t flags = 0;      // field 10, hexadecimal
  bool undoMode = false;   // the lines being run are undo lines
};

// The process-wide record (the work thread alone changes it).
RunningDistribution& TheDistribution();

// "%s, %s, %d, %d, %lX": name, identifier, no-undo flag, outcome, flags.
std::string FormatState(const RunningDistribution& d);
// Fields 1 to 5 of a State value into d; missing fields read as empty (0).
void ParseState(const std::string& value, RunningDistribution* d);

// Writes State of [Control]. False (error in ctx) when the script cannot be rewritten.
bool SaveState(FileOpContext& ctx, const std::string& script);
// Reads State of [Control]; an empty or missing value changes nothing. True when a value was read.
bool RestoreState(FileOpContext& ctx, const std::string& script);
// Removes State from [Control].
bool ClearState(FileOpContext& ctx, const std::string& script);

}  // namespace agent
