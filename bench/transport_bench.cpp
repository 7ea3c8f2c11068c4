// Transport throughput against a plain TCP copy of the same bytes and against an rsync daemon
// on loopback (both ways), and the cost of one short connection (connect + ExecuteMethod +
// close). The 1 GiB file is generated in a temporary station and removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/path.h"
#include "platform/station.h"
#include "tests/support/station_test.h"
#include "transport/net_endpoint.h"
#include "transport/remote.h"

namespace {

// WriteGenerated writes whole 1 MiB blocks only, so this must stay a multiple of 1 MiB to be the
// exact file size: 2^30 / 2^20 gives 1024 writes. The throughput benchmarks also multiply it by
// their iteration count.
constexpr std::uint64_t kFileSize = 1ull << 30;
constexpr std::uint32_t kPassword = 0x4C494E4B;

// Holds what the benchmarks share: a temporary station, the generated source file, a listener in
// this same process and, on demand, an rsync daemon. Source and destination both lie on the
// station's drive C.
struct Site {
  std::string root;
  std::string big;  // host path of C:\BIG.BIN
  std::unique_ptr<CRemote> listener;
  std::string address;

  Site() {
    root = testsupport::MakeTempDir("transport-bench");
    ::setenv("DESKWARD_STATION", root.c_str(), 1);
    win::StationConfig cfg;
    cfg.root = root;
    cfg.drives['C'] = win::StationDrive{'C', win::DriveType::Fixed, root + "/drives/C", "BENCH"};
    std::string err;
    if (!win::InitStation(root, cfg, &err) || !win::ReloadStation(&err)) std::abort();
    ::mkdir((root + "/drives/C/OUT").c_str(), 0755);
    big = root + "/drives/C/BIG.BIN";
    WriteGenerated(big);
    CRemote::SetSiteKey("bench-site-key");
    CRemote::SetLinkPassword(kPassword);
    // Port 0 lets the system choose a free port, so the address clients must use is known only
    // afterwards and is read back through GetAddress.
    listener.reset(new CRemote("XPTCP.DLL", 6, "*127.0.0.1:0", nullptr, 0, 1, 0));
    // The handler does no work beyond returning 0 and the method's own name, so
    // BM_ConnectExecuteClose measures the connection and the call rather than a method body.
    listener->SetMethodHandler([](const transport::MethodCall& c) { return transport::MethodAnswer{0, c.method}; });
    char buf[128] = {};
    listener->GetAddress(buf, sizeof buf);
    address = buf;
  }
  // The order matters: the listener and the daemon both serve files below root, so they go before
  // the tree is removed.
  ~Site() {
    listener.reset();
    StopRsync();
    testsupport::RemoveTree(root);
  }

  // The rsync daemon serving drive C as module "c" on a loopback port; started at first use.
  // False when rsync is not installed or does not come up.
  bool StartRsync() {
    // A positive pid means an earlier benchmark already started the daemon, which then serves both
    // directions until the destructor stops it.
    if (rsyncPid > 0) return true;
    if (::access("/usr/bin/rsync", X_OK) != 0) return false;
    std::string conf = root + "/rsyncd.conf";
    // As this process's user: a daemon started by root would otherwise write as nobody.
    std::ofstream(conf) << "use chroot = no\nnumeric ids = yes\nuid = " << ::getuid() << "\ngid = " << ::getgid()
                        << "\n[c]\npath = " << root << "/drives/C\nread only = no\n";
    // The port must be chosen before the spawn, because it goes on the daemon's command line here
    // and into the module URL that Rsync builds.
    rsyncPort = FreePort();
    // argv stores pointers into these strings, so they need names that outlive the spawn call;
    // temporaries would leave the pointers dangling.
    std::string port = "--port=" + std::to_string(rsyncPort), config = "--config=" + conf;
    // With --no-detach the daemon stays the direct child, so rsyncPid is the process that
    // StopRsync signals and reaps.
    const char* argv[] = {"rsync", "--daemon", "--no-detach", "--address=127.0.0.1", port.c_str(), config.c_str(),
                          nullptr};
    if (::posix_spawn(&rsyncPid, "/usr/bin/rsync", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      // After a failed spawn the pid's content is not defined, so it is set back to 0, the value
      // that means no daemon.
      rsyncPid = 0;
      return false;
    }
    // Up when it accepts a connection; bounded wait.
    for (int i = 0; i < 200; ++i) {
      // A fresh descriptor for each attempt. With connections refused at once, 200 attempts and 10
      // ms pauses give the daemon about two seconds to come up.
      transport::net::UniqueFd fd;
      transport::net::Failure why;
      if (transport::net::Connect(transport::net::Kind::Tcp, "127.0.0.1:" + std::to_string(rsyncPort), 1000, &fd,
                                  &why))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A daemon that never accepted is still a running child; stopping it also resets the pid, so a
    // later call starts over.
    StopRsync();
    return false;
  }
  void StopRsync() {
    // The guard is essential: kill with pid 0 would signal this process's whole group, the
    // benchmark included.
    if (rsyncPid <= 0) return;
    ::kill(rsyncPid, SIGTERM);
    ::waitpid(rsyncPid, nullptr, 0);
    rsyncPid = 0;
  }
  static int FreePort() {
    transport::net::ListenSocket ls;
    transport::net::Failure why;
    if (!transport::net::Listen(transport::net::Kind::Tcp, "*127.0.0.1:0", 1, &ls, &why)) std::abort();
    return std::stoi(ls.address.substr(ls.address.rfind(':') + 1));
  }

  pid_t rsyncPid = 0;
  int rsyncPort = 0;
  static void WriteGenerated(const std::string& path) {
    std::vector<std::uint64_t> block((1 << 20) / 8);
    // The state must not be zero, because the shifts and xors below would then yield zeros
    // forever. A fixed seed gives the same file contents on each run.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (std::uint64_t done = 0; done < kFileSize; done += block.size() * 8) {
      // The comma expression updates x three times and yields the last value, which is both the
      // word stored and the state for the next one.
      for (auto& w : block) w = (x ^= x << 13, x ^= x >> 7, x ^= x << 17);
      // A short write counts as failure, since the loop adds a full block to done whatever was
      // written.
      if (::write(fd, block.data(), block.size() * 8) != static_cast<ssize_t>(block.size() * 8)) std::abort();
    }
    ::close(fd);
  }
};

// A global pointer rather than a function-local static, so that main can destroy the site at a
// chosen point before it returns.
std::unique_ptr<Site> g_site;

// The first caller pays for generating the file. Callers fetch the site before their timed loop,
// which keeps that cost out of the results.
Site& TheSite() {
  if (!g_site) g_site = std::make_unique<Site>();
  return *g_site;
}

// The baseline: the same file read, sent over a plain loopback TCP connection and written to a file.
void PlainCopy(const std::string& from, const std::string& to) {
  namespace net = transport::net;
  // Listening starts before the receiver thread exists, so the connect below succeeds even if the
  // thread has not reached accept yet.
  net::ListenSocket ls;
  net::Failure why;
  if (!net::Listen(net::Kind::Tcp, "*127.0.0.1:0", 4, &ls, &why)) std::abort();
  // The lambda captures locals by reference; the join at the end keeps them alive for as long as
  // the thread uses them.
  std::thread receiver([&] {
    net::UniqueFd peer(::accept(ls.fd.get(), nullptr, nullptr));
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buf(256 * 1024);
    ssize_t n;
    // recv returns 0 once the sender has shut down its writing side, and that is how the receiver
    // learns the file is complete.
    while ((n = ::recv(peer.get(), buf.data(), buf.size(), 0)) > 0)
      if (::write(out, buf.data(), static_cast<std::size_t>(n)) != n) std::abort();
    ::close(out);
  });
  net::UniqueFd fd;
  if (!net::Connect(net::Kind::Tcp, ls.address, 10000, &fd, &why)) std::abort();
  int in = ::open(from.c_str(), O_RDONLY);
  std::vector<char> buf(256 * 1024);
  ssize_t n;
  while ((n = ::read(in, buf.data(), buf.size())) > 0)
    if (!net::WriteExact(fd.get(), buf.data(), static_cast<std::size_t>(n))) std::abort();
  ::close(in);
  ::shutdown(fd.get(), SHUT_WR);
  // Waiting here makes the measured time include the receiver's last write, not just the sending.
  receiver.join();
}

void BM_PlainTcpCopy(benchmark::State& state) {
  Site& site = TheSite();
  std::string out = site.root + "/drives/C/OUT/PLAIN.BIN";
  for (auto _ : state) {
    PlainCopy(site.big, out);
    // Deleting the copy is not timed, and it makes the next iteration create its file anew.
    state.PauseTiming();
    ::unlink(out.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void Transfer(benchmark::State& state, bool put) {
  Site& site = TheSite();
  CRemote client("XPTCP.DLL");
  if (client.Connect(site.address.c_str()) != 0) {
    state.SkipWithError(client.m_reply);
    return;
  }
  client.SetPassword(kPassword);
  std::string out = site.root + (put ? "/drives/C/OUT/PUT.BIN" : "/drives/C/OUT/GET.BIN");
  for (auto _ : state) {
    std::uint16_t st = put ? client.PutFile("C:\\BIG.BIN", "C:\\OUT\\PUT.BIN", nullptr, 0, 0)
                           : client.GetFile("C:\\BIG.BIN", "C:\\OUT\\GET.BIN", nullptr, 0, 0);
    // SkipWithError only records the error; the break is what leaves the loop.
    if (st != 0) {
      state.SkipWithError(client.m_reply);
      break;
    }
    state.PauseTiming();
    ::unlink(out.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// One rsync client run; true when it exited 0.
bool RunRsync(const std::string& from, const std::string& to) {
  const char* argv[] = {"rsync", "-q", from.c_str(), to.c_str(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, "/usr/bin/rsync", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
  int status = 0;
  // The exit status is meaningful only after a normal exit, so a client killed by a signal counts
  // as failed.
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The reference a transfer should beat: rsync to (put) or from (get) its daemon, a new file each time.
void Rsync(benchmark::State& state, bool put) {
  Site& site = TheSite();
  // Starting the daemon before the loop keeps its startup untimed, while the start of a client
  // process in each iteration is part of the result.
  if (!site.StartRsync()) {
    state.SkipWithError("rsync daemon not available (bash scripts/setup.sh installs rsync)");
    return;
  }
  // Module "c" maps to drives/C, so "OUT/RSYNCPUT.BIN" behind this prefix is the same file as the
  // host path in remote.
  std::string module = "rsync://127.0.0.1:" + std::to_string(site.rsyncPort) + "/c/";
  std::string local = site.root + "/drives/C/OUT/RSYNCGET.BIN";
  std::string remote = site.root + "/drives/C/OUT/RSYNCPUT.BIN";
  for (auto _ : state) {
    bool ok = put ? RunRsync(site.big, module + "OUT/RSYNCPUT.BIN") : RunRsync(module + "BIG.BIN", local);
    if (!ok) {
      state.SkipWithError("rsync failed");
      break;
    }
    // The target has to go between iterations: with an old copy present, rsync could send only
    // differences instead of the whole file.
    state.PauseTiming();
    ::unlink((put ? remote : local).c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_RsyncPut(benchmark::State& state) { Rsync(state, true); }
void BM_RsyncGet(benchmark::State& state) { Rsync(state, false); }

void BM_PutFile(benchmark::State& state) { Transfer(state, true); }
void BM_GetFile(benchmark::State& state) { Transfer(state, false); }

void BM_ConnectExecuteClose(benchmark::State& state) {
  Site& site = TheSite();
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // Allocated with new so that the delete, which closes the connection, falls inside the
    // interval measured by hand.
    auto* c = new CRemote("XPTCP.DLL");
    bool ok = c->Connect(site.address.c_str()) == 0;
    c->SetPassword(kPassword);
    ok = ok && c->ExecuteMethod("Vantorix.NAS_Batch", "StatusDatabase", "WS17,1", nullptr, 0, 0) == 0;
    delete c;
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!ok) {
      state.SkipWithError("connect or method failed");
      break;
    }
  }
  if (micros.empty()) return;
  // Only the middle element needs its sorted place. With 200 samples that is index 100, the upper
  // of the two middle values; a median is less disturbed by a few slow connections than the mean.
  std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
}

// One 1 GiB copy per run; bench/transport.sh repeats the runs, interleaved, and compares medians.
BENCHMARK(BM_PlainTcpCopy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RsyncPut)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RsyncGet)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PutFile)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetFile)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConnectExecuteClose)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever is left is a mistake and ends the run
  // before the site is built.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_site.reset();  // removes the generated 1 GiB file and the station
  return 0;
}
