// WriteLog per line against a bare open-append-close loop of the same bytes, in one run.
//
// Both write into a fresh station in a temporary directory. The bare loop is the floor: the
// least any writer that opens and closes the file per line can cost. The platform loop writes
// the same bytes through win::CreateFile (path resolution and share check), which shows how much
// of WriteLog's cost lies below the agent. The system-call loop issues WriteLog's own calls
// directly, with no path lookup or formatting: the floor of a share-checked append on this
// machine. bench/write_log.sh prints the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/log/agent_log.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/station.h"
#include "tests/support/station_test.h"

namespace {

constexpr unsigned kMessage = 3007;  // "Unable to read from script file %s"
const char kArgument[] = "C:\\AGENT\\SCRIPTS\\X.INI";

// One station for the whole run; removed at exit.
struct BenchStation {
  std::string root;
  std::string driveHost;
  std::string logHost;
  std::string line;

  BenchStation() {
    std::string err;
    root = testsupport::MakeStation("write-log-bench", &err);
    if (root.empty()) std::abort();
    driveHost = root + "/drives/C";
    std::string agentHost;
    win::ToHostPath("C:\\AGENT", &agentHost);
    ::mkdir(agentHost.c_str(), 0777);
    agent::SetAgentDirectory("C:\\AGENT\\");
    agent::SetCurrentCommand("OLE_OA1, FileService, CopyFile, 1.00.00, , 20, -C:\\A.TXT C:\\B.TXT");
    logHost = agentHost + "/WSAGENT.LOG";
    line = agent::FormatLogLine(3, kMessage, kArgument, true, false) + "\r\n";
  }
  ~BenchStation() { testsupport::RemoveTree(root); }
};

BenchStation& Bench() {
  static BenchStation station;
  return station;
}

// Starts each measurement from an empty log so both loops append to files of the same sizes.
void EmptyLog() { ::truncate(Bench().logHost.c_str(), 0); }

void BM_BareOpenAppendClose(benchmark::State& state) {
  BenchStation& b = Bench();
  EmptyLog();
  for (auto _ : state) {
    int fd = ::open(b.logHost.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, b.line.data(), b.line.size()) != static_cast<ssize_t>(b.line.size())) {
      state.SkipWithError("bare write failed");
    }
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.line.size()));
}

// The same bytes through the platform's share-checked open: what WriteLog pays below the agent.
void BM_PlatformOpenAppendClose(benchmark::State& state) {
  BenchStation& b = Bench();
  EmptyLog();
  const std::string path = "C:\\AGENT\\WSAGENT.LOG";
  for (auto _ : state) {
    win::FileHandle file = win::CreateFile(path, win::GENERIC_WRITE, win::FILE_SHARE_READ, win::OPEN_ALWAYS);
    if (!file || !win::AppendFile(file, b.line.data(), b.line.size())) {
      state.SkipWithError("platform write failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.line.size()));
}

// WriteLog's system calls for one line, as the platform issues them (see platform/posix/file.cpp):
// the confined open below the drive's root, the statx of type, mode and size, the sole writer's
// share lock, the appending write, the close.
void BM_WriteLogSystemCalls(benchmark::State& state) {
  BenchStation& b = Bench();
  EmptyLog();
  int root = ::open(b.driveHost.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct open_how how {};
  how.flags = O_RDWR | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  struct flock share {};
  share.l_type = F_WRLCK;
  share.l_whence = SEEK_SET;
  share.l_start = 0x7fff'ffff'0000'0002;  // hold write, deny write, deny delete
  share.l_len = 3;
  struct iovec line {b.line.data(), b.line.size()};
  for (auto _ : state) {
    int fd = static_cast<int>(::syscall(SYS_openat2, root, "AGENT/WSAGENT.LOG", &how, sizeof how));
    struct statx st;
    if (fd < 0 || ::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MODE | STATX_SIZE, &st) != 0 ||
        ::fcntl(fd, F_OFD_SETLK, &share) != 0 ||
        ::pwritev2(fd, &line, 1, -1, RWF_APPEND) != static_cast<ssize_t>(b.line.size())) {
      state.SkipWithError("system-call write failed");
    }
    ::close(fd);
  }
  ::close(root);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.line.size()));
}

// No cap in reach: the write path alone, which the bare loop matches line for line.
void BM_WriteLog(benchmark::State& state) {
  BenchStation& b = Bench();
  EmptyLog();
  agent::Log().logLevel = 1;
  agent::Log().maxLogFileSize = INT32_MAX;
  for (auto _ : state) agent::WriteLog(3, kMessage, kArgument, true, false);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.line.size()));
}

// The default cap of 20000 bytes: every few lines also trims a sixteenth off the front.
void BM_WriteLogWithTrim(benchmark::State& state) {
  BenchStation& b = Bench();
  EmptyLog();
  agent::Log().logLevel = 1;
  agent::Log().maxLogFileSize = 20000;
  for (auto _ : state) agent::WriteLog(3, kMessage, kArgument, true, false);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.line.size()));
}

// A line the level drops (debug at level 1) never touches the file.
void BM_WriteLogDropped(benchmark::State& state) {
  Bench();
  agent::Log().logLevel = 1;
  for (auto _ : state) agent::WriteLog(4, kMessage, kArgument, true, false);
}

}  // namespace

// The number after flag in arg, or -1.
int FlagValue(const char* arg, std::string_view flag) {
  std::string_view text(arg);
  return text.substr(0, flag.size()) == flag ? std::atoi(arg + flag.size()) : -1;
}

// "--bare_lines=N --log_lines=M" writes N lines with the bare loop, then M with WriteLog, and
// exits: a fixed run to count system calls per line with strace (bench/write_log.sh --strace).
bool WriteLines(int argc, char** argv) {
  if (argc != 3) return false;
  int bare = FlagValue(argv[1], "--bare_lines="), logged = FlagValue(argv[2], "--log_lines=");
  if (bare < 0 || logged < 0) return false;
  BenchStation& b = Bench();
  EmptyLog();
  for (int i = 0; i < bare; ++i) {
    int fd = ::open(b.logHost.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, b.line.data(), b.line.size()) < 0) std::abort();
    ::close(fd);
  }
  agent::Log().logLevel = 1;
  agent::Log().maxLogFileSize = INT32_MAX;
  for (int i = 0; i < logged; ++i) agent::WriteLog(3, kMessage, kArgument, true, false);
  return true;
}

// The loops alternate, round after round, so that drift of the machine hits both alike.
int main(int argc, char** argv) {
  if (WriteLines(argc, argv)) return 0;
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    benchmark::RegisterBenchmark("BM_BareOpenAppendClose", BM_BareOpenAppendClose);
    benchmark::RegisterBenchmark("BM_WriteLog", BM_WriteLog);
    benchmark::RegisterBenchmark("BM_PlatformOpenAppendClose", BM_PlatformOpenAppendClose);
    benchmark::RegisterBenchmark("BM_WriteLogSystemCalls", BM_WriteLogSystemCalls);
  }
  benchmark::RegisterBenchmark("BM_WriteLogWithTrim", BM_WriteLogWithTrim);
  benchmark::RegisterBenchmark("BM_WriteLogDropped", BM_WriteLogDropped);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
