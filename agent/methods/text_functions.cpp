// ExpandSettingText (start-up references in settings values) and ExpandTextFunctions
// (DOSENV$(, MAPTOLETTER$(, CHR$( in method data).
#include <cstdlib>
#include <functional>

#include "agent/log/agent_log.h"
#include "agent/log/message_catalogue.h"
#include "agent/methods/drive_mapping.h"
#include "agent/methods/variable_names.h"
#include "agent/methods/variable_table.h"
#include "agent/state/agent_settings.h"
#include "platform/filesys.h"
#include "platform/shell.h"
#include "platform/sysinfo.h"

namespace agent {

namespace {

// The longest settings value: 260 characters with the terminator.
constexpr size_t kMaxSettingText = 259;
// A value is expanded again where it is inserted; a value that holds its own reference would go
// on for ever, so the number of replacements in one text is bounded.
constexpr int kMaxReplacements = 64;

bool StartupValue(const std::string& upper, const VariableHooks& hooks, std::string* value) {
  const AgentSettings& s = Settings();
  auto hook = [](const std::function<std::string()>& f, std::string (*fallback)()) { return f ? f() : fallback(); };
  if (upper == "USERNAME" || upper == "WINUSERNAME") {
    *value = s.userName;
  } else if (upper == "USERNETWORKNAME") {
    *value = s.userNetworkName;
  } else if (upper == "COMPUTERNAME" || upper == "WINCOMPUTERNAME") {
    *value = s.computerName;
  } else if (upper == "COMPUTERNETWORKNAME") {
    *value = s.computerNetworkName;
  } else if (upper == "BOOTDIR") {
    *value = s.bootDrive;
  } else if (upper == "WINDIR") {
    *value = s.windowsDirectory;
  } else if (upper == "WINSYSDIR") {
    *value = s.systemDirectory;
  } else if (upper == "USERPROFILEDIR") {
    *value = s.userProfileDir;
  } else if (upper == "IPADDRESS") {
    *value = hook(hooks.hostAddress, win::WinSockHostAddress);
  } else if (upper == "IPHOSTNAME") {
    *value = hook(hooks.hostName, win::WinSockHostName);
  } else {
    return false;
  }
  return true;
}

bool FailSetting(std::string* text, unsigned message, const std::string& reference) {
  WriteLog(LogKind::Error, message, reference);
  text->clear();
  return false;
}

// Inserts value for the reference at [at, end); a value's final separator is dropped when the
// text goes on with one, so that "%[DIR]\X" keeps one backslash.
void Replace(std::string* text, size_t at, size_t end, std::string value, char separator) {
  if (!value.empty() && value.back() == separator && end < text->size() && (*text)[end] == separator) {
    value.pop_back();
  }
  text->replace(at, end - at, value);
}

std::string EnvironmentValue(const std::string& name, bool* defined) {
  std::string value;
  *defined = win::GetEnvironmentVariable(name, &value);
  return value;
}

std::string LetterPath(const std::string& path, const std::string& localName) {
  std::string mapped = path;
  if (!TheDriveMapping().MapToLetter(&mapped, localName, true)) mapped = path;
  std::string shortPath;
  if (win::GetShortPathName(mapped, &shortPath)) {
    if (!mapped.empty() && mapped.back() == '\\' && (shortPath.empty() || shortPath.back() != '\\')) shortPath += '\\';
    mapped = shortPath;
  }
  return mapped;
}

}  // namespace

bool ExpandSettingText(std::string* text, const VariableHooks& hooks) {
  size_t from = 0;
  for (int replaced = 0;; ++replaced) {
    const size_t at = text->find("%[", from);
    if (at == std::string::npos) return true;
    const size_t close = text->find(']', at);
    if (close == std::string::npos) return FailSetting(text, 57353 /* "Variable ( %s ) is invalid" */, text->substr(at));
    const std::string reference = text->substr(at, close + 1 - at);
    if (replaced == kMaxReplacements) return FailSetting(text, 57353 /* "Variable ( %s ) is invalid" */, reference);
    std::string value;
    if (!StartupValue(UpperCased(reference.substr(2, reference.size() - 3)), hooks, &value)) {
      return FailSetting(text, 57354 /* "Variable ( %s ) is undefined" */, reference);
    }
    std::string expanded = *text;
    Replace(&expanded, at, close + 1, value, '\\');
    if (expanded.size() > kMaxSettingText) return FailSetting(text, 57353 /* "Variable ( %s ) is invalid" */, reference);
    *text = expanded;
    from = at;  // references inside the inserted value are expanded too
  }
}

bool ExpandTextFunctions(const std::string& text, std::string* out, char separator, std::string* message,
                         const std::string& localName) {
  static const char* const kFunctions[] = {"DOSENV$(", "MAPTOLETTER$(", "CHR$("};
  std::string current = text;
  for (const char* function : kFunctions) {
    const std::string name = function;
    std::string result;
    size_t from = 0;
    for (;;) {
      const size_t at = FindNoCase(current, name, from);
      if (at == std::string::npos) break;
      result += current.substr(from, at - from);
      const size_t argument = at + name.size();
      const size_t close = current.find(')', argument);
      if (close == std::string::npos) {
        from = argument;  // the name goes; the rest is searched on
        continue;
      }
      const std::string arg = current.substr(argument, close - argument);
      std::string value;
      if (name == "DOSENV$(") {
        bool defined = false;
        value = EnvironmentValue(arg, &defined);
        if (!defined) {
          *message = FormatMessageText(LoadMessage(57355) /* "Dos Variable '%s' is undefined" */, arg);
          return false;
        }
      } else if (name == "MAPTOLETTER$(") {
        value = LetterPath(arg, localName);
      } else {
        value = std::string(1, static_cast<char>(std::atoi(arg.c_str())));
      }
      const bool dropSeparator = name != "CHR$(" && !value.empty() && value.back() == separator &&
                                 close + 1 < current.size() && current[close + 1] == separator;
      if (dropSeparator) value.pop_back();
      result += value;
      from = close + 1;
    }
    result += current.substr(from);
    current = result;
  }
  *out = current;
  return true;
}

}  // namespace agent
