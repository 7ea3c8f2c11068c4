// The fleet at full size against one `fleetmgr serve`: simulated stations (tests/e2e/fleet_scale.h)
// report "StatusDatabase" and fetch a small file once a "minute", optionally while slow strangers
// hold connections. Prints calls per second, the longest wait, late and failed calls, what the
// manager's record shows (missing, twice) and the manager's memory. bench/fleet_scale.sh runs it
// without and with strangers.
//
//   fleet_scale_bench [--stations=500] [--minutes=5] [--minute-ms=1000] [--deadline-ms=1000]
//                     [--strangers=0] [--stranger-addresses=100]
// Exit status 0 when every call was served in time and recorded once, else 1.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/filesys.h"
#include "platform/path.h"
#include "platform/station.h"
#include "tests/e2e/fleet_scale.h"
#include "tests/e2e/manager_process.h"

namespace {

// Reads --name=value; the first match wins and a flag without "=" falls through to the fallback.
// Requiring "=" right after the name keeps "--stranger-addresses=5" from being taken for another
// flag that begins alike. A value that is not a number reads as 0, as atol does.
long Flag(int argc, char** argv, std::string_view name, long fallback) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (arg.substr(0, name.size()) == name && arg.size() > name.size() && arg[name.size()] == '=')
      return std::atol(argv[i] + name.size() + 1);
  }
  return fallback;
}

// Sets up the simulated side's station in this process, with its C drive under root, and makes the
// directory that main names as localDir.
bool MakeStation(const std::string& root) {
  win::StationConfig cfg;
  cfg.root = root;
  cfg.drives['C'] = win::StationDrive{'C', win::DriveType::Fixed, root + "/drives/C", "SYSTEM"};
  std::string err;
  if (!win::InitStation(root, cfg, &err)) {
    std::fprintf(stderr, "station: %s\n", err.c_str());
    return false;
  }
  return win::CreateDirectory("C:\\SIM");
}

}  // namespace

int main(int argc, char** argv) {
  e2e::ScaleOptions o;
  o.stations = static_cast<int>(Flag(argc, argv, "--stations", 500));
  o.minutes = static_cast<int>(Flag(argc, argv, "--minutes", 5));
  o.minute = std::chrono::milliseconds(Flag(argc, argv, "--minute-ms", 1000));
  // The default is the minute's own length, so o.minute must be set first: --minute-ms=2000 alone
  // gives a deadline of 2000 ms.
  o.deadline = std::chrono::milliseconds(Flag(argc, argv, "--deadline-ms", o.minute.count()));
  o.strangers = static_cast<int>(Flag(argc, argv, "--strangers", 0));
  o.strangerAddresses = static_cast<int>(Flag(argc, argv, "--stranger-addresses", 100));
  // Five sixths of a minute, multiplied before dividing because the arithmetic is whole
  // milliseconds: 1000 * 50 / 60 is 833.
  o.dribbleEvery = o.minute * 50 / 60;
  o.remoteFile = "C:\\SIM\\SMALL.INI";
  o.localDir = "C:\\SIM";

  const std::string dir = testsupport::MakeTempDir("fleet-scale-bench");
  const std::string station = dir + "/station", managerRoot = dir + "/root", siteFile = dir + "/DWSITE.INI";
  const std::string site = e2e::ShippedSiteFile();
  // The manager and the station get the same site text, so the password read below from the
  // station's copy is also the manager's.
  e2e::WriteHostFile(siteFile, site);
  e2e::WriteHostFile(managerRoot + "/files/C/SIM/SMALL.INI", "[Commands]\r\nLine=1\r\n");
  agent::SiteSettings settings;
  std::string err;
  std::string stationSite;
  // The order matters: the Windows path can be turned into a host path only once MakeStation has
  // set up the drive.
  bool made = !dir.empty() && MakeStation(station) && win::ToHostPath("C:\\WINDOWS\\DWSITE.INI", &stationSite);
  if (made) e2e::WriteHostFile(stationSite, site);
  if (!made || !e2e::UseStationSite(&settings, &err)) {
    std::fprintf(stderr, "set-up failed: %s\n", err.c_str());
    return 1;
  }
  o.password = settings.linkPassword;

  e2e::ManagerProcess manager;
  if (!manager.Start(dir + "/fleetmgr.log", {"--root", managerRoot, "--site", siteFile}, &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  o.address = manager.Address();
  // VmHWM is the peak resident size, which does not fall back when memory is freed. Read before
  // the load it gives the baseline, and after it the peak of the whole run; the later readings
  // must come before Stop, while the process still exists.
  long startKb = e2e::ProcessMemoryKb(manager.Pid(), "VmHWM");
  e2e::ScaleResult r = e2e::RunFleetScale(o);
  long peakKb = e2e::ProcessMemoryKb(manager.Pid(), "VmHWM");
  double cpu = e2e::ProcessCpuSeconds(manager.Pid());
  manager.Stop();

  // A second fleetmgr process reads the record from the same root after the server has stopped, so
  // the check rests on what was stored there.
  testsupport::ProgramRun status = testsupport::RunProgramToEnd(
      {testsupport::BinaryDir() + "/fleetmgr", "status", "--root", managerRoot, "--method", "StatusDatabase"},
      {dir + "/status", {}, {}, false});
  // The defaults call for 500 * 5 = 2500 reports, one for each station and minute.
  e2e::RecordCheck rec = e2e::CheckRecorded(status.out, o.stations, o.minutes);

  std::printf("stations %d, minutes %d of %lld ms, strangers %d from %d addresses\n", o.stations, o.minutes,
              static_cast<long long>(o.minute.count()), o.strangers, o.strangerAddresses);
  std::printf("calls done %d of %d (each a status report and a file), failed %d, late %d (deadline %lld ms)\n",
              r.calls, o.stations * o.minutes, r.failed, r.late, static_cast<long long>(o.deadline.count()));
  // Each call is two requests, the report and the file, so 2500 calls in 5 seconds print as 1000
  // per second.
  std::printf("requests per second %.0f, longest wait %.0f ms, busy answers retried %d\n", 2 * r.calls / r.seconds,
              r.longestWaitMs, r.busyAnswers);
  std::printf("record: missing %d, twice %d, other %d (status exit %d)\n", rec.missing, rec.twice, rec.other,
              status.exitCode);
  std::printf("strangers admitted %d, turned away %d\n", r.strangersAdmitted, r.strangersTurnedAway);
  std::printf("manager VmHWM %ld kB (at start %ld kB), CPU %.2f s\n", peakKb, startKb, cpu);
  if (!r.firstFailure.empty()) std::printf("first failure: %s\n", r.firstFailure.c_str());
  // Busy answers, the strangers' counts and "other" records are printed but do not decide the
  // result.
  bool ok = r.failed == 0 && r.late == 0 && rec.missing == 0 && rec.twice == 0 && status.exitCode == 0;
  // After a failed run the directory stays, with the manager's log and record for a look at what
  // went wrong.
  if (ok) testsupport::RemoveTree(dir);
  return ok ? 0 : 1;
}
