// MeterStationTest: an AgentE2eTest for the user's side (NT unless IsNt says otherwise): `apptally` installed as
// C:\APPTALLY\APPTALLY.EXE, `fleetmgr serve` on the LAN emulation, the simulated restart able to
// find the station tool, and helpers that write one sealed distribution into the agent's file, set
// the meter's answer, start the agent and read what the meter and the restart wrote.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/agent_process.h"

namespace e2e {

inline constexpr char kMeter[] = "C:\\APPTALLY\\APPTALLY.EXE";
inline constexpr char kAgentScript[] = "C:\\DESKWARD\\WSAGENT.INI";
inline constexpr char kUserScript[] = "C:\\DESKWARD\\WSAGENT.USR";
// A restart stops and starts the agent: longer than the other waits.
inline constexpr int kRestartWaitMs = 60000;

class MeterStationTest : public AgentE2eTest {
 protected:
  void SetUp() override {
    ::setenv("DESKWARD_STATION_TOOL", (testsupport::BinaryDir() + "/station").c_str(), 1);
    AgentE2eTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(InstallProgram("apptally", kMeter));
    ServeOnLan(ManagerOptions());
  }
  void TearDown() override {
    AgentE2eTest::TearDown();
    ::unsetenv("DESKWARD_STATION_TOOL");
  }

  virtual bool IsNt() const { return true; }
  // Options of `fleetmgr serve` beyond the LAN emulation's.
  virtual std::vector<std::string> ManagerOptions() const { return {}; }

  void InstallProgram(const std::string& program, const std::string& dosPath) {
    ProgramRun r = RunProgram(m_dir, {"station", "install-program", testsupport::BinaryDir() + "/" + program, dosPath});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  // The agent's settings file with one distribution D42 of these plain lines above COPYMARK,
  // sealed as the manager seals them; no master copy at the manager.
  void WriteAgentWithDistribution(const std::string& lines) {
    for (auto [path, bytes] : AgentInstallationFiles(AgentInstallation{})) {
      if (path == std::string(kAgentScript)) {
        if (const size_t key = bytes.find("RemoteSource="); key != std::string::npos) {
          const size_t end = bytes.find("\r\n", key);
          bytes.erase(key, end == std::string::npos ? std::string::npos : end + 2 - key);
        }
        bytes += "[Commands]\r\n" +
                 SealedLines("START_DISTRIBUTION, D42, Computer, C:\\DESKWARD\\WSAGENT.INI, Workstation, Office, "
                             "202001010000, Undo, Regular, 0\r\n" + lines + "COPYMARK\r\n");
      }
      WriteText(path, bytes);
    }
  }
  // [AppTally] of station.ini, read by apptally at every request.
  void SetMeterAnswer(const std::string& answer) {
    std::string ini = testsupport::ReadHostFile(m_root + "/station.ini");
    if (const size_t at = ini.find("\n[AppTally]"); at != std::string::npos) ini.erase(at + 1);
    ini += "\n[AppTally]\nPromptAnswer=" + answer + "\nAgentDirectory=C:\\DESKWARD\\\n";
    WriteHostFile(m_root + "/station.ini", ini);
  }
  // Waits until the started meter serves its pipe (NT) or has made its window (95 family).
  bool MeterServes() {
    return WaitUntil([&] { return MeterLog().find(IsNt() ? "serving " : "window ") != std::string::npos; }, kWaitMs);
  }
  // The agent as the NT service or, on the 95 family, the RunServices process a boot starts,
  // answering the manager.
  void StartAgent() {
    InstallService();
    ProgramRun r = IsNt() ? RunProgram(m_dir, {"station", "service", "start", kServiceName})
                          : RunProgram(m_dir, {"station", "boot"});
    // A boot also reports replacements it could not make; the agent must have started.
    ASSERT_TRUE(r.exitCode == 0 || r.out.find("boot: started") != std::string::npos) << r.out << r.err;
    ASSERT_TRUE(Listening());
  }
  // What the restart says when it has ended the agent.
  std::string AgentEndedByRestart() const {
    return IsNt() ? "restart: stopped service " + std::string(kServiceName) : "restart: ended service process";
  }

  std::string MeterLog() const { return testsupport::ReadHostFile(m_root + "/apptally.log"); }
  std::string RestartOutput() const { return testsupport::ReadHostFile(m_root + "/scm/restart.out"); }
  bool RestartDone() {
    return WaitUntil([&] { return RestartOutput().find("restart: done") != std::string::npos; }, kRestartWaitMs);
  }
  bool Logged(const std::string& text) {
    return WaitUntil([&] { return ReadText(kLog).find(text) != std::string::npos; }, kWaitMs);
  }
  // The status report of D42 with this outcome (0 succeeded, 1 failed): recorded by the manager,
  // or queued for it in WSAGENT.QUE.
  bool Reported(int outcome) {
    const std::string arguments = "Office, D42, WS17, WS17, , " + std::to_string(outcome) + ", 0, 0";
    return WaitUntil([&] {
      const std::vector<std::string> reports = Calls("StatusDatabase");
      return std::find(reports.begin(), reports.end(), "0\t" + arguments) != reports.end() ||
             ReadText(kQueue).find("Vantorix.NAS_Batch, StatusDatabase, " + arguments + "\n") != std::string::npos;
    }, kWaitMs);
  }

  // Whether a live line (not commented out) of [Commands] of the file holds text.
  bool LiveLineHas(const std::string& dosPath, const std::string& text) {
    std::istringstream in(ReadText(dosPath));
    bool inCommands = false;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] == '[') inCommands = line == "[Commands]";
      else if (inCommands && !line.empty() && line[0] != ';' && line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

}  // namespace e2e
