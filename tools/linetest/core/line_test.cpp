// The steps of a LINETEST run.
#include "tools/linetest/core/line_test.h"

#include <memory>
#include <string_view>

#include "agent/log/message_catalogue.h"
#include "agent/link/site_settings.h"
#include "platform/messagebox.h"
#include "tools/linetest/core/line_test_command_line.h"
#include "tools/linetest/core/line_test_settings.h"
#include "transport/remote.h"
#include "transport/remote_dial.h"

namespace resources {
std::string_view Catalogue_linetest();
}

namespace linetest {

namespace {

constexpr unsigned kNoTransportType = 1000;
constexpr unsigned kNoManagerName = 1001;

void Box(const std::string& text, const char* caption = kDefaultCaption) {
  win::MessageBoxA(nullptr, text, caption, win::MB_OK);
}

std::string CatalogueText(unsigned number) {
  static const agent::MessageCatalogue catalogue(resources::Catalogue_linetest());
  return catalogue.Load(number);
}

// The site key and the fixed link password come from the site file the station shares with its
// manager; without them no connection can be made, which the box says (never a secret).
bool LoadSite(agent::SiteSettings* site) {
  std::string err;
  if (agent::ReadSiteSettings(agent::SiteSettingsPath(), site, &err)) {
    CRemote::SetSiteKey(site->siteKey);
    return true;
  }
  Box(err, kProgramTitle);
  return false;
}

// Dials when the settings ask for it; false (the line already hung up, the box shown) when the
// dial fails. *number is the connection used, empty when none.
bool DialIfAsked(const std::string& dir, CRemote& link, std::string* number) {
  number->clear();
  if (!DialupFromEither(dir)) return true;
  *number = SettingFromEither(dir, "Dialup", "OverridePhoneNumber", "*");
  if (!number->empty()) {
    char message[260] = {};
    if (CRemoteDial::Dial(number->c_str(), message) != 0) {
      CRemoteDial::Hangup(number->c_str());
      Box(message, kDialFailedCaption);
      return false;
    }
  }
  link.SetOption(transport::OptionDialConnection, number->c_str(), number->size());
  return true;
}

void SendFile(const LineTestCommand& command, const agent::SiteSettings& site, CRemote& link) {
  if (command.destination.empty()) {
    Box(kSpecifyDestination);
    return;
  }
  link.SetPassword(site.linkPassword);
  if (link.PutFile(command.source.c_str(), command.destination.c_str(), nullptr, 0, 0) == 0) {
    if (!command.quiet) Box(command.source, "Copied");
  } else if (!command.quiet) {
    Box(link.m_reply);
  }
}

}  // namespace

void RunLineTest(const std::string& commandTail) {
  LineTestCommand command = ParseLineTestCommandLine(commandTail);
  CRemote::SetGlobalOption(transport::GlobalNetBiosAdapter,
                           command.adapterGiven ? command.adapter : AdapterFromCurrentDirectory());
  const std::string dir = ProgramDirectory();
  const std::string transportType = SettingFromEither(dir, "Control", "TransportType");
  if (transportType.empty()) {
    Box(CatalogueText(kNoTransportType));
    return;
  }
  std::string manager = command.manager;
  if (manager.empty()) manager = SettingFromEither(dir, transportType.c_str(), "ClientNetworkAddress");
  if (manager.empty()) {
    Box(CatalogueText(kNoManagerName));
    return;
  }

  agent::SiteSettings site;
  if (!LoadSite(&site)) return;
  // The endpoint's status is not looked at here: an unusable transport shows at Connect.
  std::unique_ptr<CRemote> link(new CRemote(transportType.c_str()));
  std::string number;
  if (!DialIfAsked(dir, *link, &number)) return;
  if (link->Connect(manager.c_str(), nullptr, 0, 0) != 0) {
    if (!command.quiet) Box(link->m_reply);
  } else {
    if (!command.quiet) Box(manager + kUpAndRunning, "OK");
    if (!command.source.empty()) SendFile(command, site, *link);
  }
  link.reset();
  if (!number.empty()) CRemoteDial::Hangup(number.c_str());
}

}  // namespace linetest
