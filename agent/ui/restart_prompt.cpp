// PromptUser and its request record.
#include "agent/ui/restart_prompt.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "agent/log/message_catalogue.h"
#include "agent/methods/method_executor_line.h"
#include "agent/methods/variable_table.h"
#include "agent/ui/meter_link.h"
#include "platform/path.h"

namespace agent {

namespace {

constexpr char kTimeoutPrefix[] = "TIMEOUT=";
constexpr size_t kReplyBufferSize = kMethodDataBufferSize;

int CountFields(const std::string& data) {
  int n = 1;
  for (char c : data)
    if (c == ',' || c == '\n') ++n;
  return n;
}

// The decimal value as the format's %d of a C conversion would give it, kept in int's range.
int DecimalValue(const std::string& text) {
  errno = 0;
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

PromptRecord BuildPromptRecord(const std::string& title, const std::string& text, int waitSeconds,
                               const std::string& timeoutText) {
  PromptRecord record;
  record.length = title.size() + text.size() + timeoutText.size() + 20;
  // The format "PromptExit %s %s %d" with its three blanks made zero bytes, by position: the
  // title and the text may hold blanks of their own.
  std::string bytes = "PromptExit";
  bytes += '\0';
  bytes += title;
  bytes += '\0';
  bytes += text;
  bytes += '\0';
  bytes += std::to_string(waitSeconds);
  bytes += '\0';
  bytes.resize(std::max(bytes.size(), record.length + 1), '\0');
  record.bytes = std::move(bytes);
  return record;
}

PromptFields ReadPromptFields(const std::string& promptData) {
  PromptFields fields;
  fields.keyword = MethodLineField(promptData, 1);
  fields.title = MethodLineField(promptData, 2);
  fields.text = MethodLineField(promptData, 3);
  const std::string last = MethodLineField(promptData, CountFields(promptData));
  const size_t n = sizeof kTimeoutPrefix - 1;
  if (last.size() >= n && win::EqualNoCase(last.substr(0, n), kTimeoutPrefix)) {
    fields.timeoutText = last.substr(n);
    fields.waitSeconds = DecimalValue(fields.timeoutText);
  }
  return fields;
}

int PromptUser(const std::string& promptData, char separator, const std::string& localName, std::string* message) {
  PromptFields fields = ReadPromptFields(promptData);
  if (!win::EqualNoCase(fields.keyword, "Prompt")) return PromptGoAhead;
  std::string title, text;
  if (!ExpandTextFunctions(fields.title, &title, separator, message, localName) ||
      !ExpandTextFunctions(fields.text, &text, separator, message, localName))
    return PromptFailed;
  if (title.empty()) title = std::string(MessageText(2029));  // "Vantorix Workstation Agent"
  if (text.empty()) text = std::string(MessageText(2030));    // "... would like to restart your system. ..."
  const PromptRecord record = BuildPromptRecord(title, text, fields.waitSeconds, fields.timeoutText);
  if (OnWindowsNt()) {
    std::string reply;
    if (ClientRequest(kMeterPipeName, record.bytes, record.length, &reply, kReplyBufferSize) == 1 && !reply.empty() &&
        reply[0] == 'd')
      return PromptPostponed;
    return PromptGoAhead;
  }
  const std::string sent = record.bytes.substr(0, record.length);
  return SendToMeterWindow(kCopyDataPromptExit, sent) == 1 ? PromptPostponed : PromptGoAhead;
}

}  // namespace agent
