// ExpandVariables: the %[NAME] references of method data, within the method data buffer.
#include "agent/log/agent_log.h"
#include "agent/log/message_catalogue.h"
#include "agent/methods/method_executor.h"

namespace agent {

namespace {

// Replaces %[NAME] references with values from the setup's client, scanning the text in at most
// two passes, so that references inside a value are expanded in the second. A failure sets the
// message and makes the answer false, and no further pass follows it. After each pass a text
// holding "OLE_OA" gets its length field recounted, because the replaced values change the length
// of the data.
std::string VariableMessage(unsigned message, const std::string& text) {
  return FormatMessageText(MessageText(message), text);
}

}  // namespace

bool MethodExecutor::ExpandVariables(std::string* text, std::string* message, char separator, uint32_t* flags) {
  *flags = kStartCommandType;
  bool ok = true;
  for (int pass = 0; pass < 2; ++pass) {
    size_t at = 0;
    while ((at = text->find("%[", at)) != std::string::npos) {
      const size_t close = text->find(']', at);
      if (close == std::string::npos) {
        *message = VariableMessage(57353 /* "Variable ( %s ) is invalid" */, text->substr(at));
        ok = false;
        break;
      }
      const std::string token = text->substr(at, close + 1 - at);
      std::string value;
      if (m_setup.client && m_setup.client->GetVariable(token, &value)) {
        *flags &= m_setup.client->GetVariableFlags(token);
      } else {
        // The token stands in for its own value, so the scan moves past it and still expands the
        // references behind it.
        value = token;
        *message = VariableMessage(57354 /* "Variable ( %s ) is undefined" */, token);
        ok = false;
      }
      const size_t after = close + 1;
      if (!value.empty() && value.back() == separator && after < text->size() && (*text)[after] == separator)
        value.pop_back();
      // The expansion must fit the caller's buffer: refuse it rather than cut the data.
      if (text->size() - token.size() + value.size() > kMaxMethodText) {
        *message = VariableMessage(57353, token);
        ok = false;
        break;
      }
      text->replace(at, token.size(), value);
      // Stepping over the value keeps one that names itself from looping forever.
      at += value.size();
    }
    if (text->find("OLE_OA") != std::string::npos) {
      std::string rewritten = *text;
      if (RewriteLengthField(&rewritten)) {
        if (rewritten.size() <= kMaxMethodText) {
          *text = std::move(rewritten);
        } else {
          *message = VariableMessage(57353, text->substr(0, text->find('-')));
          ok = false;
        }
      }
    }
    if (!ok || text->find("%[") == std::string::npos) break;
  }
  return ok;
}

}  // namespace agent
