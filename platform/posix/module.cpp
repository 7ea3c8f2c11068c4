// LoadLibrary and friends over dlopen, with the module search order of module.h.
#include "platform/module.h"

#include <dlfcn.h>
#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/faults.h"
#include "platform/path.h"
#include "platform/posix/builtin_modules.h"
#include "platform/posix/lsa.h"
#include "platform/posix/posix.h"
#include "platform/station.h"

namespace win {

namespace {

std::atomic<unsigned> g_errorMode{0};

std::mutex g_modulesLock;
std::map<void*, std::string> g_hostPaths;  // handle -> host file, for ModuleHostPath

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) parts.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A file of that name in a host directory: the exact name first, then a name that differs in case.
std::optional<std::string> FindInHostDir(const std::string& dir, const std::string& name) {
  std::error_code ec;
  std::filesystem::path exact = std::filesystem::path(dir) / name;
  if (std::filesystem::is_regular_file(exact, ec)) return exact.string();
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    if (::strcasecmp(it->path().filename().c_str(), name.c_str()) == 0 && it->is_regular_file(ec)) {
      return it->path().string();
    }
  }
  return std::nullopt;
}

std::string ProgramDirectory() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

// Host directories of the station's system and Windows directories, when a station is set.
std::vector<std::string> StationDirectories() {
  std::vector<std::string> dirs;
  const StationConfig* station = Station();
  if (!station) return dirs;
  std::string system = station->windowsDir + (station->family == Family::Win95 ? "\\SYSTEM" : "\\SYSTEM32");
  for (const std::string& dos : {system, station->windowsDir}) {
    std::string host;
    if (ToHostPath(dos, &host)) dirs.push_back(host);
  }
  return dirs;
}

bool IsPathName(const std::string& name) {
  return name.find_first_of("\\/:") != std::string::npos;
}

std::optional<std::string> SearchModule(const std::string& name) {
  if (IsPathName(name)) {
    std::string host;
    std::error_code ec;
    if (ToHostPath(name, &host) && std::filesystem::is_regular_file(host, ec)) return host;
    return std::nullopt;
  }
  std::vector<std::string> dirs;
  if (const char* list = std::getenv("DESKWARD_MODULE_PATH")) dirs = SplitList(list);
  if (std::string program = ProgramDirectory(); !program.empty()) dirs.push_back(program);
  for (std::string& dir : StationDirectories()) dirs.push_back(std::move(dir));
  for (const std::string& dir : dirs) {
    if (auto found = FindInHostDir(dir, name)) return found;
  }
  return std::nullopt;
}

}  // namespace

HMODULE LoadLibrary(const std::string& name) {
  if (faults::Fires("LoadLibrary", name)) return nullptr;
  if (detail::IsAdvapiName(name)) return detail::AdvapiModule();
  std::optional<std::string> host = SearchModule(name);
  if (!host) {
    detail::Fail(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Symbols stay local to the module: each module is a unit of its own, as on Windows.
  void* handle = ::dlopen(host->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    detail::Fail(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_modulesLock);
  g_hostPaths[handle] = *host;
  return handle;
}

FARPROC GetProcAddress(HMODULE module, const std::string& name) {
  if (!module) {
    detail::Fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (faults::Fires("GetProcAddress", name)) return nullptr;
  if (detail::IsBuiltinModule(module)) return detail::BuiltinProcAddress(module, name);
  void* address = ::dlsym(module, name.c_str());
  if (!address) detail::Fail(ERROR_PROC_NOT_FOUND);
  return address;
}

bool FreeLibrary(HMODULE module) {
  if (!module) return detail::Fail(ERROR_INVALID_HANDLE);
  if (detail::IsBuiltinModule(module)) return true;
  // The recorded path stays while other loads of the same handle may still use it.
  if (::dlclose(module) != 0) return detail::Fail(ERROR_INVALID_HANDLE);
  return true;
}

std::string ModuleHostPath(HMODULE module) {
  std::lock_guard<std::mutex> lock(g_modulesLock);
  auto it = g_hostPaths.find(module);
  return it == g_hostPaths.end() ? std::string() : it->second;
}

unsigned SetErrorMode(unsigned mode) { return g_errorMode.exchange(mode); }

}  // namespace win
