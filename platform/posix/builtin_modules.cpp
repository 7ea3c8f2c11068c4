// Built-in modules: KERNEL32 with RegisterServiceProcess on the 95 family, and the program itself.
#include "platform/posix/builtin_modules.h"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/filesys.h"
#include "platform/path.h"
#include "platform/posix/lsa.h"
#include "platform/posix/posix.h"
#include "platform/posix/process_spawn.h"
#include "platform/posix/service_channel.h"
#include "platform/service.h"
#include "platform/station.h"

namespace win {

namespace {

// A distinct address that no dlopen handle can be.
char g_kernel32;

// A registered service process is the file scm/rsp-<pid> holding its program path and its start
// time, so that a record left by a killed process does not name the next process with its pid.
std::string RecordPath(DWORD pid) { return StationPath("scm/rsp-" + std::to_string(pid)); }

// This process's own record, removed when it exits normally (kept in a plain buffer: the exit
// handler runs while static objects are being destroyed).
char g_ownRecord[4096];
pid_t g_recordOwner = 0;  // a forked child that exits leaves its parent's record alone

void RemoveOwnRecord() {
  if (g_ownRecord[0] && ::getpid() == g_recordOwner) ::unlink(g_ownRecord);
}

void KeepOwnRecord(const std::string& path) {
  static const bool registered = std::atexit(RemoveOwnRecord) == 0;
  if (!registered || path.size() >= sizeof g_ownRecord) return;
  std::memcpy(g_ownRecord, path.c_str(), path.size() + 1);
  g_recordOwner = ::getpid();
}

DWORD RegisterServiceProcessImpl(DWORD processId, DWORD type) {
  const DWORD self = static_cast<DWORD>(::getpid());
  if (processId == 0) processId = self;
  const std::string path = RecordPath(processId);
  if (type == RSP_UNREGISTER_SERVICE) {
    ::unlink(path.c_str());
    if (processId == self) g_ownRecord[0] = '\0';
    return 1;
  }
  unsigned long long started = 0;
  if (type != RSP_SIMPLE_SERVICE || !detail::ProcessStartTime(static_cast<pid_t>(processId), &started)) return 0;
  const std::string program = processId == self ? GetModuleFileName() : std::string();
  if (!detail::WriteRecordFile(path, program + "\n" + std::to_string(started) + "\n")) return 0;
  if (processId == self) KeepOwnRecord(path);
  return 1;
}

}  // namespace

namespace detail {

bool IsBuiltinModule(HMODULE module) { return module == static_cast<void*>(&g_kernel32) || module == AdvapiModule(); }

FARPROC BuiltinProcAddress(HMODULE module, const std::string& name) {
  if (module == AdvapiModule()) return AdvapiProcAddress(name);
  const StationConfig* st = Station();
  if (st && st->family == Family::Win95 && name == "RegisterServiceProcess") {
    RegisterServiceProcessProc proc = &RegisterServiceProcessImpl;
    return reinterpret_cast<FARPROC>(proc);
  }
  Fail(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

}  // namespace detail

HMODULE GetModuleHandle(const char* moduleName) {
  if (!moduleName) return ::dlopen(nullptr, RTLD_NOW);
  if (EqualNoCase(moduleName, "KERNEL32") || EqualNoCase(moduleName, "KERNEL32.DLL")) return &g_kernel32;
  if (detail::IsAdvapiName(moduleName)) return detail::AdvapiModule();
  detail::Fail(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

std::vector<ServiceProcess95> ListServiceProcesses95() {
  std::vector<ServiceProcess95> out;
  DIR* dir = ::opendir(StationPath("scm").c_str());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name.rfind("rsp-", 0) != 0) continue;
    char* end = nullptr;
    DWORD pid = static_cast<DWORD>(std::strtoul(name.c_str() + 4, &end, 10));
    if (pid == 0 || *end != '\0') continue;
    std::ifstream in(StationPath("scm/" + name));
    ServiceProcess95 p;
    p.processId = pid;
    unsigned long long recorded = 0, running = 0;
    // A record whose process has ended, or whose pid another process has now, is stale.
    if (!std::getline(in, p.program) || !(in >> recorded) ||
        !detail::ProcessStartTime(static_cast<pid_t>(pid), &running) || running != recorded)
      continue;
    out.push_back(p);
  }
  ::closedir(dir);
  return out;
}

}  // namespace win
