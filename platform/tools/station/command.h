// The subcommands of the `station` tool: each file adds its own with a StationCommand object.
#pragma once

#include <string>
#include <vector>

namespace station {

// Exit codes of the tool.
enum ExitCode : int { kOk = 0, kFailed = 1, kUsage = 2 };

struct Command {
  const char* name;     // first word after `station`
  const char* usage;    // arguments, for the help text
  const char* summary;  // one line
  // args: the words after the name (--root is already taken out). Returns an ExitCode.
  int (*run)(const std::vector<std::string>& args);
};

// Adds a command to the table; used through a namespace-scope StationCommand in each file.
struct StationCommand {
  explicit StationCommand(const Command& command);
};

const std::vector<Command>& Commands();

// Prints "station: " and the message to standard error; returns code.
int Error(int code, const std::string& message);

// Loads station.ini of the station root; on failure prints the error that names the file and
// the key, and returns false.
bool LoadStationOrComplain();

// The non-empty items of a comma-separated list ("a,,b" is a and b).
inline std::vector<std::string> SplitCommaList(const std::string& text) {
  std::vector<std::string> out;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace station
