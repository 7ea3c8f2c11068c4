// Path lookup and create costs in a small directory against a large one, in one run.
//
// The station's names are matched without case, so a name that is not on disk in the case given
// (every new name, and every name asked for in another case) needs more than one lookup by the
// host. These benchmarks show what that costs as a directory grows:
// - create-open-delete: CreateFile CREATE_NEW of a new name, an open of it, DeleteFile (the
//   directory keeps its size from one round to the next), beside the same cycle in bare host
//   calls;
// - open in another case: an existing file named in lower case while it is upper case on disk;
// - served get: what the transport does for a get inside a served host root (fleetmgr's file
//   area) before any byte moves: resolve the partner's path, open, read the small file.
// Each is run on a directory of 10 entries and one of 20,000; bench/path_lookup.sh prints the
// ratios large / small.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/file.h"
#include "platform/filesys.h"
#include "platform/path.h"
#include "platform/station.h"
#include "tests/support/station_test.h"
#include "transport/file_area.h"

namespace {

constexpr int kSmall = 10;
constexpr int kLarge = 20000;

std::string EntryName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "F%05d.DAT", i);
  return name;
}

// A directory of n small files named F00000.DAT ... on the host.
void FillHostDirectory(const std::string& host, int n) {
  ::mkdir(host.c_str(), 0777);
  for (int i = 0; i < n; ++i) {
    int fd = ::open((host + "/" + EntryName(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, "data\r\n", 6) != 6) std::abort();
    ::close(fd);
  }
}

// One station with C:\SMALL and C:\LARGE, and a served root (as fleetmgr serves) with the same
// two directories under its C; removed at exit.
struct BenchStation {
  std::string root;
  std::string servedRoot;

  BenchStation() {
    std::string err;
    root = testsupport::MakeStation("path-lookup-bench", &err);
    if (root.empty()) std::abort();
    std::string driveC;
    win::ToHostPath("C:\\", &driveC);
    FillHostDirectory(driveC + "/SMALL", kSmall);
    FillHostDirectory(driveC + "/LARGE", kLarge);
    servedRoot = root + "/served";
    ::mkdir(servedRoot.c_str(), 0777);
    ::mkdir((servedRoot + "/C").c_str(), 0777);
    FillHostDirectory(servedRoot + "/C/SMALL", kSmall);
    FillHostDirectory(servedRoot + "/C/LARGE", kLarge);
  }
  ~BenchStation() { testsupport::RemoveTree(root); }
};

BenchStation& Bench() {
  static BenchStation station;
  return station;
}

const char* DirectoryOf(int entries) { return entries == kLarge ? "C:\\LARGE\\" : "C:\\SMALL\\"; }

void BM_CreateOpenDelete(benchmark::State& state) {
  Bench();
  const std::string path = std::string(DirectoryOf(static_cast<int>(state.range(0)))) + "New File.Txt";
  for (auto _ : state) {
    bool made = static_cast<bool>(win::CreateFile(path, win::GENERIC_WRITE, 0, win::CREATE_NEW));
    bool opened = made && win::CreateFile(path, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    if (!opened) {
      state.SkipWithError(("create or open failed: error " + std::to_string(win::GetLastError())).c_str());
    }
    if (!win::DeleteFile(path)) state.SkipWithError("delete failed");
  }
}

// The floor: the same cycle with the host's calls on the host path, no matching and no share check.
void BM_HostCreateOpenDelete(benchmark::State& state) {
  Bench();
  std::string host;
  win::ToHostPath(DirectoryOf(static_cast<int>(state.range(0))), &host);
  host += "/New File.Txt";
  for (auto _ : state) {
    int made = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    int opened = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (made < 0 || opened < 0 || ::unlink(host.c_str()) != 0) state.SkipWithError("host cycle failed");
    ::close(made);
    ::close(opened);
  }
}

void BM_OpenOtherCase(benchmark::State& state) {
  Bench();
  const std::string dir = DirectoryOf(static_cast<int>(state.range(0)));
  int i = 0;
  for (auto _ : state) {
    std::string name = EntryName(i++ % kSmall);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    win::FileHandle file = win::CreateFile(dir + name, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    if (!file) state.SkipWithError("open failed");
  }
}

void BM_ServedGet(benchmark::State& state) {
  BenchStation& b = Bench();
  transport::AreaConfig area;
  area.root = b.servedRoot;
  const std::string dir = DirectoryOf(static_cast<int>(state.range(0)));
  int i = 0;
  char buf[64];
  for (auto _ : state) {
    transport::FileTarget target;
    transport::net::Failure why;
    transport::FileSource source;
    if (!transport::ResolveServed("\\\\MGR\\\\" + dir + EntryName(i++ % kSmall), area, &target, &why) ||
        !source.Open(target, 1, &why) || source.Read(buf, sizeof buf) != 6) {
      state.SkipWithError("served get failed");
    }
  }
}

}  // namespace

// Small and large alternate, round after round, so that drift of the machine hits both alike.
int main(int argc, char** argv) {
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    for (int entries : {kSmall, kLarge}) {
      benchmark::RegisterBenchmark("BM_CreateOpenDelete", BM_CreateOpenDelete)->Arg(entries);
      benchmark::RegisterBenchmark("BM_HostCreateOpenDelete", BM_HostCreateOpenDelete)->Arg(entries);
      benchmark::RegisterBenchmark("BM_OpenOtherCase", BM_OpenOtherCase)->Arg(entries);
      benchmark::RegisterBenchmark("BM_ServedGet", BM_ServedGet)->Arg(entries);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
