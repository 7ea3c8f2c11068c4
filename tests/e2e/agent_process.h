// AgentE2eTest: a ManagerTest whose station has the agent program installed as
// C:\DESKWARD\DESKWD32.EXE, with helpers that install its files, run it as the service or in the
// foreground, raise the manager's events at it on the LAN emulation and read what fleetmgr recorded.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "tests/e2e/agent_installation.h"
#include "tests/e2e/manager_process.h"
#include "tests/support/process_reaper.h"

namespace e2e {

using testsupport::WaitUntil;

inline constexpr char kServiceName[] = "Vantorix Workstation Service";
inline constexpr char kAgent[] = "C:\\DESKWARD\\DESKWD32.EXE";
inline constexpr char kLog[] = "C:\\DESKWARD\\WSAGENT.LOG";
inline constexpr char kQueue[] = "C:\\DESKWARD\\WSAGENT.QUE";
inline constexpr char kPending[] = "C:\\DESKWARD\\WSAGENT.OEX";
inline constexpr char kNoDistribution[] = "WA03026I->No distribution is due.";
// The installation's master copy names no file the manager serves (no drive at the manager), and
// the installation file has no [Commands]: the first run cannot fetch the master, a later one
// finds no commands.
inline constexpr char kNoMaster[] = "WA03008X->Unable to get remote file \\\\FLEETMGR\\SCRIPTS\\WS17.INI\r\n";
inline constexpr char kNoCommands[] = "WA03007X->Unable to read from script file Section Commands not found in .INI file\r\n";
inline constexpr int kWaitMs = 30000;

inline size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class AgentE2eTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    ProgramRun r = RunProgram(m_dir, {"station", "install-program", testsupport::BinaryDir() + "/deskward", kAgent});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  void TearDown() override {
    StopService();
    m_reaper.KillAll();
    ManagerTest::TearDown();
  }

  void Install(const AgentInstallation& installation = {}) {
    for (const auto& [path, bytes] : AgentInstallationFiles(installation)) WriteText(path, bytes);
  }
  void ServeOnLan(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"--transport", "XPNBIOS.DLL"});
    StartManager(extra);
  }

  // The installed service, started through the station's control manager.
  void StartService() {
    ProgramRun r = RunProgram(m_dir, {"station", "service", "start", kServiceName});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  void InstallService() {
    const pid_t pid = testsupport::StartProgram({Host(kAgent), "-i"}, {m_dir + "/install", {}, {}, false});
    ASSERT_EQ(testsupport::ProcessReaper::WaitExit(pid, kWaitMs), 0);
  }
  void StopService() {
    if (ServiceState() == win::SERVICE_RUNNING) RunProgram(m_dir, {"station", "service", "stop", kServiceName});
  }
  win::DWORD ServiceState() {
    win::ServiceHandle manager(win::OpenSCManagerA("", "", win::SC_MANAGER_CONNECT));
    win::ServiceHandle service(win::OpenServiceA(manager.get(), kServiceName, win::SERVICE_QUERY_STATUS));
    win::SERVICE_STATUS status;
    return service && win::QueryServiceStatus(service.get(), &status) ? status.dwCurrentState : 0;
  }

  // The process of the running service: the one that runs the installed copy; -1 when none.
  pid_t ServicePid() {
    const std::string program = Host(kAgent);
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ec;
      if (std::filesystem::read_symlink(entry.path() / "exe", ec) == program) return static_cast<pid_t>(std::stoi(name));
    }
    return -1;
  }

  // The agent in the foreground of a station (-D), for tests that end it themselves.
  pid_t StartForeground(const std::string& root = "") {
    std::vector<std::pair<std::string, std::string>> env;
    if (!root.empty()) env.emplace_back("DESKWARD_STATION", root);
    const std::string agent = root.empty() ? Host(kAgent) : root + "/drives/C/DESKWARD/DESKWD32.EXE";
    return testsupport::StartProgram({agent, "-D"}, {m_dir + "/fg" + std::to_string(++m_runs), env, {}, false});
  }

  // Raises an event at a listener name as the manager does; the reply line of `fleetmgr event`.
  ProgramRun Event(int event, const std::string& to = "_WS17") {
    return Fleetmgr({"event", "--root", m_managerRoot, "--site", m_siteFile, "--transport", "XPNBIOS.DLL", "--to", to,
                     "--event", std::to_string(event)});
  }
  // Waits until the listener answers (the agent has started).
  bool Listening(const std::string& to = "_WS17") {
    return WaitUntil([&] { return Event(41, to).exitCode == 0; }, kWaitMs);
  }
  // Waits until the work started by an event has run as often as count says.
  bool WorkRuns(size_t count) {
    return WaitUntil([&] { return CountOf(ReadText(kLog), kNoDistribution) >= count; }, kWaitMs);
  }
  // Starts the work once more and waits for it: the work before it has ended.
  void WaitForIdleWork() {
    const size_t runs = CountOf(ReadText(kLog), kNoDistribution);
    ASSERT_TRUE(WaitUntil([&] { return Event(38).exitCode == 0 && CountOf(ReadText(kLog), kNoDistribution) > runs; },
                          kWaitMs));
  }

  // The recorded calls of one method: "status<TAB>arguments".
  std::vector<std::string> Calls(const std::string& method) {
    const ProgramRun run = Fleetmgr({"status", "--root", m_managerRoot, "--method", method});
    return StatusAndArguments(run.out);
  }

  std::string SealedLines(const std::string& lines) {
    const std::string in = m_dir + "/plain.txt";
    WriteHostFile(in, lines);
    const ProgramRun run = Fleetmgr({"seal", "--root", m_managerRoot, "--site", m_siteFile, "--in", in, "--out", "-"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
  }

  std::string Key(const char* section, const char* key, const std::string& file) {
    std::string value;
    win::GetPrivateProfileString(section, key, "<none>", &value, 260, file.c_str());
    return value;
  }

  testsupport::ProcessReaper m_reaper;
  int m_runs = 0;
};

}  // namespace e2e
