// Built-in modules: KERNEL32 with RegisterServiceProcess on the 95 family, and the program itself.
#include "platform/posix/builtin_modules.h"

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/filesys.h"
#include "platform/path.h"
#include "platform/posix/posix.h"
#include "platform/service.h"
#include "platform/station.h"

namespace win {

namespace {

// A distinct address that no dlopen handle can be.
char g_kernel32;

// A registered service process is the file scm/rsp-<pid> holding its program path.
std::string RecordPath(DWORD pid) { return StationPath("scm/rsp-" + std::to_string(pid)); }

DWORD RegisterServiceProcessImpl(DWORD processId, DWORD type) {
  const DWORD self = static_cast<DWORD>(::getpid());
  if (processId == 0) processId = self;
  if (type == RSP_UNREGISTER_SERVICE) {
    ::unlink(RecordPath(processId).c_str());
    return 1;
  }
  if (type != RSP_SIMPLE_SERVICE) return 0;
  std::ofstream out(RecordPath(processId), std::ios::binary | std::ios::trunc);
  out << (processId == self ? GetModuleFileName() : std::string()) << "\n";
  out.flush();
  return out ? 1 : 0;
}

}  // namespace

namespace detail {

bool IsBuiltinModule(HMODULE module) { return module == static_cast<void*>(&g_kernel32); }

FARPROC BuiltinProcAddress(HMODULE, const std::string& name) {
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
