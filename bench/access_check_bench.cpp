// What the protected-directory check adds to the file functions that change files: CreateFile
// opening for writing (and truncating) one file, with no protected directory, with 20 elsewhere on
// the drive, and inside one the thread's account may change; and the check alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/account.h"
#include "platform/file.h"
#include "platform/filesys.h"
#include "platform/security.h"
#include "platform/sysinfo.h"
#include "tests/support/station_test.h"

namespace {

std::string g_root;

bool StationReady() {
  static const bool ready = [] {
    std::string err;
    g_root = testsupport::MakeStation("access-bench", &err);
    if (g_root.empty()) return false;
    std::atexit([] { testsupport::RemoveTree(g_root); });
    return win::CreateDirectory("C:\\WORK") && win::CreateDirectory("C:\\MINE");
  }();
  return ready;
}

// Protected directories for the case: none, 20 that do not hold the file, or also the file's own
// directory naming the station's own account.
void Protect(int64_t kind) {
  for (const win::ProtectedDirectory& d : win::ListProtectedDirectories()) win::UnprotectDirectory(d.dosPath);
  if (kind == 0) return;
  for (int i = 0; i < 20; ++i) win::ProtectDirectory("C:\\LOCKED" + std::to_string(i), {"Administrators"});
  std::string self;
  win::GetUserName(&self);
  if (kind == 2) win::ProtectDirectory("C:\\MINE", {self});
}

void BM_CreateFileForWriting(benchmark::State& state) {
  if (!StationReady()) return state.SkipWithError("no station");
  Protect(state.range(0));
  const std::string path = state.range(0) == 2 ? "C:\\MINE\\FILE.TXT" : "C:\\WORK\\FILE.TXT";
  for (auto _ : state) {
    win::FileHandle f = win::CreateFile(path, win::GENERIC_WRITE, 0, win::CREATE_ALWAYS);
    if (!f) return state.SkipWithError("open failed");
  }
}
BENCHMARK(BM_CreateFileForWriting)->ArgNames({"protected"})->Arg(0)->Arg(1)->Arg(2);

void BM_MayChangePath(benchmark::State& state) {
  if (!StationReady()) return state.SkipWithError("no station");
  Protect(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(win::MayChangePath("C:\\MINE\\FILE.TXT"));
}
BENCHMARK(BM_MayChangePath)->ArgNames({"protected"})->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
