// A notification sink for tests that records what it is told and refuses chosen texts.
#pragma once

#include <string>
#include <vector>

#include "agent/methods/notification_sink.h"

namespace testsupport {

struct SinkRecorder {
  struct Notice {
    int32_t code;
    std::string text;
    bool operator==(const Notice& o) const { return code == o.code && text == o.text; }
  };
  std::vector<Notice> notices;
  std::string refuse;  // a text that is answered with a refusal

  agent::NotificationSink Sink() {
    return agent::NotificationSink([this](int32_t code, const std::string& text) {
      notices.push_back({code, text});
      return text == refuse ? 1 : 0;
    });
  }
};

inline std::ostream& operator<<(std::ostream& os, const SinkRecorder::Notice& n) {
  return os << n.code << " " << n.text;
}

}  // namespace testsupport
