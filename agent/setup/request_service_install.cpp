// RequestServiceInstall: the branch for users without the right to install services.
#include "agent/setup/request_service_install.h"

#include "agent/link/manager_link.h"
#include "agent/link/site_settings.h"
#include "agent/log/agent_log.h"
#include "agent/state/agent_settings.h"
#include "platform/sysinfo.h"
#include "transport/remote.h"

namespace agent {

namespace {

void ReportNotInstalled() {
  WriteLog(LogKind::Error, 4068 /* "The service could not be installed.  Make sure that either the logged-in user is
                                    an administrator or the Vantorix manager is running on an NT machine with
                                    administration rights to the user machine." */);
}

// The install commands run without the agent's start-up: the site key and the fixed link password
// the request needs come from the site file here.
bool TakeSiteFileForRequest() {
  SiteSettings site;
  std::string err;
  if (!ReadSiteSettings(SiteSettingsPath(), &site, &err)) {
    WriteLog(LogKind::Error, 3026 /* "%s" */, err);
    return false;
  }
  CRemote::SetSiteKey(site.siteKey);
  Settings().linkPassword = site.linkPassword;
  return true;
}

}  // namespace

int RequestServiceInstall(const std::string& transportType, const std::string& address, const std::string& method,
                          const std::string& programPath) {
  win::OSVERSIONINFO version;
  if (!win::GetVersionEx(&version) || version.dwPlatformId != win::VER_PLATFORM_WIN32_NT) return 1;
  if (!TakeSiteFileForRequest()) {
    ReportNotInstalled();
    return 1;
  }
  std::string failure;
  const int result = RunManagerMethodDirect(TheManagerLink(), transportType, address, method, programPath, &failure);
  if (result != PathOk) ReportNotInstalled();
  return result;
}

}  // namespace agent
