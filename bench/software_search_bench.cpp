// SearchSoftwareEntries over a drive holding 100,000 files, with an entry found nowhere so that
// the whole drive is walked, against `find` over the same host tree in the same run, with and
// without a stat per file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "agent/methods/variable_table.h"
#include "agent/state/agent_settings.h"
#include "platform/profile.h"
#include "platform/station.h"
#include "tests/support/station_test.h"

namespace {

constexpr int kDirectories = 100, kSubdirectories = 10, kFilesEach = 100;  // 100,000 files
const char kSettings[] = "C:\\AGENT\\WSAGENT.INI";
std::string g_root;

std::string DriveHost() { return g_root + "/drives/C"; }

bool StationReady() {
  static const bool ready = [] {
    std::string err;
    g_root = testsupport::MakeStation("software-search-bench", &err);
    if (g_root.empty()) return false;
    std::atexit([] { testsupport::RemoveTree(g_root); });
    namespace fs = std::filesystem;
    for (int d = 0; d < kDirectories; ++d) {
      for (int s = 0; s < kSubdirectories; ++s) {
        const fs::path dir = fs::path(DriveHost()) / "TREE" / ("DIR" + std::to_string(d)) / ("SUB" + std::to_string(s));
        fs::create_directories(dir);
        for (int f = 0; f < kFilesEach; ++f) std::ofstream(dir / ("FILE" + std::to_string(f) + ".DAT"));
      }
    }
    fs::create_directories(fs::path(DriveHost()) / "AGENT");
    agent::Settings().settingsFile = kSettings;
    return true;
  }();
  return ready;
}

void BM_SearchSoftwareEntries(benchmark::State& state) {
  if (!StationReady()) {
    state.SkipWithError("no station");
    return;
  }
  agent::VariableTable table;
  for (auto _ : state) {
    state.PauseTiming();
    win::WritePrivateProfileString("Software", "APP", ",MISSING.EXE", kSettings);
    state.ResumeTiming();
    table.SearchSoftwareEntries();
  }
  std::string value;
  win::GetPrivateProfileString("Variables", "APP", "<none>", &value, 260, kSettings);
  if (value != "") state.SkipWithError("the entry was not turned into an empty variable");
}
BENCHMARK(BM_SearchSoftwareEntries)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// The baselines: find over the same tree, names without case as the search compares them. By
// itself find reads no status of the files (the directory entries give their type); the search
// must read each file's status, so the second run asks find for one per file too ("%s" is the
// size, which only a stat gives, and the name test cannot be moved before it).
void FindBaseline(benchmark::State& state, const char* tests) {
  if (!StationReady()) {
    state.SkipWithError("no station");
    return;
  }
  const std::string command = "find '" + DriveHost() + "' " + tests + " -print -quit >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("find failed");
      return;
    }
  }
}
BENCHMARK_CAPTURE(FindBaseline, iname, "-iname MISSING.EXE")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(FindBaseline, stat, "-printf '%s' -iname MISSING.EXE")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
