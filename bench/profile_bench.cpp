// Profile reads and writes on big files: the cost must grow with the file size, not its square.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "platform/path.h"
#include "platform/profile.h"
#include "platform/station.h"
#include "tests/support/station_test.h"

namespace {

constexpr const char* kIni = "C:\\BIG.INI";

// A fresh station with one profile of `lines` keys in a single section, then [last].
class BigProfile {
 public:
  explicit BigProfile(int64_t lines) : m_root(testsupport::MakeTempDir("profile-bench")) {
    win::StationConfig cfg;
    cfg.root = m_root;
    cfg.drives['C'] = win::StationDrive{'C', win::DriveType::Fixed, m_root + "/drives/C", "SYSTEM"};
    std::string err;
    if (!win::InitStation(m_root, cfg, &err)) return;
    std::string host;
    win::ToHostPath(kIni, &host);
    std::ofstream out(host, std::ios::binary);
    out << "[first]\r\n";
    for (int64_t i = 0; i < lines; ++i) out << "key" << i << "=value number " << i << "\r\n";
    out << "[last]\r\nend=1\r\n";
    m_ok = out.good();
  }
  ~BigProfile() { testsupport::RemoveTree(m_root); }
  bool ok() const { return m_ok; }

 private:
  std::string m_root;
  bool m_ok = false;
};

void BM_ReadLastKeyOfBigSection(benchmark::State& state) {
  BigProfile profile(state.range(0));
  if (!profile.ok()) return state.SkipWithError("no station");
  std::string key = "key" + std::to_string(state.range(0) - 1), got;
  for (auto _ : state) {
    benchmark::DoNotOptimize(win::GetPrivateProfileString("first", key.c_str(), "", &got, 256, kIni));
  }
  state.SetComplexityN(state.range(0));
}

void BM_AddKeyToBigSection(benchmark::State& state) {
  BigProfile profile(state.range(0));
  if (!profile.ok()) return state.SkipWithError("no station");
  bool add = true;
  for (auto _ : state) {
    // Alternately adds and deletes, so every round inserts into the big section.
    benchmark::DoNotOptimize(win::WritePrivateProfileString("first", "added", add ? "1" : nullptr, kIni));
    add = !add;
  }
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_ReadLastKeyOfBigSection)->RangeMultiplier(4)->Range(4096, 262144)->Complexity();
BENCHMARK(BM_AddKeyToBigSection)->RangeMultiplier(4)->Range(4096, 262144)->Complexity();

}  // namespace

BENCHMARK_MAIN();
