// The copy engine's Copy against cp in the same run: one cached 1 GiB file, and a tree of
// 20,000 small files (40 directories of 500, copied one Copy per directory) against cp -r.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/methods/copy_engine.h"
#include "platform/station.h"
#include "tests/support/program_run.h"
#include "tests/support/station_test.h"

namespace {

namespace fs = std::filesystem;

// A whole multiple of the 1 MiB block in WriteBigFile, whose loop therefore ends on exactly this
// size after 1024 writes.
constexpr uint64_t kBigBytes = uint64_t{1} << 30;
constexpr int kTreeDirectories = 40, kTreeFilesEach = 500, kSmallBytes = 2048;  // 20,000 files
std::string g_root;

std::string DriveHost() { return g_root + "/drives/C"; }

// Fills one block from a linear congruential generator and writes it over and over. The top byte
// of each state is taken because the low bits of such a generator repeat after short periods; the
// unsigned arithmetic wraps by definition.
void WriteBigFile(const fs::path& path) {
  std::vector<char> block(1 << 20);
  uint32_t x = 1;
  for (char& c : block) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  std::ofstream out(path, std::ios::binary);
  for (uint64_t done = 0; done < kBigBytes; done += block.size()) {
    block[0] = static_cast<char>(done >> 20);  // no two blocks alike
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

void WriteTree(const fs::path& root) {
  std::string bytes(kSmallBytes, 's');
  for (int d = 0; d < kTreeDirectories; ++d) {
    fs::path dir = root / ("DIR" + std::to_string(d));
    fs::create_directories(dir);
    // The temporary stream closes at the end of the statement, so only one of the 20,000 files is
    // open at a time.
    for (int f = 0; f < kTreeFilesEach; ++f) std::ofstream(dir / ("FILE" + std::to_string(f) + ".DAT")) << bytes;
  }
}

// The static runs the set-up once and keeps its result, so a failed station is not tried again by
// later benchmarks. The exit handler is registered after g_root was constructed, so it runs before
// that string is destroyed.
bool StationReady() {
  static const bool ready = [] {
    std::string err;
    g_root = testsupport::MakeStation("copy-bench", &err);
    if (g_root.empty()) return false;
    std::atexit([] { testsupport::RemoveTree(g_root); });
    WriteTree(DriveHost() + "/TREE");
    return true;
  }();
  return ready;
}

// Written only when a big-file run is asked for, so that a run of the tree alone is quick.
bool BigFileReady() {
  static const bool ready = [] {
    if (!StationReady()) return false;
    fs::create_directories(DriveHost() + "/SRC");
    WriteBigFile(DriveHost() + "/SRC/BIG.BIN");
    // Read once, so every run copies from the cache.
    return std::system(("cat '" + DriveHost() + "/SRC/BIG.BIN' >/dev/null").c_str()) == 0;
  }();
  return ready;
}

// Runs cp as a child process without a shell, so paths need no quoting; success is exit status 0.
bool RunCp(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/bin/cp"};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::ProgramOptions options;
  options.outputBase = g_root + "/cp";
  return testsupport::RunProgramToEnd(argv, options).exitCode == 0;
}

// Each run writes a fresh destination; removing the last one is not measured.
void RemoveUntimed(benchmark::State& state, const std::string& host) {
  state.PauseTiming();
  // A missing path is no error for remove_all, which matters on the first round, when there is no
  // earlier destination.
  fs::remove_all(host);
  state.ResumeTiming();
}

void BM_EngineCopyBigFile(benchmark::State& state) {
  if (!BigFileReady()) return state.SkipWithError("no station");
  agent::FileOpContext ctx;
  for (auto _ : state) {
    RemoveUntimed(state, DriveHost() + "/OUT");
    if (!agent::Copy(ctx, "C:\\SRC\\BIG.BIN", "C:\\OUT\\", 0, agent::NotificationSink())) {
      return state.SkipWithError(ctx.ErrorMessage().c_str());
    }
  }
  // Looks at the last round's copy only, after the timed loop, so the check costs no measured
  // time.
  if (fs::file_size(DriveHost() + "/OUT/BIG.BIN") != kBigBytes) state.SkipWithError("short copy");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigBytes));
}
// Wall time, because cp works in a child process whose CPU time would not be counted here; both
// sides must be measured alike.
BENCHMARK(BM_EngineCopyBigFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CpBigFile(benchmark::State& state) {
  if (!BigFileReady()) return state.SkipWithError("no station");
  for (auto _ : state) {
    RemoveUntimed(state, DriveHost() + "/OUT");
    // cp does not make the parent directory of its target, so it is made here with the clock
    // stopped.
    state.PauseTiming();
    fs::create_directories(DriveHost() + "/OUT");
    state.ResumeTiming();
    if (!RunCp({DriveHost() + "/SRC/BIG.BIN", DriveHost() + "/OUT/BIG.BIN"})) return state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigBytes));
}
BENCHMARK(BM_CpBigFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_EngineCopyTree(benchmark::State& state) {
  if (!StationReady()) return state.SkipWithError("no station");
  agent::FileOpContext ctx;
  for (auto _ : state) {
    RemoveUntimed(state, DriveHost() + "/OUTTREE");
    // Engine calls are made per directory, so one round is 40 calls of 500 files each, with
    // OUTTREE absent at the first.
    for (int d = 0; d < kTreeDirectories; ++d) {
      std::string dir = "DIR" + std::to_string(d);
      if (!agent::Copy(ctx, "C:\\TREE\\" + dir + "\\*.*", "C:\\OUTTREE\\" + dir + "\\", 0, agent::NotificationSink())) {
        return state.SkipWithError(ctx.ErrorMessage().c_str());
      }
    }
  }
  // Two rounds of 40 directories of 500 files count as 40,000 items.
  state.SetItemsProcessed(state.iterations() * kTreeDirectories * kTreeFilesEach);
}
BENCHMARK(BM_EngineCopyTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_CpTree(benchmark::State& state) {
  if (!StationReady()) return state.SkipWithError("no station");
  for (auto _ : state) {
    RemoveUntimed(state, DriveHost() + "/OUTTREE");
    // The removal above also keeps this correct: with OUTTREE still there, cp -r would put the
    // copy in OUTTREE/TREE instead.
    if (!RunCp({"-r", DriveHost() + "/TREE", DriveHost() + "/OUTTREE"})) return state.SkipWithError("cp -r failed");
  }
  state.SetItemsProcessed(state.iterations() * kTreeDirectories * kTreeFilesEach);
}
BENCHMARK(BM_CpTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
