// The built-in methods of SystemEditor (RestartSystem, UpdateFileInUse, WinExec, RestartWindows,
// ExitWindowsExec) and PackageEditor's three log methods. What lies above this library (the
// restart question to the user, the restart itself, the path operations' copy) comes in through
// SystemActions, which agent/core installs. docs/user-side.md.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "agent/methods/file_op_context.h"
#include "agent/methods/method_executor.h"

namespace agent {

class SystemActions {
 public:
  virtual ~SystemActions() = default;
  // The restart question (0 go ahead, 1 failed with *message, 3 the user postponed).
  virtual int PromptUser(const std::string& promptData, char separator, const std::string& localName,
                         std::string* message) = 0;
  // Whether this distribution may ask for one more restart; false with *message saying why not
  // (the restart limit).
  virtual bool AllowRestart(std::string* message) = 0;
  // Ends any impersonation, enables the shutdown privilege (failures ignored) and asks the system
  // to restart: true when a restart has been started.
  virtual bool RequestRestart() = 0;
  // One turn of the wait for the restart: handle the waiting messages, then sleep about 1000 ms.
  virtual void WaitTurn() = 0;
  virtual uint32_t TickCount() = 0;
  // The agent is being stopped (the system is going down): the wait ends at once.
  virtual bool ShuttingDown() = 0;
  // The copy of the path operations: 0, 1 (error in ctx) or 3.
  virtual int CopyPath(FileOpContext& ctx, const std::string& source, const std::string& destination, uint32_t flags,
                       const std::string& localName, const LockedDirectories* locked, const NotificationSink& sink) = 0;
};

// The restart-wait flag: set while RestartSystem waits for the system to go down.
std::atomic<uint32_t>& RestartWaitFlag();

inline constexpr uint32_t kRestartWaitMs = 300000;

// Registers the methods into table. actions must outlive the table's use; closeManagerLink closes
// the manager connection (without hanging up) before every SystemEditor line, built in or not.
void RegisterSystemEditorMethods(BuiltinMethods& table, SystemActions& actions, std::function<void()> closeManagerLink);

}  // namespace agent
