// kill_writer: rewrites one file over and over until it is killed, for the tests that a kill at
// any moment leaves the old file or the new one and no pile of temporary files.
//
//   kill_writer profile|script FILE [--count N] [--kill-at OPERATION PATTERN]
//   kill_writer init ROOT [--kill-at OPERATION PATTERN]
//
// profile writes through the platform's profile functions, script through the agent's own
// profile operations (the whole-file rewrite of scripts); each write sets V of [Data] to the next
// "N:padding" (N counting on from the value found). init makes a station in ROOT. --kill-at ends
// the process with SIGKILL at that point of the fault table. The program stops by itself after
// --count writes (default 100000) or 60 seconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/script/profile_operations.h"
#include "platform/faults.h"
#include "platform/profile.h"
#include "platform/station.h"

namespace {

constexpr const char* kSection = "Data";
constexpr const char* kKey = "V";

int Usage() {
  std::fprintf(stderr,
               "usage: kill_writer profile|script FILE [--count N] [--kill-at OPERATION PATTERN]\n"
               "       kill_writer init ROOT [--kill-at OPERATION PATTERN]\n");
  return 2;
}

std::string ValueOf(long n) { return std::to_string(n) + ":" + std::string(512, 'v'); }

bool WriteValue(bool script, const std::string& file, const std::string& value) {
  if (!script) return win::WritePrivateProfileString(kSection, kKey, value.c_str(), file.c_str());
  agent::FileOpContext ctx;
  return agent::WriteProfileValue(ctx, file, kSection, kKey, value);
}

long CurrentNumber(const std::string& file) {
  std::string value;
  win::GetPrivateProfileString(kSection, kKey, "0", &value, 4096, file.c_str());
  return std::strtol(value.c_str(), nullptr, 10);
}

int RunWriter(bool script, const std::string& file, long count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  long n = CurrentNumber(file);
  for (long i = 0; i < count && std::chrono::steady_clock::now() < deadline; ++i) {
    if (!WriteValue(script, file, ValueOf(++n))) {
      std::fprintf(stderr, "kill_writer: write %ld of %s failed (error %u)\n", n, file.c_str(),
                   static_cast<unsigned>(win::GetLastError()));
      return 1;
    }
  }
  return 0;
}

int RunInit(const std::string& root) {
  win::StationConfig cfg;
  cfg.root = root;
  std::string err;
  if (!win::InitStation(root, cfg, &err)) {
    std::fprintf(stderr, "kill_writer: %s\n", err.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) return Usage();
  long count = 100000;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--count" && i + 1 < args.size()) {
      count = std::strtol(args[++i].c_str(), nullptr, 10);
    } else if (args[i] == "--kill-at" && i + 2 < args.size()) {
      win::faults::KillAtNext(args[i + 1], args[i + 2]);
      i += 2;
    } else {
      return Usage();
    }
  }
  if (args[0] == "init") return RunInit(args[1]);
  if (args[0] == "profile" || args[0] == "script") return RunWriter(args[0] == "script", args[1], count);
  return Usage();
}
