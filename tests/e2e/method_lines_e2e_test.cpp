// Method lines doing file work between a station and `fleetmgr serve` as a real process: archives
// and versioned installs fetched through the link, the running agent's WSAGENT.OEX and a
// distribution (copies, versioned installs of real PE DLLs, a zip and a CAB, a warning, a bad
// length, a locked directory, a running program replaced at the next start), a busy manager whose
// waits event 59 ends, and the service install asked of the manager.
#include <gmock/gmock.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "agent/link/path_operations.h"
#include "platform/filesys.h"
#include "platform/path.h"
#include "platform/sysinfo.h"
#include "tests/e2e/agent_process.h"
#include "tests/e2e/station_link.h"
#include "tests/platform/archive_inputs.h"
#include "transport/remote.h"
#include "transport/sha256.h"

namespace e2e {
namespace {

// SHA-256 of a host file in hexadecimal ("" when it cannot be read).
std::string Sha256OfHostFile(const std::string& host) {
  if (!std::filesystem::exists(host)) return "";
  const std::string bytes = testsupport::ReadHostFile(host);
  transport::Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  const auto digest = hash.Finish();
  return digest ? transport::DigestHex(*digest) : "";
}

// A FileService method line with the length field its data needs.
std::string FileLine(const std::string& method, const std::string& data) {
  return "OLE_OA1, FileService, " + method + ", 1.00.00, , " + std::to_string(data.size()) + ", -" + data + "\n";
}

std::string PeFixture(const std::string& name) {
  return testsupport::ReadHostFile(std::string(DESKWARD_SOURCE_DIR) + "/tests/fixtures/pe/" + name);
}

// The path operations of this process over the agent's link code, against fleetmgr serve.
class RemoteFetchE2e : public StationLinkTest {
 protected:
  void SetUp() override {
    StationLinkTest::SetUp();
    // The archive library the transport loads to expand a fetched archive.
    ::setenv("DESKWARD_MODULE_PATH", (testsupport::BinaryDir() + "/bin").c_str(), 1);
    Start();
  }
  void TearDown() override {
    ::unsetenv("DESKWARD_MODULE_PATH");
    StationLinkTest::TearDown();
  }
};

TEST_F(RemoteFetchE2e, ArchivesAndVersionedInstallsComeFromTheManager) {
  std::filesystem::create_directories(ManagerFile("C:\\DIST"));
  ASSERT_TRUE(archivetest::WriteArchive(ManagerFile("C:\\DIST\\APP.ZIP"), ARCHIVE_FORMAT_ZIP,
                                        {{"BIN/TOOL.EXE", "tool"}, {"README.TXT", "read me"}}));
  ASSERT_TRUE(archivetest::WriteBytes(ManagerFile("C:\\DIST\\APP.CAB"), archivetest::MakeCabinet({{"CAB.TXT", "cab"}})));
  WriteHostFile(ManagerFile("C:\\DIST\\NEW\\SAMPLE.DLL"), PeFixture("new/SAMPLE.DLL"));
  WriteHostFile(ManagerFile("C:\\DIST\\OLD\\SAMPLE.DLL"), PeFixture("old/SAMPLE.DLL"));
  auto call = Call();

  ASSERT_EQ(agent::ExpandArchivePath(call, "\\\\MGR\\\\C:\\DIST\\APP.ZIP", "C:\\APP", 0), agent::PathOk)
      << m_errors.text;
  ASSERT_EQ(agent::ExpandArchivePath(call, "\\\\MGR\\\\C:\\DIST\\APP.CAB", "C:\\APP", 0), agent::PathOk)
      << m_errors.text;
  EXPECT_EQ(ReadText("C:\\APP\\BIN\\TOOL.EXE"), "tool");
  EXPECT_EQ(ReadText("C:\\APP\\README.TXT"), "read me");
  EXPECT_EQ(ReadText("C:\\APP\\CAB.TXT"), "cab");

  ASSERT_EQ(agent::InstallVersionPath(call, "\\\\MGR\\\\C:\\DIST\\NEW\\SAMPLE.DLL", "C:\\APP\\SAMPLE.DLL", 0),
            agent::PathOk)
      << m_errors.text;
  ASSERT_EQ(agent::InstallVersionPath(call, "\\\\MGR\\\\C:\\DIST\\OLD\\SAMPLE.DLL", "C:\\APP\\SAMPLE.DLL", 0),
            agent::PathOk)
      << m_errors.text;
  EXPECT_EQ(Sha256OfHostFile(Host("C:\\APP\\SAMPLE.DLL")),
            Sha256OfHostFile(ManagerFile("C:\\DIST\\NEW\\SAMPLE.DLL")));
  EXPECT_TRUE(m_local.calls.empty());  // all of it went over the link

  // A file the manager does not hold: its refusal is the error text.
  EXPECT_EQ(agent::ExpandArchivePath(call, "\\\\MGR\\\\C:\\DIST\\NONE.ZIP", "C:\\APP", 0), agent::PathFailed);
  EXPECT_EQ(m_errors.code, -120);  // a manager-side failure
  EXPECT_THAT(m_errors.text, ::testing::HasSubstr("NONE.ZIP"));
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The installed agent in the foreground with fleetmgr serving on the LAN emulation; the master
// copy of its script lies at the manager as C:\SCRIPTS\WS17.INI.
class MethodLinesAgentE2e : public AgentE2eTest {
 protected:
  void TearDown() override {
    if (m_tool > 0) {
      ::kill(m_tool, SIGTERM);
      testsupport::ProcessReaper::WaitExit(m_tool, kWaitMs);
    }
    if (m_agent > 0) {
      ::kill(m_agent, SIGTERM);
      testsupport::ProcessReaper::WaitExit(m_agent, kWaitMs);
    }
    AgentE2eTest::TearDown();
  }
  // The default installation with LogLevel level (2 also writes the debug lines, such as 2025);
  // with masterAtManager its RemoteSource names C:\SCRIPTS\WS17.INI at the manager, which holds
  // the same file as the master copy; both have an empty [Commands] section.
  void InstallAgent(bool masterAtManager, int level = 1) {
    for (auto [path, bytes] : AgentInstallationFiles({})) {
      Replace(&bytes, "LogLevel=1", "LogLevel=" + std::to_string(level));
      if (masterAtManager)
        Replace(&bytes, "RemoteSource=\\\\FLEETMGR\\SCRIPTS\\WS17.INI",
                "RemoteSource=\\\\FLEETMGR\\\\C:\\SCRIPTS\\WS17.INI");
      if (masterAtManager && path == "C:\\DESKWARD\\WSAGENT.INI") {
        bytes += "[Commands]\r\n";
        WriteHostFile(ManagerFile("C:\\SCRIPTS\\WS17.INI"), bytes);
      }
      WriteText(path, bytes);
    }
  }
  static void Replace(std::string* text, const std::string& what, const std::string& with) {
    const std::size_t at = text->find(what);
    if (at != std::string::npos) text->replace(at, what.size(), with);
  }
  void StartAgent() {
    // The archive library lies beside the agent, where it loads it from.
    WriteText("C:\\DESKWARD\\PAKLIB32.DLL", testsupport::ReadHostFile(testsupport::BinaryDir() + "/bin/PAKLIB32.DLL"));
    m_agent = StartForeground();
    ASSERT_GT(m_agent, 0);
    ASSERT_TRUE(Listening());
  }
  // Raises event 59, then again after each quarter of a second, until done() holds (at most a
  // minute); the number raised.
  int RaiseEvent59Until(const std::function<bool()>& done) {
    int raised = 0;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         !done() && std::chrono::steady_clock::now() < end;) {
      EXPECT_EQ(Event(59).exitCode, 0);
      ++raised;
      WaitUntil(done, 250);
    }
    return raised;
  }
  // Runs the sealed lines as WSAGENT.OEX (event 59) and waits until the file is worked off.
  void RunPendingLines(const std::string& lines) {
    WriteText(kPending, SealedLines(lines));
    ASSERT_EQ(Event(59).exitCode, 0);
    ASSERT_TRUE(WaitUntil([&] { return !Exists(kPending); }, kWaitMs)) << ReadText(kLog);
  }

  pid_t m_agent = -1;
  pid_t m_tool = -1;  // a program of the station that runs while a test replaces it
};

TEST_F(MethodLinesAgentE2e, PendingLinesFetchInstallExpandAndDeleteFromTheManager) {
  InstallAgent(false, 2);
  ServeOnLan();
  std::string app(300 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < app.size(); ++i) app[i] = static_cast<char>(i * 131 + i / 7);
  WriteHostFile(ManagerFile("C:\\DIST\\APP.EXE"), app);
  WriteHostFile(ManagerFile("C:\\DIST\\NEW\\SAMPLE.DLL"), PeFixture("new/SAMPLE.DLL"));
  WriteHostFile(ManagerFile("C:\\DIST\\OLD\\SAMPLE.DLL"), PeFixture("old/SAMPLE.DLL"));
  ASSERT_TRUE(archivetest::WriteArchive(ManagerFile("C:\\DIST\\APP.ZIP"), ARCHIVE_FORMAT_ZIP,
                                        {{"BIN/TOOL.EXE", "tool"}, {"README.TXT", "read me"}}));
  ASSERT_TRUE(archivetest::WriteBytes(ManagerFile("C:\\DIST\\APP.CAB"), archivetest::MakeCabinet({{"CAB.TXT", "cab"}})));
  StartAgent();
  const std::string from = "\\\\FLEETMGR\\\\C:\\DIST\\";
  RunPendingLines(FileLine("MakeDirectory", "C:\\APP") + FileLine("CopyFile", from + "APP.EXE,C:\\APP\\APP.EXE") +
                  FileLine("VersionInstall", from + "NEW\\SAMPLE.DLL,C:\\APP\\SAMPLE.DLL") +
                  FileLine("VersionInstall", from + "OLD\\SAMPLE.DLL,C:\\APP\\SAMPLE.DLL") +
                  FileLine("ExpandArchive", from + "APP.ZIP,C:\\APP\\ZIP") +
                  FileLine("ExpandArchive", from + "APP.CAB,C:\\APP\\CAB") +
                  FileLine("DeleteFile", "C:\\APP\\MISSING.TXT,Warning") +
                  FileLine("CopyFile", from + "APP.EXE,C:\\PRIVATE\\APP.EXE") +
                  "OLE_OA1, FileService, CopyFile, 1.00.00, , 3, -" + from + "APP.EXE,C:\\APP\\BAD.EXE\n");
  const std::string log = ReadText(kLog);
  // Each file on disk as the manager holds it (the older DLL left the newer in place).
  EXPECT_EQ(Sha256OfHostFile(Host("C:\\APP\\APP.EXE")), Sha256OfHostFile(ManagerFile("C:\\DIST\\APP.EXE")));
  EXPECT_EQ(Sha256OfHostFile(Host("C:\\APP\\SAMPLE.DLL")), Sha256OfHostFile(ManagerFile("C:\\DIST\\NEW\\SAMPLE.DLL")));
  EXPECT_EQ(ReadText("C:\\APP\\ZIP\\BIN\\TOOL.EXE"), "tool");
  EXPECT_EQ(ReadText("C:\\APP\\ZIP\\README.TXT"), "read me");
  EXPECT_EQ(ReadText("C:\\APP\\CAB\\CAB.TXT"), "cab");
  EXPECT_FALSE(Exists("C:\\PRIVATE\\APP.EXE"));
  EXPECT_FALSE(Exists("C:\\APP\\BAD.EXE"));
  // In the log: no failure but the three meant, each with its message.
  using ::testing::HasSubstr;
  EXPECT_EQ(CountOf(log, "WA02024X->Method Failed: "), 1u) << log;
  EXPECT_THAT(log, HasSubstr("WA02023W->Method returned a warning: FileService, DeleteFile, Data-C:\\APP\\MISSING.TXT,Warning"));
  EXPECT_THAT(log, HasSubstr("WA02026W->Unable to locate requested file C:\\APP\\MISSING.TXT"));
  EXPECT_THAT(log, HasSubstr("WA02024X->Method Failed: FileService, CopyFile, Data-" + from + "APP.EXE,C:\\PRIVATE\\APP.EXE"));
  EXPECT_THAT(log, HasSubstr("WA02026X->Copy failed. Security violation, Command:"));  // detail 57348
  EXPECT_THAT(log, HasSubstr("WA03016X->The length specified does not match the length of the method data., "
                             "Command:OLE_OA1, FileService, CopyFile, 1.00.00, , 3, -"));
  // What was replaced or made can be undone: the undo file names each destination.
  const std::string undo = ReadText("C:\\DESKWARD\\WSAGENT.UND");
  for (const char* path : {"C:\\APP\\APP.EXE", "C:\\APP\\SAMPLE.DLL", "C:\\APP\\ZIP\\README.TXT", "C:\\APP\\CAB\\CAB.TXT"})
    EXPECT_THAT(undo, HasSubstr(path)) << undo;
}

TEST_F(MethodLinesAgentE2e, AProgramThatRunsIsReplacedAtTheNextRestart) {
  Install();
  ServeOnLan();
  const std::string newTool = testsupport::ReadHostFile("/bin/true");
  WriteHostFile(ManagerFile("C:\\DIST\\TOOL.EXE"), newTool);
  WriteText("C:\\APP\\TOOL.EXE", testsupport::ReadHostFile("/bin/sleep"));
  ASSERT_EQ(::chmod(Host("C:\\APP\\TOOL.EXE").c_str(), 0755), 0);
  const std::string oldSha = Sha256OfHostFile(Host("C:\\APP\\TOOL.EXE"));
  m_tool = testsupport::StartProgram({Host("C:\\APP\\TOOL.EXE"), "600"}, {m_dir + "/tool", {}, {}, false});
  ASSERT_GT(m_tool, 0);
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::read_symlink("/proc/" + std::to_string(m_tool) + "/exe") ==
                                     std::filesystem::path(Host("C:\\APP\\TOOL.EXE")); }, kWaitMs));
  StartAgent();
  RunPendingLines(FileLine("MakeDirectory", "C:\\DIST") +
                  FileLine("CopyFile", "\\\\FLEETMGR\\\\C:\\DIST\\TOOL.EXE,C:\\DIST\\TOOL.EXE") +
                  FileLine("CopyFile", "C:\\DIST\\TOOL.EXE,C:\\APP\\TOOL.EXE"));
  const std::string newSha = Sha256OfHostFile(ManagerFile("C:\\DIST\\TOOL.EXE"));
  EXPECT_EQ(ReadText(kLog).find("WA02024"), std::string::npos) << ReadText(kLog);
  // The running program stays; its replacement waits under the "~" name, announced as 133 and
  // registered for the next start, and the old program is saved for undo.
  EXPECT_EQ(Sha256OfHostFile(Host("C:\\APP\\TOOL.EXE")), oldSha);
  EXPECT_EQ(Sha256OfHostFile(Host("C:\\APP\\TOOL.EX~")), newSha);
  const std::vector<win::PendingMove> pending = win::ListPendingMoves();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_TRUE(win::EqualNoCase(pending[0].from, "C:\\APP\\TOOL.EX~")) << pending[0].from;
  EXPECT_TRUE(win::EqualNoCase(pending[0].to, "C:\\APP\\TOOL.EXE")) << pending[0].to;
  EXPECT_THAT(ReadText("C:\\DESKWARD\\WSAGENT.UND"), ::testing::HasSubstr("RESTORE, \\\\WS17\\\\C:\\APP\\TOOL.EXE, "));
  // The next start, once the program has ended, puts the new one in place.
  ::kill(m_tool, SIGTERM);
  testsupport::ProcessReaper::WaitExit(m_tool, kWaitMs);
  m_tool = -1;
  const std::vector<win::PendingMove> done = win::CarryOutPendingMoves();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].done) << done[0].error;
  EXPECT_EQ(Sha256OfHostFile(Host("C:\\APP\\TOOL.EXE")), newSha);
  EXPECT_FALSE(Exists("C:\\APP\\TOOL.EX~"));
}

TEST_F(MethodLinesAgentE2e, ADistributionsLinesReportEachSuccess) {
  InstallAgent(true, 2);
  ServeOnLan();
  WriteHostFile(ManagerFile("C:\\DIST\\APP.EXE"), "application");
  WriteHostFile(ManagerFile("C:\\DIST\\NEW\\SAMPLE.DLL"), PeFixture("new/SAMPLE.DLL"));
  const std::string from = "\\\\FLEETMGR\\\\C:\\DIST\\";
  const std::string copy = FileLine("CopyFile", from + "APP.EXE,C:\\APP\\APP.EXE");
  const std::string install = FileLine("VersionInstall", from + "NEW\\SAMPLE.DLL,C:\\APP\\SAMPLE.DLL");
  WriteHostFile(ManagerFile("C:\\SCRIPTS\\LINES.TXT"), FileLine("MakeDirectory", "C:\\APP") + copy + install);
  const ProgramRun insert = Fleetmgr({"insert", "--root", m_managerRoot, "--site", m_siteFile, "--script",
                                      ManagerFile("C:\\SCRIPTS\\WS17.INI"), "--lines", ManagerFile("C:\\SCRIPTS\\LINES.TXT"),
                                      "--id", "17", "--name", "Files", "--time", "202001010000"});
  ASSERT_EQ(insert.exitCode, 0) << insert.err;
  StartAgent();
  ASSERT_EQ(Event(38).exitCode, 0);
  ASSERT_TRUE(WaitUntil([&] { return !Calls("StatusDatabase").empty(); }, kWaitMs)) << ReadText(kLog);
  const std::string log = ReadText(kLog);
  EXPECT_EQ(Sha256OfHostFile(Host("C:\\APP\\APP.EXE")), Sha256OfHostFile(ManagerFile("C:\\DIST\\APP.EXE")));
  EXPECT_EQ(Sha256OfHostFile(Host("C:\\APP\\SAMPLE.DLL")), Sha256OfHostFile(ManagerFile("C:\\DIST\\NEW\\SAMPLE.DLL")));
  // Lines of a distribution report each success (2025, a debug line).
  EXPECT_THAT(log, ::testing::HasSubstr("WA02025D->Method succeeded: FileService, CopyFile, Data-" + from +
                                        "APP.EXE,C:\\APP\\APP.EXE, Command:"));
  EXPECT_THAT(log, ::testing::HasSubstr("WA02025D->Method succeeded: FileService, VersionInstall, Data-" + from +
                                        "NEW\\SAMPLE.DLL,C:\\APP\\SAMPLE.DLL, Command:"));
  EXPECT_EQ(log.find("WA02024"), std::string::npos) << log;
  EXPECT_EQ(Calls("StatusDatabase").size(), 1u);
}

TEST_F(MethodLinesAgentE2e, ABadLengthFieldIsRefusedBeforeAnythingHappens) {
  Install();
  ServeOnLan();
  WriteHostFile(ManagerFile("C:\\DIST\\APP.EXE"), "app");
  StartAgent();
  RunPendingLines("OLE_OA1, FileService, CopyFile, 1.00.00, , 99, -\\\\FLEETMGR\\\\C:\\DIST\\APP.EXE,C:\\APP\\APP.EXE\n");
  EXPECT_FALSE(Exists("C:\\APP\\APP.EXE"));
  EXPECT_THAT(ReadText(kLog),
              ::testing::HasSubstr("WA03016X->The length specified does not match the length of the method data."));
}

TEST_F(MethodLinesAgentE2e, ABusyManagerIsRetriedAndEvent59EndsEachWait) {
  InstallAgent(true);
  // The first two connections get the busy banner: the run's fetch of its master copy waits
  // twice (180 and 360 seconds) unless the manager's event ends the waits.
  ServeOnLan({"--busy-connections", "2"});
  StartAgent();
  const auto start = std::chrono::steady_clock::now();
  const int raised = RaiseEvent59Until([&] { return ReadText(kLog).find(kNoDistribution) != std::string::npos; });
  ASSERT_NE(ReadText(kLog).find(kNoDistribution), std::string::npos) << ReadText(kLog);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(170));
  // One event started the work, and each of the two waits needed one to end.
  EXPECT_GE(raised, 3);
  EXPECT_EQ(ReadText(kLog).find("WA03008"), std::string::npos) << ReadText(kLog);  // the master copy came
  // Both busy answers went to the agent: the manager serves the next connection at once.
  agent::SiteSettings site;
  std::string err;
  ASSERT_TRUE(UseStationSite(&site, &err)) << err;
  CRemote probe("XPNBIOS.DLL");
  EXPECT_EQ(probe.Connect("FLEETMGR"), 0) << probe.m_reply;
  CRemote::SetSiteKey("");
}

// A station whose user may not install services (only "Administrator" may).
class OrdinaryUserAgentE2e : public AgentE2eTest {
 protected:
  void Configure(win::StationConfig& cfg) override {
    AgentE2eTest::Configure(cfg);
    cfg.administrators = std::vector<std::string>{"Administrator"};
  }
};

TEST_F(OrdinaryUserAgentE2e, InstallWithoutTheRightIsAskedOfTheManager) {
  StartManager();
  AgentInstallation installation;
  installation.transport = "XPTCP.DLL";
  installation.manager = m_manager.Address();
  Install(installation);
  const std::string output = m_dir + "/install";
  const ProgramRun r = testsupport::CollectRun(
      testsupport::ProcessReaper::WaitExit(testsupport::StartProgram({Host(kAgent), "-i"}, {output, {}, {}, false}), kWaitMs),
      output);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Vantorix Workstation Service installed\n");
  std::string computer;
  ASSERT_TRUE(win::GetComputerName(&computer));
  EXPECT_EQ(Calls("InstallServiceAgent"),
            std::vector<std::string>{"0\t" + computer + ",C:\\\\DESKWARD\\\\DESKWD32.EXE"})
      << r.out << r.err;
  EXPECT_EQ(ReadText(kLog).find("WA04068"), std::string::npos) << ReadText(kLog);
  // The manager installs it; this user could not.
  EXPECT_EQ(ServiceState(), 0u);
}

}  // namespace
}  // namespace e2e
