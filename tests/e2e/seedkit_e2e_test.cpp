// The seedkit program as a whole process in a fresh station, on both families: the peers are
// installed as the programs it starts and record what ran (peers/setup/record/peer_record.h).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>

#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/service.h"
#include "tests/support/family_test.h"
#include "tests/support/host_files.h"
#include "tests/support/process_reaper.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using Records = std::vector<std::string>;

constexpr int kBoundMs = 60000;
const char* const kManager = "Vantorix Manager Service";
const char* const kWorkstation = "Vantorix Workstation Service";

std::string Record(const std::string& program, const std::string& event, const std::string& text) {
  return program + "\t" + event + "\t" + text;
}

class SeedkitE2eTest : public testsupport::FamilyTest {
 protected:
  void Configure(win::StationConfig& cfg) override {
    testsupport::FamilyTest::Configure(cfg);
    cfg.drives['A'] = win::StationDrive{'A', win::DriveType::Removable, cfg.root + "/drives/A", "DISK1"};
    cfg.messageBoxFile = cfg.root + "/boxes.txt";
  }

  void TearDown() override {
    // Services and a hook that are still resident end with the test.
    m_reaper.KillAll();
    testsupport::FamilyTest::TearDown();
  }

  // Copies a built program (seedkit, setup, kbhook32) into the station under a DOS path.
  void Install(const std::string& dosPath, const std::string& program) {
    fs::path host = Host(dosPath);
    fs::create_directories(host.parent_path());
    fs::copy_file(testsupport::BinaryDir() + "/" + program, host, fs::copy_options::overwrite_existing);
  }

  // The usual installation directory: the launcher with the agent, hook and meter beside it.
  void InstallKit(const std::string& dir) {
    Install(dir + "SEEDKIT.EXE", "seedkit");
    Install(dir + "DESKWD32.EXE", "setup");
    Install(dir + "KBHOOK32.EXE", "kbhook32");
    Install(dir + "APPTALLY.EXE", "setup");
  }

  // A service whose program is the recording stand-in, started and running.
  void InstallRunningService(const std::string& name, const std::string& program) {
    Install(program, "setup");
    win::ServiceHandle manager(win::OpenSCManagerA("", "", win::SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(manager) << win::GetLastError();
    win::ServiceHandle service(win::CreateServiceA(manager.get(), name, name, win::SERVICE_ALL_ACCESS,
                                                   win::SERVICE_WIN32_OWN_PROCESS, win::SERVICE_DEMAND_START,
                                                   win::SERVICE_ERROR_NORMAL, program, "", nullptr, "", "", ""));
    ASSERT_TRUE(service) << win::GetLastError();
    EXPECT_TRUE(win::StartServiceA(service.get(), {})) << win::GetLastError();
    ASSERT_TRUE(WaitForState(name, win::SERVICE_RUNNING)) << name;
  }

  win::DWORD ServiceState(const std::string& name) {
    win::ServiceHandle manager(win::OpenSCManagerA("", "", win::SC_MANAGER_CONNECT));
    if (!manager) return 0;
    win::ServiceHandle service(win::OpenServiceA(manager.get(), name, win::SERVICE_QUERY_STATUS));
    win::SERVICE_STATUS status;
    return service && win::QueryServiceStatus(service.get(), &status) ? status.dwCurrentState : 0;
  }

  bool WaitForState(const std::string& name, win::DWORD state) {
    return testsupport::WaitUntil([&] { return ServiceState(name) == state; }, kBoundMs);
  }

  // Loads the hook (KBHOOK32.EXE without -U) and waits until it is resident.
  void LoadHook(const std::string& dosPath) {
    ASSERT_GE(win::WinExec(dosPath, win::SW_SHOWNORMAL), 32u);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ResidentHook() != 0; }, kBoundMs)) << "the hook did not load";
  }

  pid_t ResidentHook() const {
    std::ifstream in(m_root + "/kbhook32.hook");
    long pid = 0;
    return in >> pid ? static_cast<pid_t>(pid) : 0;
  }

  // Runs the launcher from its DOS path with host arguments (the station's command line joins
  // them with one blank) and waits until it and every program it started have ended. Returns its
  // exit code, -1 when it did not end normally.
  int RunSeedkit(const std::string& dosPath, std::vector<std::string> args) { return Run(dosPath, args, nullptr); }

  // The same with the whole command line given as the station's program start gives it
  // (docs/services.md), for lines that host arguments cannot make (several blanks in a row).
  int RunSeedkitLine(const std::string& dosPath, const std::string& commandLine) {
    return Run(dosPath, {}, &commandLine);
  }

  int Run(const std::string& dosPath, std::vector<std::string> args, const std::string* commandLine) {
    m_recordsBefore = AllRecords().size();
    std::string host = Host(dosPath);
    args.insert(args.begin(), host);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (std::string_view(*e).rfind("DESKWARD_", 0) != 0 || std::string_view(*e).rfind("DESKWARD_STATION=", 0) == 0)
        env.emplace_back(*e);
    }
    const size_t pidSlot = env.size();
    if (commandLine) {
      env.push_back("DESKWARD_START_PID=" + std::string(12, ' '));
      env.push_back("DESKWARD_COMMAND_LINE=" + *commandLine);
      env.push_back("DESKWARD_MODULE_DOS=" + dosPath);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      // A group of its own: the programs it starts stay in it, and only they are waited for.
      ::setpgid(0, 0);
      if (commandLine) {
        char* digits = envp[pidSlot] + std::strlen("DESKWARD_START_PID=");
        for (long n = ::getpid(), i = 11; i >= 0; --i, n /= 10) digits[i] = n ? static_cast<char>('0' + n % 10) : ' ';
      }
      ::execve(host.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    if (pid < 0) return -1;
    ::setpgid(pid, pid);
    int status = 0;
    int exitCode = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    WaitForGroup(pid);
    return exitCode;
  }

  // The programs seedkit started are orphans in its process group, reaped here as they end.
  void WaitForGroup(pid_t group) {
    bool ended = testsupport::WaitUntil(
        [&] {
          pid_t done;
          do done = ::waitpid(-group, nullptr, WNOHANG);
          while (done > 0);
          return done < 0 && errno == ECHILD;
        },
        kBoundMs);
    EXPECT_TRUE(ended) << "programs started by seedkit did not end";
  }

  Records AllRecords() const {
    Records lines;
    std::ifstream in(m_root + "/peers.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The records written since the last RunSeedkit began, in file order.
  Records NewRecords() const {
    Records all = AllRecords();
    return Records(all.begin() + static_cast<std::ptrdiff_t>(std::min(m_recordsBefore, all.size())), all.end());
  }

  static Records Sorted(Records r) {
    std::sort(r.begin(), r.end());
    return r;
  }

  std::string Boxes() const { return testsupport::ReadHostFile(m_root + "/boxes.txt"); }

  testsupport::ProcessReaper m_reaper;
  size_t m_recordsBefore = 0;
};

size_t IndexOf(const Records& records, const std::string& line) {
  return static_cast<size_t>(std::find(records.begin(), records.end(), line) - records.begin());
}

TEST_P(SeedkitE2eTest, RemovableDiskHandsOverToSetupOnly) {
  InstallKit("A:\\");
  Install("A:\\setup.exe", "setup");
  if (IsNt()) InstallRunningService(kManager, "C:\\SVC\\MGRSVC.EXE");
  LoadHook("A:\\KBHOOK32.EXE");

  EXPECT_EQ(RunSeedkit("A:\\SEEDKIT.EXE", {"/S", "-L", "C:\\X.INI"}), 0);
  EXPECT_EQ(NewRecords(), Records{Record("A:\\setup.exe", "start", "A:\\setup.exe /S -L C:\\X.INI")});
  if (IsNt()) {
    EXPECT_EQ(ServiceState(kManager), win::SERVICE_RUNNING);
  }
  EXPECT_NE(ResidentHook(), 0);
  EXPECT_EQ(Boxes(), "");
}

TEST_P(SeedkitE2eTest, RemovableDiskWithOneRunsTheInstallation) {
  InstallKit("A:\\");
  Install("A:\\setup.exe", "setup");
  if (IsNt()) InstallRunningService(kWorkstation, "C:\\SVC\\WKSVC.EXE");

  EXPECT_EQ(RunSeedkit("A:\\SEEDKIT.EXE", {"-S", "-1", "-1"}), 0);
  Records expected = {Record("A:\\APPTALLY.EXE", "start", "APPTALLY -U"),
                      Record("A:\\DESKWD32.EXE", "start", "DESKWD32 -I A:\\INST32.INI -S  -1"),
                      Record("A:\\KBHOOK32.EXE", "start", "A:\\KBHOOK32.EXE -U")};
  if (IsNt()) {
    expected.push_back(Record("C:\\SVC\\WKSVC.EXE", "stop", kWorkstation));
  } else {
    expected.push_back(Record("A:\\KBHOOK32.EXE", "start", "A:\\KBHOOK32.EXE -U"));
  }
  EXPECT_EQ(Sorted(NewRecords()), Sorted(expected));
}

TEST_P(SeedkitE2eTest, StopsRunningServicesUnloadsTheHookAndStartsTheAgent) {
  InstallKit("C:\\INST\\");
  if (IsNt()) {
    InstallRunningService(kManager, "C:\\SVC\\MGRSVC.EXE");
    InstallRunningService(kWorkstation, "C:\\SVC\\WKSVC.EXE");
  }
  LoadHook("C:\\INST\\KBHOOK32.EXE");

  EXPECT_EQ(RunSeedkit("C:\\INST\\SEEDKIT.EXE", {"-L", "C:\\INST\\SITE.INI"}), 0);
  const std::string hook = Record("C:\\INST\\KBHOOK32.EXE", "start", "C:\\INST\\KBHOOK32.EXE -U");
  const std::string meter = Record("C:\\INST\\APPTALLY.EXE", "start", "APPTALLY -U");
  const std::string agent =
      Record("C:\\INST\\DESKWD32.EXE", "start", "DESKWD32 -I C:\\INST\\INST32.INI -L C:\\INST\\SITE.INI");
  const std::string unload = Record("C:\\INST\\KBHOOK32.EXE", "unload", "C:\\INST\\KBHOOK32.EXE");
  const std::string stopManager = Record("C:\\SVC\\MGRSVC.EXE", "stop", kManager);
  const std::string stopWorkstation = Record("C:\\SVC\\WKSVC.EXE", "stop", kWorkstation);
  Records expected = {hook, hook, meter, agent, unload};
  if (IsNt()) expected.insert(expected.end(), {stopManager, stopWorkstation});
  Records records = NewRecords();
  EXPECT_EQ(Sorted(records), Sorted(expected));
  EXPECT_EQ(ResidentHook(), 0);
  if (IsNt()) {
    // Each stop is recorded before ControlService returns, so it precedes what starts later.
    EXPECT_LT(IndexOf(records, stopManager), IndexOf(records, hook));
    EXPECT_LT(IndexOf(records, stopManager), IndexOf(records, stopWorkstation));
    EXPECT_LT(IndexOf(records, stopWorkstation), IndexOf(records, meter));
    EXPECT_LT(IndexOf(records, stopWorkstation), IndexOf(records, agent));
    EXPECT_TRUE(WaitForState(kManager, win::SERVICE_STOPPED));
    EXPECT_TRUE(WaitForState(kWorkstation, win::SERVICE_STOPPED));
  }
  EXPECT_EQ(Boxes(), "");
}

TEST_P(SeedkitE2eTest, HookStartsOnlyAfterServicesThatExistOnNt) {
  InstallKit("C:\\INST\\");
  LoadHook("C:\\INST\\KBHOOK32.EXE");

  EXPECT_EQ(RunSeedkit("C:\\INST\\SEEDKIT.EXE", {"-S"}), 0);
  Records expected = {Record("C:\\INST\\APPTALLY.EXE", "start", "APPTALLY -U"),
                      Record("C:\\INST\\DESKWD32.EXE", "start", "DESKWD32 -I C:\\INST\\INST32.INI -S")};
  if (!IsNt()) {
    const std::string hook = Record("C:\\INST\\KBHOOK32.EXE", "start", "C:\\INST\\KBHOOK32.EXE -U");
    expected.insert(expected.end(), {hook, hook, Record("C:\\INST\\KBHOOK32.EXE", "unload", "C:\\INST\\KBHOOK32.EXE")});
  }
  EXPECT_EQ(Sorted(NewRecords()), Sorted(expected));
  // On NT with neither service installed the hook is never asked to unload.
  EXPECT_EQ(ResidentHook() != 0, IsNt());
}

TEST_P(SeedkitE2eTest, SavedCommandLineIsUsedOnce) {
  InstallKit("C:\\INST\\");
  WriteText("C:\\WINDOWS\\SEEDKIT.INI", "[General]\r\nCommandLine=-L C:\\SAVED.INI -1\r\n");

  EXPECT_EQ(RunSeedkit("C:\\INST\\SEEDKIT.EXE", {}), 0);
  const std::string agent = "C:\\INST\\DESKWD32.EXE";
  EXPECT_THAT(NewRecords(), Contains(Record(agent, "start", "DESKWD32 -I C:\\INST\\INST32.INI -L C:\\SAVED.INI ")));
  EXPECT_FALSE(Exists("C:\\WINDOWS\\SEEDKIT.INI"));

  // -K alone is an empty line; the saved line is gone, so the arguments are empty.
  EXPECT_EQ(RunSeedkit("C:\\INST\\SEEDKIT.EXE", {"-K"}), 0);
  EXPECT_THAT(NewRecords(), Contains(Record(agent, "start", "DESKWD32 -I C:\\INST\\INST32.INI ")));
}

TEST_P(SeedkitE2eTest, XModeStartsTheAgentFromTheDirectory) {
  // The agent lies only in the -X directory: found there because it became the current directory.
  Install("C:\\INST\\SEEDKIT.EXE", "seedkit");
  Install("C:\\INST\\APPTALLY.EXE", "setup");
  Install("C:\\WORK\\DESKWD32.EXE", "setup");
  WriteText("C:\\WINDOWS\\SEEDKIT.INI", "[General]\r\nCommandLine=-S\r\n");

  EXPECT_EQ(RunSeedkitLine("C:\\INST\\SEEDKIT.EXE", "C:\\INST\\SEEDKIT.EXE -x   c:\\WORK\\"), 0);
  EXPECT_EQ(Sorted(NewRecords()), Sorted({Record("C:\\INST\\APPTALLY.EXE", "start", "APPTALLY -U"),
                                          Record("C:\\WORK\\DESKWD32.EXE", "start", "DESKWD32")}));
  // -X mode takes no saved line.
  EXPECT_TRUE(Exists("C:\\WINDOWS\\SEEDKIT.INI"));
  EXPECT_EQ(Boxes(), "");
}

TEST_P(SeedkitE2eTest, AgentThatCannotStartGivesTheErrorBox) {
  Install("C:\\INST\\SEEDKIT.EXE", "seedkit");
  Install("C:\\INST\\KBHOOK32.EXE", "kbhook32");

  EXPECT_EQ(RunSeedkit("C:\\INST\\SEEDKIT.EXE", {"-S", "/1"}), 0);
  EXPECT_EQ(Boxes(), win::MessageBoxLine("Error: Unable to run DESKWD32 -I C:\\INST\\INST32.INI -S .",
                                         "Vantorix Agent Installation") +
                         "\n");
  // Without the meter and the agent only the hook (95: after both steps) has run.
  const std::string hook = Record("C:\\INST\\KBHOOK32.EXE", "start", "C:\\INST\\KBHOOK32.EXE -U");
  const Records expected = IsNt() ? Records() : Records({hook, hook});
  EXPECT_EQ(NewRecords(), expected);
}

TEST_P(SeedkitE2eTest, EndsWithZeroWithoutAStation) {
  Install("C:\\INST\\SEEDKIT.EXE", "seedkit");
  ::setenv("DESKWARD_STATION", (m_root + "/missing").c_str(), 1);
  int exitCode = RunSeedkit("C:\\INST\\SEEDKIT.EXE", {"-S"});
  ::setenv("DESKWARD_STATION", m_root.c_str(), 1);
  EXPECT_EQ(exitCode, 0);
}

DESKWARD_PER_FAMILY(SeedkitE2eTest);

}  // namespace
