// A distribution of built-in method lines run by the line interpreter, against the floor of the
// same run: one MarkLineDone and one WriteLog per line over the same script. Runs of 100 and
// 10,000 lines show whether the interpreter's per-line cost stays flat as the section grows
// (buffer reloads, marks far down the file) and how far above the floor it lies.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "agent/core/agent_settings_reader.h"
#include "agent/log/agent_log.h"
#include "agent/methods/method_executor.h"
#include "agent/script/distribution_state.h"
#include "agent/script/line_interpreter.h"
#include "agent/script/script_file.h"
#include "agent/script/script_line.h"
#include "agent/script/seal_seed.h"
#include "agent/state/agent_settings.h"
#include "platform/file.h"
#include "platform/filesys.h"
#include "tests/support/standalone_interpreter_host.h"
#include "tests/support/station_test.h"

namespace {

const std::string kDirectory = "C:\\AGENT\\";
const std::string kScript = kDirectory + "WSAGENT.INI";
std::string g_root;

bool StationReady() {
  static const bool ready = [] {
    std::string err;
    g_root = testsupport::MakeStation("distribution-bench", &err);
    if (g_root.empty()) return false;
    std::atexit([] { testsupport::RemoveTree(g_root); });
    if (!win::CreateDirectory("C:\\AGENT") || !agent::SetSealSettings(agent::ShippedSealSettings())) return false;
    agent::AgentSettings& s = agent::Settings();
    s.agentDirectory = kDirectory;
    s.settingsFile = kScript;
    s.workingFile = kScript;
    agent::SetAgentDirectory(kDirectory);
    agent::Log().maxLogFileSize = 0x7fffffff;
    return true;
  }();
  return ready;
}

std::string LineData(int i) { return "Installing part " + std::to_string(i) + " of the office suite"; }

std::string MethodText(int i) {
  const std::string data = LineData(i);
  return "OLE_OA1, FileService, LogInformation, 1.00.00, , " + std::to_string(data.size()) + ", -" + data;
}

// Writes the script: a NoUndo header, count sealed method lines and COPYMARK. The sealed lines.
std::vector<std::string> WriteScript(int count) {
  std::vector<std::string> lines;
  std::string content = "[Control]\r\nNetworkName=WS17\r\nNodeName=WS17\r\nPassword=\r\n[Variables]\r\nLogLevel=1\r\n"
                        "MaxLogFileSize=2147483647\r\n[Commands]\r\n";
  auto add = [&](std::string line) {
    agent::SealLine(line);
    content += line + "\r\n";
    lines.push_back(std::move(line));
  };
  add("START_DISTRIBUTION, 1, , , Workstation, Bench, 1997 01/01, NoUndo, Regular, 0");
  for (int i = 0; i < count; ++i) add(MethodText(i));
  add("COPYMARK");
  win::FileHandle file = win::CreateFile(kScript, win::GENERIC_WRITE, 0, win::CREATE_ALWAYS);
  if (!win::WriteFile(file, content.data(), content.size()) || !win::FlushFileBuffers(file)) lines.clear();
  win::DeleteFile(kDirectory + "WSAGENT.LOG");
  return lines;
}

// The runner's side as the interpreter sees it, with the real settings reload at every buffer
// load and the real method executor; no manager, no master copy.
class BenchHost : public testsupport::StandaloneInterpreterHost {
 public:
  BenchHost() {
    m_builtins.Register("FileService", "LogInformation",
                        [](agent::MethodExecutor&, const agent::MethodLine& line, std::string*, uint32_t*) {
                          agent::WriteLog(agent::LogKind::Info, 3026 /* "%s" */, line.data);
                          return static_cast<int>(agent::MethodOk);
                        });
    agent::MethodExecutorSetup setup;
    setup.localName = "WS17";
    setup.builtins = &m_builtins;
    m_executor = std::make_unique<agent::MethodExecutor>(setup);
  }
  bool RereadSettings() override {
    agent::AgentSettings& s = agent::Settings();
    return agent::ReadStartupSettings(&s, "WS17") && agent::ReadAgentSettings(&s);
  }
  void RereadAgentSettings() override { agent::ReadAgentSettings(&agent::Settings()); }
  int ExecuteMethod(const std::string& text) override { return m_executor->Execute(text, agent::NotificationSink()); }

 private:
  agent::BuiltinMethods m_builtins;
  std::unique_ptr<agent::MethodExecutor> m_executor;
};

void PerLine(benchmark::State& state, int64_t lines) {
  state.SetItemsProcessed(lines);
  state.counters["us_per_line"] =
      benchmark::Counter(static_cast<double>(lines) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RunCommands(benchmark::State& state) {
  if (!StationReady()) return state.SkipWithError("no station");
  const int count = static_cast<int>(state.range(0));
  int64_t done = 0;
  BenchHost host;
  for (auto _ : state) {
    state.PauseTiming();
    if (WriteScript(count).empty()) return state.SkipWithError("the script could not be written");
    agent::TheDistribution() = {};
    agent::FileOpContext ctx;
    agent::LineInterpreter interpreter(host, ctx, kScript);
    state.ResumeTiming();
    if (interpreter.RunCommands() != agent::EndOfDistribution) return state.SkipWithError("the run did not end");
    done += count;
  }
  PerLine(state, done);
}
BENCHMARK(BM_RunCommands)->Arg(100)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunCommands)->Arg(10000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: what every executed line must cost at least, a mark and a log line.
void BM_MarkAndLog(benchmark::State& state) {
  if (!StationReady()) return state.SkipWithError("no station");
  const int count = static_cast<int>(state.range(0));
  int64_t done = 0;
  agent::FileOpContext ctx;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> lines = WriteScript(count);
    if (lines.empty()) return state.SkipWithError("the script could not be written");
    int64_t hint = 0;
    state.ResumeTiming();
    for (int i = 0; i < count; ++i) {
      if (!agent::MarkLineDone(ctx, kScript, lines[static_cast<size_t>(i) + 1], &hint))
        return state.SkipWithError("a line was not marked");
      agent::WriteLog(agent::LogKind::Info, 3026 /* "%s" */, LineData(i));
    }
    done += count;
  }
  PerLine(state, done);
}
BENCHMARK(BM_MarkAndLog)->Arg(100)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MarkAndLog)->Arg(10000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
