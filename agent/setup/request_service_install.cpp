// RequestServiceInstall: the branch for users without the right to install services.
#include "agent/setup/request_service_install.h"

#include "agent/log/agent_log.h"
#include "platform/sysinfo.h"

namespace agent {

int RequestServiceInstall(const std::string& transportType, const std::string& address, const std::string& method,
                          const std::string& programPath) {
  (void)transportType;
  (void)address;
  (void)method;
  (void)programPath;
  win::OSVERSIONINFO version;
  if (!win::GetVersionEx(&version) || version.dwPlatformId != win::VER_PLATFORM_WIN32_NT) return 1;
  // The manager link that carries the request is not part of this program yet.
  WriteLog(LogKind::Error, 4068 /* "The service could not be installed.  Make sure that either the logged-in user is
                                    an administrator or the Vantorix manager is running on an NT machine with
                                    administration rights to the user machine." */);
  return 1;
}

}  // namespace agent
