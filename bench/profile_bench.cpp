// Profile reads and writes on big files: the cost must grow with the file size, not its square.
// Each is measured next to a reference in the same run: the same lookup or change done on the
// file read whole and parsed into a plain map (and, for the change, written back through a file
// beside it and a rename). The profile functions also read the file on every call, so the ratio
// says what the Windows rules and the share checks cost over the plainest reader and writer.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <fstream>
#include <map>
#include <sstream>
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
  explicit BigProfile(int64_t lines) {
    std::string err;
    m_root = testsupport::MakeStation("profile-bench", &err);
    if (m_root.empty()) return;
    win::ToHostPath(kIni, &m_host);
    std::ofstream out(m_host, std::ios::binary);
    out << "[first]\r\n";
    for (int64_t i = 0; i < lines; ++i) out << "key" << i << "=value number " << i << "\r\n";
    out << "[last]\r\nend=1\r\n";
    m_ok = out.good();
  }
  ~BigProfile() { testsupport::RemoveTree(m_root); }
  bool ok() const { return m_ok; }
  const std::string& host() const { return m_host; }

 private:
  std::string m_root;
  std::string m_host;
  bool m_ok = false;
};

// The reference reader: sections of keys, as a plain parser keeps them.
using ParsedProfile = std::map<std::string, std::map<std::string, std::string>>;

ParsedProfile ReadParsed(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  std::stringstream whole;
  whole << in.rdbuf();
  ParsedProfile parsed;
  std::map<std::string, std::string>* section = nullptr;
  std::string line;
  while (std::getline(whole, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      section = &parsed[line.substr(1, line.find(']') - 1)];
    } else if (const size_t eq = line.find('='); section && eq != std::string::npos) {
      (*section)[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return parsed;
}

bool WriteParsed(const std::string& host, const ParsedProfile& parsed) {
  const std::string temporary = host + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    for (const auto& [name, keys] : parsed) {
      out << "[" << name << "]\r\n";
      for (const auto& [key, value] : keys) out << key << "=" << value << "\r\n";
    }
    if (!out.good()) return false;
  }
  return ::rename(temporary.c_str(), host.c_str()) == 0;
}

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

void BM_ReadLastKeyReference(benchmark::State& state) {
  BigProfile profile(state.range(0));
  if (!profile.ok()) return state.SkipWithError("no station");
  const std::string key = "key" + std::to_string(state.range(0) - 1);
  for (auto _ : state) {
    const ParsedProfile parsed = ReadParsed(profile.host());
    const auto section = parsed.find("first");
    if (section == parsed.end() || section->second.count(key) == 0) return state.SkipWithError("key not found");
    benchmark::DoNotOptimize(section->second.at(key));
  }
  state.SetComplexityN(state.range(0));
}

void BM_AddKeyReference(benchmark::State& state) {
  BigProfile profile(state.range(0));
  if (!profile.ok()) return state.SkipWithError("no station");
  bool add = true;
  for (auto _ : state) {
    ParsedProfile parsed = ReadParsed(profile.host());
    if (add) parsed["first"]["added"] = "1";
    else parsed["first"].erase("added");
    if (!WriteParsed(profile.host(), parsed)) return state.SkipWithError("write failed");
    add = !add;
  }
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_ReadLastKeyOfBigSection)->RangeMultiplier(4)->Range(4096, 262144)->Complexity();
BENCHMARK(BM_ReadLastKeyReference)->RangeMultiplier(4)->Range(4096, 262144)->Complexity();
BENCHMARK(BM_AddKeyToBigSection)->RangeMultiplier(4)->Range(4096, 262144)->Complexity();
BENCHMARK(BM_AddKeyReference)->RangeMultiplier(4)->Range(4096, 262144)->Complexity();

}  // namespace

BENCHMARK_MAIN();
