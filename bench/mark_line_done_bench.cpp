// MarkLineDone over a 1,000-line and a 100,000-line [Commands] section, every line marked in
// turn with the position hint: the cost per line must not grow with the section. Also the seal
// and verify throughput in lines per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "agent/script/script_file.h"
#include "agent/script/script_line.h"
#include "agent/script/seal_seed.h"
#include "platform/file.h"
#include "platform/filesys.h"
#include "platform/station.h"
#include "tests/support/station_test.h"

namespace {

const std::string kScript = "C:\\AGENT\\WSAGENT.INI";
std::string g_root;

bool StationReady() {
  static const bool ready = [] {
    std::string err;
    g_root = testsupport::MakeStation("mark-bench", &err);
    if (g_root.empty()) return false;
    std::atexit([] { testsupport::RemoveTree(g_root); });
    return win::CreateDirectory("C:\\AGENT") &&
           agent::SetSealSettings(agent::ShippedSealSettings());
  }();
  return ready;
}

std::string CommandText(int i) {
  return "OLE_OA1, FileService, CopyFile, 1.00.00, 0, 40, -C:\\SOURCE\\FILE" + std::to_string(i) +
         ".DAT,C:\\TARGET\\DIR\\FILE.DAT";
}

// Writes a script whose [Commands] section holds `count` sealed lines; returns them.
std::vector<std::string> WriteScript(int count) {
  std::vector<std::string> lines;
  std::string content = "[Control]\r\nPassword=\r\n[Commands]\r\n";
  for (int i = 0; i < count; ++i) {
    std::string line = CommandText(i);
    agent::SealLine(line);
    content += line + "\r\n";
    lines.push_back(std::move(line));
  }
  content += "2, 0, COPYMARK\r\n";
  win::FileHandle file = win::CreateFile(kScript, win::GENERIC_WRITE, 0, win::CREATE_ALWAYS);
  // On disk before the timing starts, so write-back does not weigh on the larger section.
  if (!win::WriteFile(file, content.data(), content.size()) || !win::FlushFileBuffers(file)) lines.clear();
  return lines;
}

// Marks every line in turn; with useHint false each search starts at the header (the baseline
// that shows what the hint saves).
void MarkEveryLine(benchmark::State& state, bool useHint) {
  if (!StationReady()) {
    state.SkipWithError("no station");
    return;
  }
  const int count = static_cast<int>(state.range(0));
  agent::FileOpContext ctx;
  int64_t marked = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> lines = WriteScript(count);
    if (lines.empty()) {
      state.SkipWithError("the script could not be written");
      return;
    }
    int64_t hint = 0;
    state.ResumeTiming();
    for (const std::string& line : lines) {
      if (!agent::MarkLineDone(ctx, kScript, line, useHint ? &hint : nullptr)) {
        state.SkipWithError("a line was not marked");
        return;
      }
    }
    marked += count;
  }
  state.SetItemsProcessed(marked);
  // Microseconds per line, inverted from the rate over the timed part only.
  state.counters["us_per_line"] = benchmark::Counter(static_cast<double>(marked) * 1e-6,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MarkLineDone(benchmark::State& state) { MarkEveryLine(state, true); }
BENCHMARK(BM_MarkLineDone)->Arg(1000)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MarkLineDone)->Arg(100000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MarkLineDoneFromHeader(benchmark::State& state) { MarkEveryLine(state, false); }
BENCHMARK(BM_MarkLineDoneFromHeader)->Arg(1000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MarkLineDoneFromHeader)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SealLine(benchmark::State& state) {
  agent::SetSealSettings(agent::ShippedSealSettings());
  const std::string text = CommandText(12345);
  for (auto _ : state) {
    std::string line = text;
    agent::SealLine(line);
    benchmark::DoNotOptimize(line);
  }
  state.counters["lines_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SealLine);

void BM_VerifySeal(benchmark::State& state) {
  agent::SetSealSettings(agent::ShippedSealSettings());
  std::string line = CommandText(12345);
  agent::SealLine(line);
  std::string text;
  for (auto _ : state) {
    bool valid = agent::VerifySeal(line, &text);
    benchmark::DoNotOptimize(valid);
  }
  state.counters["lines_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VerifySeal);

}  // namespace

BENCHMARK_MAIN();
