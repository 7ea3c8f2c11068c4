// ManagerTest: a fresh station with the shipped site file, a private LAN directory, and fleetmgr
// started as a real process on a free loopback port with its own temporary root (always stopped
// at the end); helpers that run fleetmgr and linetest as whole processes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/link/site_settings.h"
#include "tests/support/host_files.h"
#include "tests/support/program_run.h"
#include "tests/support/station_test.h"
#include "transport/remote.h"

namespace e2e {

using testsupport::ProgramRun;

inline void WriteHostFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ShippedSiteFile() {
  return testsupport::ReadHostFile(std::string(DESKWARD_SOURCE_DIR) + "/resources/site/DWSITE.INI");
}

// A site file with one line of [Site] replaced ("SiteKey=" + ... for example).
inline std::string SiteFileWith(const std::string& key, const std::string& value) {
  std::istringstream in(ShippedSiteFile());
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) == 0) {
      if (value.empty()) continue;  // an empty value drops the key
      line = key + "=" + value;
    }
    out += line + "\n";
  }
  return out;
}

// Runs a program of the build folder to its end; stdout and stderr are kept.
inline ProgramRun RunProgram(const std::string& dir, std::vector<std::string> args,
                             const std::vector<std::pair<std::string, std::string>>& env = {}) {
  static int counter = 0;
  args[0] = testsupport::BinaryDir() + "/" + args[0];
  return testsupport::RunProgramToEnd(args, {dir + "/run" + std::to_string(++counter), env, {}, false});
}

// Reads the station's site file (C:\WINDOWS\DWSITE.INI) and keys the transport library with
// its site key, as the agent does before it talks to the manager.
inline bool UseStationSite(agent::SiteSettings* site, std::string* err) {
  if (!agent::ReadSiteSettings("C:\\WINDOWS\\DWSITE.INI", site, err)) return false;
  CRemote::SetSiteKey(site->siteKey);
  return true;
}

// The lines of `fleetmgr status` output that start with kind ("call", "refusal", ...), split at
// tabs.
inline std::vector<std::vector<std::string>> StatusRecords(const std::string& statusOutput,
                                                           const std::string& kind) {
  std::vector<std::vector<std::string>> records;
  std::istringstream in(statusOutput);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(kind + "\t", 0) != 0) continue;
    std::vector<std::string> fields;
    std::istringstream f(line);
    std::string field;
    while (std::getline(f, field, '\t')) fields.push_back(field);
    records.push_back(fields);
  }
  return records;
}

// The "call" lines ("call", id, at, partner, method, status, arguments, reply).
inline std::vector<std::vector<std::string>> StatusCallLines(const std::string& statusOutput) {
  return StatusRecords(statusOutput, "call");
}

// The recorded calls as "status<TAB>arguments" (texts as status prints them).
inline std::vector<std::string> StatusAndArguments(const std::string& statusOutput) {
  std::vector<std::string> calls;
  for (const auto& fields : StatusCallLines(statusOutput))
    if (fields.size() >= 7) calls.push_back(fields[5] + "\t" + fields[6]);
  return calls;
}

// One `fleetmgr serve` process.
class ManagerProcess {
 public:
  ManagerProcess() = default;
  ManagerProcess(const ManagerProcess&) = delete;
  ManagerProcess& operator=(const ManagerProcess&) = delete;
  ~ManagerProcess() { Stop(); }

  // Starts it and waits (bounded) for its "listening ADDRESS" line. False when it ended instead;
  // *err then holds what it said.
  bool Start(const std::string& logPath, std::vector<std::string> args, std::string* err) {
    args.insert(args.begin(), {testsupport::BinaryDir() + "/fleetmgr", "serve"});
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return false;
    m_pid = ::fork();
    if (m_pid == 0) {
      int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(pipeFds[1], 1);
      ::dup2(log, 2);
      ::close(pipeFds[0]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string line;
    char c = 0;
    pollfd p{pipeFds[0], POLLIN, 0};
    while (::poll(&p, 1, 60000) == 1 && ::read(pipeFds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(pipeFds[0]);
    const std::string prefix = "listening ";
    if (line.rfind(prefix, 0) == 0) {
      m_address = line.substr(prefix.size());
      return true;
    }
    Stop();
    *err = "fleetmgr did not start (exit " + std::to_string(m_exitCode) + "): " + testsupport::ReadHostFile(logPath);
    return false;
  }

  // Asks it to stop, then waits (bounded; killed after that). Returns its exit code.
  int Stop() {
    if (m_pid <= 0) return m_exitCode;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 2000; ++i) {
      pid_t done = ::waitpid(m_pid, &status, WNOHANG);
      if (done == m_pid) {
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        m_pid = -1;
        return m_exitCode;
      }
      if (done < 0) {  // already reaped elsewhere (a test's process reaper)
        m_pid = -1;
        return m_exitCode;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    m_exitCode = 137;
    return m_exitCode;
  }

  const std::string& Address() const { return m_address; }
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_exitCode = -1;
  std::string m_address;
};

// The arguments of call `call` of station `station` in CallStatusFromStations, unique to both.
inline std::string StationStatusArguments(int station, int call) {
  return "Dist, " + std::to_string(call) + ", WS" + std::to_string(station) + ", NODE, FLEET, 0, 0, 0";
}

// Each of `stations` threads connects once to the manager at address and makes `calls`
// "StatusDatabase" calls on that connection, as the agent keeps its link. Gives the first
// failure ("status: reply"), or nothing when every call was answered 0.
inline std::string CallStatusFromStations(const std::string& address, std::uint32_t password, int stations,
                                          int calls) {
  std::mutex firstLock;
  std::string first;
  std::vector<std::thread> threads;
  for (int s = 0; s < stations; ++s) {
    threads.emplace_back([&, s] {
      CRemote c("XPTCP.DLL");
      std::uint16_t status = c.Connect(address.c_str());
      c.SetPassword(password);
      for (int i = 0; i < calls && status == 0; ++i) {
        std::string args = StationStatusArguments(s, i);
        status = c.ExecuteMethod("Vantorix.NAS_Batch", "StatusDatabase", args.c_str(), nullptr, 0, 0);
      }
      if (status != 0) {
        std::lock_guard<std::mutex> l(firstLock);
        if (first.empty()) first = std::to_string(status) + ": " + c.m_reply;
      }
    });
  }
  for (auto& t : threads) t.join();
  return first;
}

class ManagerTest : public testsupport::StationTest {
 protected:
  void Configure(win::StationConfig& cfg) override { cfg.messageBoxFile = "boxes.txt"; }

  void SetUp() override {
    StationTest::SetUp();
    m_dir = testsupport::MakeTempDir("fleetmgr-e2e");
    ASSERT_FALSE(m_dir.empty());
    m_managerRoot = m_dir + "/root";
    m_siteFile = m_dir + "/site/DWSITE.INI";
    WriteHostFile(m_siteFile, ShippedSiteFile());
    WriteText("C:\\WINDOWS\\DWSITE.INI", ShippedSiteFile());
    m_lan = m_dir + "/lan";
    std::filesystem::create_directories(m_lan);
    ::setenv("DESKWARD_LAN_DIR", m_lan.c_str(), 1);
  }
  void TearDown() override {
    m_manager.Stop();
    ::unsetenv("DESKWARD_LAN_DIR");
    if (!HasFailure()) testsupport::RemoveTree(m_dir);
    StationTest::TearDown();
  }

  // Starts `fleetmgr serve` on a free loopback port with this test's root and site file.
  void StartManager(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--root", m_managerRoot, "--site", m_siteFile};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string err;
    ASSERT_TRUE(m_manager.Start(m_dir + "/fleetmgr.log", args, &err)) << err;
  }

  ProgramRun Fleetmgr(std::vector<std::string> args) {
    args.insert(args.begin(), "fleetmgr");
    return RunProgram(m_dir, args);
  }

  // Host path of a file the manager serves as the DOS path dos ("C:\IN\A.TXT").
  std::string ManagerFile(const std::string& dos) const {
    std::string rel = m_managerRoot + "/files/" + dos.substr(0, 1);
    for (size_t i = 2; i < dos.size(); ++i) rel += dos[i] == '\\' ? '/' : dos[i];
    return rel;
  }

  // Queues plain lines (CR LF ended) as a new distribution in the master copy at the manager's DOS
  // path master, with `fleetmgr insert`, as an operator authors one.
  ProgramRun InsertDistribution(const std::string& master, const std::string& id, const std::string& name,
                                const std::string& lines) {
    const std::string linesFile = ManagerFile("C:\\SCRIPTS\\NEW" + id + ".TXT");
    WriteHostFile(linesFile, lines);
    return Fleetmgr({"insert", "--root", m_managerRoot, "--site", m_siteFile, "--script", ManagerFile(master),
                     "--lines", linesFile, "--id", id, "--name", name});
  }

  // The message boxes shown so far in this station, one line each.
  std::vector<std::string> Boxes() const {
    std::vector<std::string> lines;
    std::istringstream in(testsupport::ReadHostFile(m_root + "/boxes.txt"));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
  void ClearBoxes() const { ::unlink((m_root + "/boxes.txt").c_str()); }

  std::string m_dir, m_managerRoot, m_siteFile, m_lan;
  ManagerProcess m_manager;
};

}  // namespace e2e
