// Command lines by Windows rules: splitting, quoting, the program token and this process's own line.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/filesys.h"
#include "platform/posix/process_spawn.h"
#include "platform/process.h"

namespace win {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// An empty or all-blank line gives an empty vector; otherwise the first element is the program,
// even if it is an empty pair of quotes.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i == line.size()) return out;
  // The program token: quotes toggle, no backslash rules.
  std::string program;
  bool quoted = false;
  for (; i < line.size() && (quoted || !IsBlank(line[i])); ++i) {
    if (line[i] == '"') quoted = !quoted;
    else program += line[i];
  }
  out.push_back(program);
  while (true) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) break;
    std::string arg;
    quoted = false;
    while (i < line.size() && (quoted || !IsBlank(line[i]))) {
      // Backslashes are counted first because their meaning depends on whether a quote follows the
      // run.
      size_t slashes = 0;
      while (i < line.size() && line[i] == '\\') ++slashes, ++i;
      if (i < line.size() && line[i] == '"') {
        // Each pair before a quote gives one backslash, and an odd one left over makes the quote
        // literal: three backslashes and a quote give one backslash and a quote character.
        arg.append(slashes / 2, '\\');
        if (slashes % 2) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          // A doubled quote inside quotes is one literal quote and the quoting goes on, so "a""b"
          // yields a"b.
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(slashes, '\\');
        // The blank test is repeated because a run of backslashes may end right at the blank that
        // closes the argument.
        if (i < line.size() && (quoted || !IsBlank(line[i]))) arg += line[i++];
      }
    }
    out.push_back(arg);
  }
  return out;
}

// The inverse of the argument rules in SplitCommandLine. An empty argument needs its quotes, or it
// would vanish between the blanks.
std::string QuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Backslashes double only where a quote follows them.
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    out += c;
    slashes = 0;
  }
  // Trailing backslashes now stand before the closing quote, so they double to keep it from being
  // read as literal.
  out.append(slashes * 2, '\\');
  return out + "\"";
}

// The rest is returned unsplit, with its quoting intact; an unclosed opening quote makes the whole
// line the program and the tail empty.
std::string CommandLineTail(const std::string& line) {
  size_t i = 0;
  if (!line.empty() && line[0] == '"') {
    size_t close = line.find('"', 1);
    i = close == std::string::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && !IsBlank(line[i])) ++i;
  }
  while (i < line.size() && IsBlank(line[i])) ++i;
  return line.substr(i);
}

std::string GetCommandLine() {
  const char* line = std::getenv(detail::kCommandLineVar);
  if (line && detail::StartedByStation()) return line;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream raw;
  raw << in.rdbuf();
  std::string all = raw.str();
  std::string module = GetModuleFileName();
  // Plain quotes suffice here, since backslashes have no special meaning in the program token.
  std::string result = module.find_first_of(" \t") == std::string::npos ? module : "\"" + module + "\"";
  // Arguments in this file end with a zero byte. The first is skipped because the module path
  // stands in for it, and the loop stops at the last zero byte, where nothing follows.
  size_t start = all.find('\0');
  while (start != std::string::npos && start + 1 < all.size()) {
    size_t end = all.find('\0', start + 1);
    result += " " + QuoteArgument(all.substr(start + 1, end - start - 1));
    start = end;
  }
  return result;
}

}  // namespace win
