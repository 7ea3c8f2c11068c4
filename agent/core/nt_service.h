// CNTService: the service frame. It runs the work of a service under the service control manager, as
// a 95-family service process or in the foreground, and turns control codes into hook calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/eventlog.h"
#include "platform/service.h"

namespace agent {

// Service event identifiers (texts: ServiceEventText).
enum ServiceEventId : win::DWORD {
  kEventServiceInstalled = 100,
  kEventServiceRemoved = 101,
  kEventServiceRemoveFailed = 102,
  kEventHandlerNotRegistered = 103,
  kEventInitializeFailed = 104,
  kEventControlNotHandled = 106,
  kEventStopRequested = 108,
};

// The message text of a service event, "%1" standing for its first text; empty for other ids.
const char* ServiceEventText(win::DWORD eventId);

// Set when the whole command line is exactly "-B" or "B": the agent runs its work once.
std::atomic<std::int32_t>& BatchFlag();

class CNTService {
 public:
  static constexpr size_t kMaxServiceName = 63;

  // Keeps the process-wide instance pointer the static callbacks use. A name longer than 63
  // characters is cut.
  explicit CNTService(const std::string& serviceName, int majorVersion = 1, int minorVersion = 0);
  virtual ~CNTService();
  CNTService(const CNTService&) = delete;
  CNTService& operator=(const CNTService&) = delete;

  // The work of the service: the base loops while the running flag is set, waking every 5000 ms
  // (at once for a message); a close or quit message clears the flag.
  virtual void Run();
  virtual bool OnInit();  // true in the base
  virtual void OnStop();
  virtual void OnInterrogate();
  virtual void OnPause();
  virtual void OnContinue();
  virtual void OnShutdown();
  virtual bool OnUserControl(win::DWORD control);  // false in the base: not handled

  // -v, -i, -u, -r or -x anywhere in the command line (the first found, in that order) is carried
  // out, its result text printed to standard output, and true returned; otherwise the line is kept
  // for StartDispatcher and false returned (service_command.cpp).
  bool ParseServiceCommand(const std::string& commandLine);

  // Runs the service under the control manager (NT without -D or -B; false when the process was not
  // started by it), or runs Run directly on this thread (true).
  bool StartDispatcher();
  bool Initialize();
  void SetStatus(win::DWORD state);
  // Reports an event under the service name with the texts that are present; dropped when the
  // event source cannot be opened.
  void ReportServiceEvent(win::WORD type, win::DWORD eventId, const char* text1 = nullptr,
                          const char* text2 = nullptr, const char* text3 = nullptr);

  // The installation operations for this service and this program (agent/setup).
  bool IsServiceInstalled();
  bool InstallService();
  bool RemoveService();
  bool StartInstalledService();
  bool StopInstalledService();

  static void ServiceMain(win::DWORD argc, char** argv);
  static void Handler(win::DWORD control);
  static CNTService* Instance();

  const std::string& ServiceName() const { return m_serviceName; }
  win::SERVICE_STATUS Status() const;
  bool IsRunning() const { return m_running.load() != 0; }
  bool IsDebug() const { return m_debug != 0; }
  const std::string& KeptCommandLine() const { return m_commandLine; }

 protected:
  // Calls Run on this thread with SIGTERM and SIGINT posted to it as a close message.
  void RunHere();
  // The program path the installation writes.
  std::string ProgramPath() const;

  std::string m_serviceName;
  std::int32_t m_majorVersion;
  std::int32_t m_minorVersion;
  win::SERVICE_STATUS_HANDLE m_statusHandle = nullptr;
  win::SERVICE_STATUS m_status;
  std::atomic<std::int32_t> m_running{0};
  std::string m_commandLine;
  std::int32_t m_debug = 0;
  win::HEVENTSOURCE m_eventSource = nullptr;

 private:
  mutable std::mutex m_statusLock;  // the status record is written by the handler and the service thread
  std::atomic<win::DWORD> m_runThread{0};
  static CNTService* s_instance;
};

}  // namespace agent
