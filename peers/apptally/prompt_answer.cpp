// ParsePromptRecord and UserPostpones.
#include "peers/apptally/prompt_answer.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/path.h"

namespace apptally {

namespace {

// Takes the agent's restart record apart and turns the settings or the user's typing into one yes
// or no. ParsePromptRecord fills the request that UserPostpones then shows; standard input is
// touched only in Terminal mode, through ReadAnswerLine.
constexpr char kPromptWord[] = "PromptExit";

// Reads one line from standard input, waiting at most seconds (0: no limit); false on time-out
// or end of input.
bool ReadAnswerLine(long seconds, std::string* line) {
  line->clear();
  while (true) {
    pollfd p{0, POLLIN, 0};
    // The limit starts anew for each character: with 30 seconds, a key pressed after 20 gives the
    // user until 50. poll counts milliseconds, and -1 waits for ever.
    const int ready = ::poll(&p, 1, seconds > 0 ? static_cast<int>(seconds * 1000) : -1);
    if (ready <= 0) return false;
    char c;
    // Input that ends without a newline still counts if something was typed, so "n" and then end
    // of input postpones.
    if (::read(0, &c, 1) != 1) return !line->empty();
    if (c == '\n') return true;
    if (c != '\r') *line += c;
  }
}

}  // namespace

bool ParsePromptRecord(const std::string& bytes, PromptRequest* request) {
  const size_t n = sizeof kPromptWord - 1;
  if (bytes.size() <= n || bytes.compare(0, n, kPromptWord) != 0 || bytes[n] != '\0') return false;
  size_t at = n + 1;
  std::string parts[3];
  for (std::string& part : parts) {
    // Each part needs its own closing zero byte, the last one too, so a record cut short is
    // refused and the request stays untouched.
    const size_t end = bytes.find('\0', at);
    if (end == std::string::npos) return false;
    part = bytes.substr(at, end - at);
    at = end + 1;
  }
  request->title = parts[0];
  request->text = parts[1];
  // Text that is not a number gives 0, which means waiting without limit.
  request->waitSeconds = std::strtol(parts[2].c_str(), nullptr, 10);
  return true;
}

bool UserPostpones(const TallySettings& settings, const PromptRequest& request) {
  if (settings.prompt != PromptMode::Terminal) return settings.prompt == PromptMode::Postpone;
  // What was typed before the question was asked is no answer to it.
  if (::isatty(0)) ::tcflush(0, TCIFLUSH);
  std::printf("[%s] %s\nRestart now? (y/n%s) ", request.title.c_str(), request.text.c_str(),
              request.waitSeconds > 0 ? (", " + std::to_string(request.waitSeconds) + " s").c_str() : "");
  std::fflush(stdout);
  std::string answer;
  if (!ReadAnswerLine(request.waitSeconds, &answer)) {
    std::printf("\n(no answer: the restart goes ahead)\n");
    return false;
  }
  return win::EqualNoCase(answer, "n") || win::EqualNoCase(answer, "no") || win::EqualNoCase(answer, "later");
}

}  // namespace apptally
