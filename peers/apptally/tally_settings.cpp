// [AppTally] of station.ini and apptally.log.
#include "peers/apptally/tally_settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include "platform/path.h"
#include "platform/station.h"

namespace apptally {

namespace {

// Reads the meter's settings from station.ini and appends lines to its log. ReadTallySettings
// starts from the defaults in TallySettings and overwrites them as it meets keys, so a missing
// file, section or key leaves the default standing.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

TallySettings ReadTallySettings() {
  TallySettings s;
  std::ifstream in(win::StationPath("station.ini"));
  std::string line, section;
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      section = Trim(t.substr(1, t.size() - 2));
      continue;
    }
    const size_t eq = t.find('=');
    // The section is empty until the first heading, so keys above it are ignored.
    if (!win::EqualNoCase(section, "AppTally") || eq == std::string::npos) continue;
    const std::string key = Trim(t.substr(0, eq)), value = Trim(t.substr(eq + 1));
    // An unknown word selects Restart, even when an earlier line had chosen something else.
    if (win::EqualNoCase(key, "PromptAnswer")) {
      if (win::EqualNoCase(value, "postpone")) s.prompt = PromptMode::Postpone;
      else if (win::EqualNoCase(value, "terminal")) s.prompt = PromptMode::Terminal;
      else s.prompt = PromptMode::Restart;
    } else if (win::EqualNoCase(key, "AgentDirectory") && !value.empty()) {
      s.agentDirectory = value.back() == '\\' ? value : value + "\\";
    }
  }
  return s;
}

void TallyLog(const std::string& line) {
  const int fd = ::open(win::StationPath("apptally.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  ::flock(fd, LOCK_EX);
  // Line and newline go out in one write, so they reach the log together.
  const std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) < 0) {
    // A log line that cannot be written is lost; the meter goes on.
  }
  ::close(fd);
}

}  // namespace apptally
