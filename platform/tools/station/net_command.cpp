// `station net use`: lists, makes and cancels the station's network connections.
#include <cstdio>

#include "platform/wnet.h"
#include "platform/tools/station/command.h"

namespace station {

namespace {

// Carries out net use by turning its words into calls of the WNet functions. RunNet() loads the
// station, then chooses by the words after use: none lists the connections, a name with /delete
// cancels that one, and anything else goes to Connect(). Connect() sorts its words by form and
// order into one NETRESOURCE with an optional user and password, and asks FreeLetter() for a
// letter in place of *.
constexpr const char* kUsageText =
    "usage: station net use [LETTER: | *] [\\\\SERVER\\SHARE] [/user:NAME] [PASSWORD] | station net use NAME /delete";

int List() {
  win::WNetEnumHandle handle;
  if (win::DWORD rc = win::WNetOpenEnum(win::RESOURCE_CONNECTED, win::RESOURCETYPE_ANY, 0, nullptr, &handle))
    return Error(kFailed, "cannot list the connections: " + win::DescribeError(rc));
  std::vector<win::NETRESOURCE> resources;
  // The highest count asks for as many entries as there are; it is passed by pointer, so the loop
  // sets it again before the next call.
  win::DWORD count = 0xFFFFFFFFu;
  while (win::WNetEnumResource(&handle, &count, &resources) == win::ERROR_SUCCESS) count = 0xFFFFFFFFu;
  win::WNetCloseEnum(&handle);
  if (resources.empty()) std::printf("no network connections\n");
  for (const win::NETRESOURCE& r : resources) std::printf("%-4s %s\n", r.lpLocalName.c_str(), r.lpRemoteName.c_str());
  return kOk;
}

int Cancel(const std::string& name) {
  if (win::DWORD rc = win::WNetCancelConnection2A(name, 0, true))
    return Error(kFailed, name + ": not cancelled: " + win::DescribeError(rc));
  return kOk;
}

// "*" takes the highest letter that is not in use.
std::string FreeLetter() {
  for (char letter = 'Z'; letter >= 'D'; --letter) {
    std::string remote;
    win::DWORD length = 260;
    // Only ERROR_NOT_CONNECTED marks a letter as free; any other result passes over it. With Z:
    // connected and Y: not, the answer is Y:, and an empty string means that no letter down to D
    // was free.
    if (win::WNetGetConnectionA(std::string(1, letter) + ":", &remote, &length) == win::ERROR_NOT_CONNECTED)
      return std::string(1, letter) + ":";
  }
  return std::string();
}

int Connect(const std::vector<std::string>& words) {
  win::NETRESOURCE resource;
  std::string user, password;
  bool hasUser = false, hasPassword = false;
  // In Z: \\SERVER\SHARE PASSWORD the first word is the local name because no share is set yet,
  // and the last is the password because one is. /user: may stand anywhere.
  for (const std::string& word : words) {
    if (word.rfind("/user:", 0) == 0 || word.rfind("/USER:", 0) == 0) {
      user = word.substr(6);
      hasUser = true;
    } else if (word.rfind("\\\\", 0) == 0 && resource.lpRemoteName.empty()) {
      resource.lpRemoteName = word;
    } else if (resource.lpRemoteName.empty() && resource.lpLocalName.empty()) {
      resource.lpLocalName = word == "*" ? FreeLetter() : word;
      if (resource.lpLocalName.empty()) return Error(kFailed, "no drive letter is free");
    } else if (!resource.lpRemoteName.empty() && !hasPassword) {
      password = word;
      hasPassword = true;
    } else {
      return Error(kUsage, kUsageText);
    }
  }
  if (resource.lpRemoteName.empty()) return Error(kUsage, kUsageText);
  // A null pointer tells the call that no password or user was given, which an empty string would
  // not.
  win::DWORD rc = win::WNetAddConnection2A(resource, hasPassword ? password.c_str() : nullptr,
                                           hasUser ? user.c_str() : nullptr, 0);
  if (rc != win::ERROR_SUCCESS)
    return Error(kFailed, resource.lpRemoteName + ": not connected: " + win::DescribeError(rc));
  if (!resource.lpLocalName.empty()) std::printf("%s %s\n", resource.lpLocalName.c_str(), resource.lpRemoteName.c_str());
  return kOk;
}

int RunNet(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "use") return Error(kUsage, kUsageText);
  if (!LoadStationOrComplain()) return kUsage;
  std::vector<std::string> words(args.begin() + 1, args.end());
  if (words.empty()) return List();
  // Tested before Connect(), which would take /delete after a share name as the password.
  if (words.size() == 2 && (words[1] == "/delete" || words[1] == "/DELETE")) return Cancel(words[0]);
  return Connect(words);
}

StationCommand g_net({"net", "use [LETTER:|*] [\\\\SERVER\\SHARE] [/user:NAME] [PASSWORD] | use NAME /delete",
                      "lists, makes and cancels network connections", RunNet});

}  // namespace

}  // namespace station
