// The restart question to the logged-on user: the "PromptExit" request to the application meter
// and what its answer means. docs/user-side.md.
#pragma once

#include <cstddef>
#include <string>

namespace agent {

// Answers of PromptUser.
enum PromptAnswer : int { PromptGoAhead = 0, PromptFailed = 1, PromptPostponed = 3 };

// The request record: "PromptExit", a zero byte, the title, a zero byte, the text, a zero byte,
// the waiting time in decimal, a zero byte, then zeros up to length + 1 bytes, where length is
// the sizes of title, text and timeoutText added, plus 20 (the length the record is sent with).
struct PromptRecord {
  std::string bytes;  // length + 1 bytes
  size_t length = 0;
};
PromptRecord BuildPromptRecord(const std::string& title, const std::string& text, int waitSeconds,
                               const std::string& timeoutText);

// The pieces of prompt data ("Prompt, title, text, Timeout=60"): waitSeconds and timeoutText
// come from the last field when it begins with "TIMEOUT=" (without case), else 0 and empty.
struct PromptFields {
  std::string keyword, title, text, timeoutText;
  int waitSeconds = 0;
};
PromptFields ReadPromptFields(const std::string& promptData);

// Asks the meter when the keyword is "Prompt" (without case): on NT over the pipe (an answer
// beginning with "d" postpones), on the 95 family with a copy-data message to its window (the
// answer 1 postpones). Title and text pass through the text functions with separator (a failure
// gives PromptFailed with *message set); empty ones are messages 2029 and 2030. A meter that
// cannot be reached, or any other answer, lets the restart go ahead.
int PromptUser(const std::string& promptData, char separator, const std::string& localName, std::string* message);

}  // namespace agent
