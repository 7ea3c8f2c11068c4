// The restart question: the "PromptExit" record as the agent sends it, and the user's answer.
#pragma once

#include <string>

#include "peers/apptally/tally_settings.h"

namespace apptally {

struct PromptRequest {
  std::string title, text;
  long waitSeconds = 0;
};

// True for a record that begins with "PromptExit" and a zero byte; the three parts after it are
// separated by zero bytes (title and text may hold blanks).
bool ParsePromptRecord(const std::string& bytes, PromptRequest* request);

// True when the user postpones the restart: the setting's answer, or with PromptMode::Terminal a
// line from standard input ("n", "no", "later" postpone; anything else, and the waiting time
// running out, let the restart go ahead; a waiting time of 0 waits without limit).
bool UserPostpones(const TallySettings& settings, const PromptRequest& request);

}  // namespace apptally
