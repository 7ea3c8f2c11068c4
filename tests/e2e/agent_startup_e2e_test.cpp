// The installed agent in fresh stations with `fleetmgr serve` on the LAN emulation: start-up and
// its failures, the manager's events 1, 38, 41 and 59, WSAGENT.QUE with a busy and an unreachable
// manager, WSAGENT.OEX worked off (also across a SIGKILL), the listener's second name, -B, and a
// locked directory refused to a manager's file request.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "agent/link/site_settings.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "tests/e2e/agent_process.h"
#include "transport/remote.h"

namespace e2e {
namespace {

// Three events reach the running service. Events 38 and 1 each start one run of the work, which
// WorkRuns counts by the "No distribution is due." lines in the log. Event 41 is only answered, so
// the polling in Listening() leaves nothing in the log that is compared whole at the end.
TEST_F(AgentE2eTest, TheServiceStartsListensAndWorksOnTheManagersEvents) {
  Install();
  ServeOnLan();
  InstallService();
  // A registered editor class is pointed at the module beside the agent at every start.
  win::RegKey progId;
  // Only the link from the program name to the class id is written here, so the InprocServer32
  // value read below has to come from the agent's start.
  ASSERT_EQ(win::RegCreateKey(win::HKEY_CLASSES_ROOT, "SystemEditor.NAS_Batch\\CLSID", progId.put()), 0);
  ASSERT_EQ(win::RegSetValueEx(progId.get(), "", win::REG_SZ, "{5D1A0C11-0000-4000-8000-00000000C0DE}"), 0);
  StartService();
  ASSERT_TRUE(Listening());
  EXPECT_EQ(ServiceState(), win::SERVICE_RUNNING);
  EXPECT_EQ(testsupport::RegistryString(win::HKEY_CLASSES_ROOT,
                                        "CLSID\\{5D1A0C11-0000-4000-8000-00000000C0DE}\\InprocServer32", ""),
            "C:\\DESKWARD\\SYSCFG32.DLL");
  EXPECT_EQ(Key("Variables", "ReInstall", "C:\\DESKWARD\\WSAGENT.INI"), "1");
  ProgramRun r = Event(41);
  EXPECT_EQ(r.out, "event 41: status 0: 0\n");
  r = Event(38);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_TRUE(WorkRuns(1));
  r = Event(1);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_TRUE(WorkRuns(2));
  EXPECT_EQ(Key("Variables", "ReInstall", "C:\\DESKWARD\\WSAGENT.INI"), "0");
  // The whole log is compared, so a third run or a stray message fails the test. The first run
  // cannot fetch the master copy, the second finds no [Commands]. The first two constants carry
  // their own CR LF, kNoDistribution does not.
  EXPECT_EQ(ReadText(kLog), kNoMaster + std::string(kNoDistribution) + "\r\n" + kNoCommands + kNoDistribution + "\r\n");
  ProgramRun stop = RunProgram(m_dir, {"station", "service", "stop", kServiceName});
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  EXPECT_EQ(ServiceState(), win::SERVICE_STOPPED);
}

// Each row breaks one part of a complete installation, starts the service and expects it to stop
// by itself with the message in the log. The last case does the same with a settings directory
// that does not exist.
TEST_F(AgentE2eTest, AStartUpFailureIsLoggedAndTheServiceStops) {
  struct Row {
    int n;
    AgentInstallation installation;
    std::string file;  // the settings file to drop, or ""
    std::string log, message;
  };
  AgentInstallation noTransport;
  noTransport.transport = "";
  const Row rows[] = {
      {1, {}, "C:\\DESKWARD\\WSAGENT.INI", "C:\\DESKWARD\\WSAGENT.LOG", "WA04003X->Transport Error:Invalid transport type"},
      {2, noTransport, "", "C:\\DESKWARD\\WSAGENT.LOG", "WA04003X->Transport Error:Invalid transport type"},
      {3, {}, "C:\\DESKWARD\\wssecure.dat", "C:\\DESKWARD\\WSAGENT.LOG", "WA03001X->The security file cannot be found."},
  };
  InstallService();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // Writes the full set again, so a file dropped by the row before is back: row 3 needs the
    // WSAGENT.INI that row 1 removed and row 2 wrote without a transport.
    Install(row.installation);
    // The old log goes as well before the start, since rows 1 and 2 expect the same message and
    // row 2 could otherwise pass on what row 1 left.
    if (!row.file.empty()) ::unlink(Host(row.file).c_str());
    ::unlink(Host(row.log).c_str());
    StartService();
    ASSERT_TRUE(WaitUntil([&] { return ServiceState() == win::SERVICE_STOPPED; }, kWaitMs));
    EXPECT_NE(ReadText(row.log).find(row.message), std::string::npos) << ReadText(row.log);
  }
  // A machine settings file that is not there.
  Install();
  // The transport is valid here, so the start gets past the error of rows 1 and 2 and fails on
  // ComputerDir, a directory this test never creates.
  WriteText("C:\\DESKWARD\\WSAGENT.INI", "[Control]\r\nTransportType=XPNBIOS.DLL\r\nComputerDir=C:\\NOWHERE\r\n");
  ::unlink(Host(kLog).c_str());
  StartService();
  ASSERT_TRUE(WaitUntil([&] { return ServiceState() == win::SERVICE_STOPPED; }, kWaitMs));
  EXPECT_NE(ReadText(kLog).find("WA03051X->A Vantorix Windows Agent is not installed for this computer."), std::string::npos)
      << ReadText(kLog);
}

TEST_F(AgentE2eTest, PasswordChangedSendsTheQueue) {
  Install();
  ServeOnLan();
  InstallService();
  StartService();
  ASSERT_TRUE(Listening());
  ASSERT_EQ(Event(59).exitCode, 0);
  ASSERT_TRUE(WaitUntil([&] { return Calls("ChangedPassword").size() == 1; }, kWaitMs));
  EXPECT_EQ(Calls("ChangedPassword"), std::vector<std::string>{"0\tWS17,_JSMITH"});
  // A separate wait, because the manager records the call before the agent has removed the queue
  // file.
  ASSERT_TRUE(WaitUntil([&] { return !Exists(kQueue); }, kWaitMs));
}

// With "--busy 1" the manager answers the first call with status 2, and the agent keeps the line
// in WSAGENT.QUE.
TEST_F(AgentE2eTest, ABusyManagerKeepsTheQueueUntilTheNextEvent) {
  Install();
  ServeOnLan({"--busy", "1"});
  InstallService();
  StartService();
  ASSERT_TRUE(Listening());
  ASSERT_EQ(Event(59).exitCode, 0);
  ASSERT_TRUE(WaitUntil([&] { return Calls("ChangedPassword").size() == 1; }, kWaitMs));
  // Another complete run by event 38 shows that the first has ended and that event 38 does not
  // send the queue: there is still one call and the line is still in the file.
  WaitForIdleWork();
  EXPECT_EQ(Calls("ChangedPassword"), std::vector<std::string>{"2\tWS17,_JSMITH"});
  EXPECT_EQ(ReadText(kQueue), "Vantorix.NAS_Batch,ChangedPassword,WS17,_JSMITH\n");
  ASSERT_EQ(Event(59).exitCode, 0);
  ASSERT_TRUE(WaitUntil([&] { return !Exists(kQueue); }, kWaitMs));
  // The second event 59 queues a line of its own behind the kept one. That makes three calls: the
  // refused one with status 2, then the kept line and the new one with status 0.
  EXPECT_EQ(Calls("ChangedPassword"),
            (std::vector<std::string>{"2\tWS17,_JSMITH", "0\tWS17,_JSMITH", "0\tWS17,_JSMITH"}));
}

TEST_F(AgentE2eTest, AnUnreachableManagerKeepsTheQueue) {
  AgentInstallation installation;
  installation.manager = "NOMANAGER";  // nothing listens under that name
  Install(installation);
  ServeOnLan();  // only to raise the events
  InstallService();
  StartService();
  ASSERT_TRUE(Listening());
  ASSERT_EQ(Event(59).exitCode, 0);
  ASSERT_TRUE(WorkRuns(1));
  WaitForIdleWork();
  EXPECT_EQ(ReadText(kQueue), "Vantorix.NAS_Batch,ChangedPassword,WS17,_JSMITH\n");
  // The manager that raises the events is running and would have recorded a call, so an empty list
  // means the agent did not turn to it in place of NOMANAGER.
  EXPECT_TRUE(Calls("ChangedPassword").empty());
}

TEST_F(AgentE2eTest, PendingMethodLinesRunAndAreMarked) {
  Install();
  ServeOnLan();
  // The number before the data is its length: "WS17,Colour,blue" has 16 characters. The done line
  // below is the first sealed line with ";" over its first character; substr(1, position of the
  // line end) takes the rest including the line end, so the length stays the same.
  const std::string sealed = SealedLines("OLE_OA1, Vantorix, SetKeyName, 1.00.00, , 16, -WS17,Colour,blue\n"
                                         "OLE_OA1, Vantorix, SetKeyName, 1.00.00, , 16, -WS17,Shape,round\n");
  // A line already done and an unsealed one: neither runs.
  WriteText(kPending, ";" + sealed.substr(1, sealed.find('\n')) + "OLE_OA1, Vantorix, Reset, 1.00.00, , 4, -WS17\n" + sealed);
  InstallService();
  StartService();
  ASSERT_TRUE(Listening());
  ASSERT_EQ(Event(59).exitCode, 0);
  ASSERT_TRUE(WaitUntil([&] { return !Exists(kPending) && Calls("ChangedPassword").size() == 1; }, kWaitMs));
  // Colour appears once although its line is in the file twice, because the copy marked with ";"
  // was skipped.
  EXPECT_EQ(Calls("SetKeyName"), (std::vector<std::string>{"0\tWS17,Colour,blue", "0\tWS17,Shape,round"}));
  EXPECT_TRUE(Calls("Reset").empty());
  EXPECT_NE(ReadText(kLog).find("WA03047X->Unable to execute line in queue file : OLE_OA1, Vantorix, Reset"),
            std::string::npos)
      << ReadText(kLog);
}

// SIGKILL while the lines are worked off: the next run goes on after the last marked line.
TEST_F(AgentE2eTest, AKilledAgentLosesNoPendingLine) {
  // Enough lines that the agent is still working them off when the kill arrives; a run that
  // finishes first fails the test at the snapshot.
  constexpr int kLines = 3000;
  Install();
  ServeOnLan();
  std::string plain;
  for (int i = 0; i < kLines; ++i) {
    const std::string data = "WS17,Line" + std::to_string(i) + ",x";
    // The length field has to follow the data: "WS17,Line0,x" gives 12 and "WS17,Line2999,x" gives
    // 15.
    plain += "OLE_OA1, Vantorix, SetKeyName, 1.00.00, , " + std::to_string(data.size()) + ", -" + data + "\n";
  }
  WriteText(kPending, SealedLines(plain));
  InstallService();
  StartService();
  ASSERT_TRUE(Listening());
  // Taken while the service runs, since the process is found through its /proc entry.
  const pid_t agent = ServicePid();
  ASSERT_GT(agent, 0);
  ASSERT_EQ(Event(59).exitCode, 0);
  // Killed once some lines are marked and before the file is done.
  ASSERT_TRUE(WaitUntil([&] { return CountOf(ReadText(kPending), "\n;") >= 10 || !Exists(kPending); }, kWaitMs));
  ::kill(agent, SIGKILL);
  // The snapshot is read only after the process is gone, so no further line can be marked behind
  // it.
  ASSERT_TRUE(WaitUntil([&] { return ServiceState() == win::SERVICE_STOPPED; }, kWaitMs));
  const std::string snapshot = ReadText(kPending);
  ASSERT_FALSE(snapshot.empty()) << "the run ended before the agent could be killed";
  std::vector<bool> marked;
  std::istringstream lines(snapshot);
  for (std::string line; std::getline(lines, line);) marked.push_back(!line.empty() && line[0] == ';');
  ASSERT_EQ(marked.size(), static_cast<size_t>(kLines));
  const size_t markedCount = static_cast<size_t>(std::count(marked.begin(), marked.end(), true));
  EXPECT_GT(markedCount, 0u);
  EXPECT_LT(markedCount, static_cast<size_t>(kLines));

  StartService();
  ASSERT_TRUE(Listening());
  ASSERT_EQ(Event(59).exitCode, 0);
  ASSERT_TRUE(WaitUntil([&] { return !Exists(kPending); }, 120000));
  std::map<std::string, int> runs;
  for (const std::string& call : Calls("SetKeyName")) ++runs[call];
  int twice = 0;
  for (int i = 0; i < kLines; ++i) {
    const int n = runs["0\tWS17,Line" + std::to_string(i) + ",x"];
    EXPECT_GE(n, 1) << "line " << i << " was lost";
    if (marked[static_cast<size_t>(i)]) {
      EXPECT_EQ(n, 1) << "marked line " << i << " ran again";
    }
    if (n > 1) ++twice;
  }
  EXPECT_LE(twice, 1);  // at most the line that ran when the agent was killed
}

TEST_F(AgentE2eTest, TwoStationsOfOneNameGetTheSecondNameByTheRule) {
  Install();
  ServeOnLan();
  // A second station on the same LAN with the same names.
  const std::string second = m_dir + "/second";
  ProgramRun r = RunProgram(m_dir, {"station", "init", "--computer", "WS17", "--user", "j.smith"},
                            {{"DESKWARD_STATION", second}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = RunProgram(m_dir, {"station", "install-program", testsupport::BinaryDir() + "/deskward", kAgent},
                 {{"DESKWARD_STATION", second}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const auto& [path, bytes] : AgentInstallationFiles({})) {
    // Maps the DOS path into the second station by hand, as Install() serves the fixture's own
    // station. "C:\DESKWARD\WSAGENT.INI" becomes "/drives/C/DESKWARD/WSAGENT.INI" under its root;
    // starting at index 2 skips the colon.
    std::string host = second + "/drives/" + path.substr(0, 1);
    for (size_t i = 2; i < path.size(); ++i) host += path[i] == '\\' ? '/' : path[i];
    WriteHostFile(host, bytes);
  }
  const pid_t first = StartForeground();
  // The first agent must hold _WS17 before the second starts, or it would be open which of them
  // gets WS170.
  ASSERT_TRUE(Listening("_WS17"));
  const pid_t other = StartForeground(second);
  ASSERT_TRUE(Listening("WS170"));
  EXPECT_EQ(Event(38, "WS170").exitCode, 0);
  ASSERT_TRUE(WaitUntil([&] { return CountOf(testsupport::ReadHostFile(second + "/drives/C/DESKWARD/WSAGENT.LOG"), kNoDistribution) == 1; },
                        kWaitMs));
  // Event 38 went to WS170 only, so the first station's log shows no run.
  EXPECT_EQ(CountOf(ReadText(kLog), kNoDistribution), 0u);
  for (pid_t pid : {first, other}) {
    ::kill(pid, SIGTERM);
    EXPECT_EQ(testsupport::ProcessReaper::WaitExit(pid, kWaitMs), 0);
  }
}

// No service, listener or event is involved: the process ends by itself, and its log holds one run
// that could not fetch the master copy.
TEST_F(AgentE2eTest, BatchRunDoesTheWorkOnceAndReturns) {
  Install();
  const pid_t pid = testsupport::StartProgram({Host(kAgent), "-B"}, {m_dir + "/batch", {}, {}, false});
  EXPECT_EQ(testsupport::ProcessReaper::WaitExit(pid, kWaitMs), 0);
  EXPECT_EQ(ReadText(kLog), kNoMaster + std::string(kNoDistribution) + "\r\n");
}

TEST_F(AgentE2eTest, ALockedDirectoryIsRefusedToTheManager) {
  AgentInstallation installation;
  // The directory is listed in lower case and requested below in upper case, so the refusal also
  // shows that case does not matter.
  installation.security = "c:\\private\n;rchconfirm\n";
  Install(installation);
  WriteText("C:\\PRIVATE\\SECRET.TXT", "secret");
  WriteText("C:\\PUBLIC\\FREE.TXT", "free");
  WriteText("C:\\GOT\\keep", "");
  const pid_t agent = StartForeground();
  ASSERT_TRUE(Listening());
  // The manager's own file request, over the station's listener.
  agent::SiteSettings site;
  std::string err;
  ASSERT_TRUE(agent::ReadSiteSettings("C:\\WINDOWS\\DWSITE.INI", &site, &err)) << err;
  // The key is set on the class and not on one connection, so it outlasts the manager object and
  // is set again at the end of the test.
  CRemote::SetSiteKey(site.siteKey);
  std::unique_ptr<CRemote> manager(new CRemote("XPNBIOS.DLL"));
  ASSERT_EQ(manager->Connect("_WS17"), 0) << manager->m_reply;
  manager->SetPassword(site.linkPassword);
  // The permitted file comes first: it proves that the connection and password work, so the
  // refusal that follows is due to the directory.
  EXPECT_EQ(manager->GetFile("C:\\PUBLIC\\FREE.TXT", "C:\\GOT\\FREE.TXT", nullptr, 0, 0), 0) << manager->m_reply;
  EXPECT_EQ(ReadText("C:\\GOT\\FREE.TXT"), "free");
  EXPECT_EQ(manager->GetFile("C:\\PRIVATE\\SECRET.TXT", "C:\\GOT\\SECRET.TXT", nullptr, 0, 0),
            transport::StatusSecurityViolation);
  EXPECT_FALSE(Exists("C:\\GOT\\SECRET.TXT"));
  manager.reset();
  CRemote::SetSiteKey("");
  ::kill(agent, SIGTERM);
  EXPECT_EQ(testsupport::ProcessReaper::WaitExit(agent, kWaitMs), 0);
}

}  // namespace
}  // namespace e2e
