// Built-in modules: KERNEL32's table, with RegisterServiceProcess on the 95 family only.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/filesys.h"
#include "platform/module.h"
#include "platform/path.h"
#include "platform/posix/posix.h"
#include "platform/station.h"

namespace win {

namespace {

HMODULE const kKernel32 = reinterpret_cast<HMODULE>(std::uintptr_t{0x7FF00000u});
HMODULE const kProgram = reinterpret_cast<HMODULE>(std::uintptr_t{0x00400000u});

// A registered service process is a file scm/rsp-<pid> holding its program path.
std::string RecordPath(DWORD pid) { return StationPath("scm/rsp-" + std::to_string(pid)); }

DWORD RegisterServiceProcessImpl(DWORD processId, DWORD type) {
  if (processId == 0) processId = static_cast<DWORD>(::getpid());
  if (type == RSP_UNREGISTER_SERVICE) {
    ::unlink(RecordPath(processId).c_str());
    return 1;
  }
  if (type != RSP_SIMPLE_SERVICE) return 0;
  std::ofstream out(RecordPath(processId), std::ios::binary | std::ios::trunc);
  out << (processId == static_cast<DWORD>(::getpid()) ? GetModuleFileName() : std::string()) << "\n";
  out.flush();
  return out ? 1 : 0;
}

}  // namespace

HMODULE GetModuleHandle(const char* moduleName) {
  if (!moduleName) return kProgram;
  if (EqualNoCase(moduleName, "KERNEL32") || EqualNoCase(moduleName, "KERNEL32.DLL")) return kKernel32;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

FARPROC GetProcAddress(HMODULE module, const std::string& procName) {
  const StationConfig* st = Station();
  if (module == kKernel32 && st && st->family == Family::Win95 && procName == "RegisterServiceProcess")
    return reinterpret_cast<FARPROC>(&RegisterServiceProcessImpl);
  SetLastError(module == kKernel32 || module == kProgram ? ERROR_PROC_NOT_FOUND : ERROR_MOD_NOT_FOUND);
  return nullptr;
}

std::vector<ServiceProcess95> ListServiceProcesses95() {
  std::vector<ServiceProcess95> out;
  DIR* dir = ::opendir(StationPath("scm").c_str());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name.rfind("rsp-", 0) != 0) continue;
    DWORD pid = static_cast<DWORD>(std::strtoul(name.c_str() + 4, nullptr, 10));
    // A record whose process has ended is stale.
    if (pid == 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) continue;
    std::ifstream in(StationPath("scm/" + name));
    ServiceProcess95 p;
    p.processId = pid;
    std::getline(in, p.program);
    out.push_back(p);
  }
  ::closedir(dir);
  return out;
}

}  // namespace win
