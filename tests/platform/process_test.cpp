// Program start: command-line rules, the program search, WinExec of real host programs, error mode,
// the thread message queue and the KERNEL32 table.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/faults.h"
#include "platform/filesys.h"
#include "platform/message.h"
#include "platform/module.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/sysinfo.h"
#include "tests/platform/station_program.h"
#include "tests/support/family_test.h"
#include "tests/support/process_reaper.h"
#include "tests/support/station_test.h"

namespace testprogram {

namespace {

std::vector<std::string> ReadLines(const std::string& hostPath) {
  std::vector<std::string> out;
  std::ifstream in(hostPath);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void Append(const std::string& relative, const std::string& line) {
  std::ofstream out(win::StationPath(relative), std::ios::app);
  out << line << "\n";
}

bool StartedHere() {
  const char* pid = std::getenv("DESKWARD_START_PID");
  return pid && std::atol(pid) == static_cast<long>(::getpid());
}

// The test service: runs until stopped, records its arguments and every control it gets.
win::SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
win::SERVICE_STATUS g_status;
std::atomic<bool> g_stopRequested{false};

void TestHandler(win::DWORD control) {
  Append("service.txt", "control " + std::to_string(control));
  if (control == win::SERVICE_CONTROL_STOP) {
    g_status.dwCurrentState = win::SERVICE_STOP_PENDING;
    g_stopRequested = true;
  }
  win::SetServiceStatus(g_statusHandle, &g_status);
}

void TestServiceMain(win::DWORD argc, char** argv) {
  std::string line = "main";
  for (win::DWORD i = 0; i < argc; ++i) line += std::string(" ") + argv[i];
  Append("service.txt", line);
  g_statusHandle = win::RegisterServiceCtrlHandlerA(argv[0], TestHandler);
  g_status.dwCurrentState = win::SERVICE_RUNNING;
  g_status.dwControlsAccepted = win::SERVICE_ACCEPT_STOP;
  win::SetServiceStatus(g_statusHandle, &g_status);
  while (!g_stopRequested) win::Sleep(5);
  g_status.dwCurrentState = win::SERVICE_STOPPED;
  win::SetServiceStatus(g_statusHandle, &g_status);
}

// Runs before any test when this binary was started inside a station, then ends the process.
class StationProgramRole : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!StartedHere()) return;
    const std::string line = win::GetCommandLine();
    if (!std::getenv("DESKWARD_SCM_SERVICE")) {
      Append("started.txt", line + "\t" + win::GetModuleFileName());
      std::_Exit(0);
    }
    if (line.find("exit-early") != std::string::npos) std::_Exit(3);
    const win::SERVICE_TABLE_ENTRYA table[] = {{"TestService", TestServiceMain}, {nullptr, nullptr}};
    std::_Exit(win::StartServiceCtrlDispatcherA(table) ? 0 : 1);
  }
};

[[maybe_unused]] ::testing::Environment* const g_role = ::testing::AddGlobalTestEnvironment(new StationProgramRole);

}  // namespace

void InstallSelf(const std::string& dosPath) {
  std::string host;
  ASSERT_TRUE(win::ToHostPath(dosPath, &host)) << dosPath;
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  std::filesystem::copy_file("/proc/self/exe", host, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(host, std::filesystem::perms::owner_all);
}

std::vector<std::string> StartedLines() { return ReadLines(win::StationPath("started.txt")); }
std::vector<std::string> ServiceLines() { return ReadLines(win::StationPath("service.txt")); }

}  // namespace testprogram

namespace {

using testsupport::WaitUntil;

TEST(CommandLine, SplitsByWindowsRules) {
  struct Row {
    int n;
    const char* line;
    std::vector<std::string> args;
  } rows[] = {
      {1, "prog a b", {"prog", "a", "b"}},
      {2, "  prog\t a  ", {"prog", "a"}},
      {3, "\"C:\\Program Files\\x.exe\" \"two words\" c", {"C:\\Program Files\\x.exe", "two words", "c"}},
      {4, "p a\\\\\\\"b", {"p", "a\\\"b"}},
      {5, "p \"a\\\\\" b", {"p", "a\\", "b"}},
      {6, "p C:\\dir\\ x", {"p", "C:\\dir\\", "x"}},
      {7, "p \"a\"\"b\"", {"p", "a\"b"}},
      {8, "C:\\d\\\"x\" y", {"C:\\d\\x", "y"}},
      {9, "p \"\"", {"p", ""}},
      {10, "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(win::SplitCommandLine(row.line), row.args);
  }
}

TEST(CommandLine, QuotedArgumentsSplitBackUnchanged) {
  for (std::string arg : {"plain", "two words", "", "quote\"inside", "ends\\", "dir with\\", "a\\\\\"b", "\t"}) {
    SCOPED_TRACE(arg);
    auto args = win::SplitCommandLine("p " + win::QuoteArgument(arg));
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[1], arg);
  }
}

TEST(CommandLine, TailIsWhatFollowsTheProgram) {
  struct Row {
    int n;
    const char* line;
    const char* tail;
  } rows[] = {
      {1, "C:\\DESKWARD\\DESKWD32.EXE -i", "-i"},
      {2, "\"C:\\A B\\X.EXE\"   -D", "-D"},
      {3, "X.EXE", ""},
      {4, "X.EXE\t/I \"C:\\my file.ini\"", "/I \"C:\\my file.ini\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(win::CommandLineTail(row.line), row.tail);
  }
}

class ProgramSearchTest : public testsupport::FamilyTest {
 protected:
  void SetUp() override {
    FamilyTest::SetUp();
    const char* old = std::getenv("DESKWARD_MODULE_DOS");
    m_oldModule = old ? old : "";
    ::setenv("DESKWARD_MODULE_DOS", "C:\\APP\\CALLER.EXE", 1);
  }
  void TearDown() override {
    if (m_oldModule.empty()) ::unsetenv("DESKWARD_MODULE_DOS");
    else ::setenv("DESKWARD_MODULE_DOS", m_oldModule.c_str(), 1);
    FamilyTest::TearDown();
  }
  void Executable(const std::string& dos) {
    WriteText(dos, "#!/bin/sh\n");
    ::chmod(Host(dos).c_str(), 0755);
  }
  std::string m_oldModule;
};

TEST_P(ProgramSearchTest, FindsProgramsInTheWindowsOrder) {
  const std::string sys = win::GetSystemDirectory();
  Executable("C:\\APP\\BOTH.EXE");
  Executable("C:\\WORK\\BOTH.EXE");
  Executable("C:\\WORK\\CURRENT.EXE");
  Executable(sys + "\\CURRENT.EXE");
  Executable(sys + "\\INSYS.EXE");
  Executable("C:\\WINDOWS\\INSYS.EXE");
  Executable("C:\\WINDOWS\\INWIN.EXE");
  Executable("C:\\WINDOWS\\SYSTEM\\SIXTEEN.EXE");
  Executable("C:\\WINDOWS\\TOOL.COM");
  Executable("C:\\Program Files\\Sub Dir\\App.exe");
  win::SetCurrentDirectoryDos("C:\\WORK");
  struct Row {
    int n;
    std::string line;
    win::UINT rc;
    std::string dos, args;
  } rows[] = {
      {1, "both", 0, "C:\\APP\\BOTH.EXE", ""},
      {2, "current.exe x", 0, "C:\\WORK\\current.exe", "x"},
      {3, "INSYS", 0, sys + "\\INSYS.EXE", ""},
      {4, "inwin -a -b", 0, "C:\\WINDOWS\\inwin.EXE", "-a -b"},
      {5, "SIXTEEN", 0, "C:\\WINDOWS\\SYSTEM\\SIXTEEN.EXE", ""},  // NT: 16-bit system directory; 95: the system one
      {6, "TOOL", 2, "", ""},
      {7, "TOOL.COM", 0, "C:\\WINDOWS\\TOOL.COM", ""},
      {8, "C:\\Program Files\\Sub Dir\\App a b", 0, "C:\\Program Files\\Sub Dir\\App.EXE", "a b"},
      {9, "\"C:\\Program Files\\Sub Dir\\App.exe\" q", 0, "C:\\Program Files\\Sub Dir\\App.exe", "q"},
      {10, "C:\\NOWHERE\\X.EXE", 3, "", ""},
      {11, "C:\\APP\\MISSING.EXE", 2, "", ""},
      {12, "missing", 2, "", ""},
      {13, "both.", 2, "", ""},
      {14, "", 2, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    std::string dos, args;
    EXPECT_EQ(win::FindProgram(row.line, &dos, &args), row.rc);
    if (row.rc == 0) {
      EXPECT_TRUE(win::EqualNoCase(dos, row.dos)) << dos;
      EXPECT_EQ(args, row.args);
    }
  }
}

DESKWARD_PER_FAMILY(ProgramSearchTest);

class WinExecTest : public testsupport::StationTest {
 protected:
  testsupport::ProcessReaper m_reaper;
};

TEST_F(WinExecTest, StartsTheProgramWithItsCommandLineAndModulePath) {
  testprogram::InstallSelf("C:\\TOOLS\\RECORD.EXE");
  const std::string line = "C:\\TOOLS\\RECORD \"a b\" -c";
  EXPECT_GT(win::WinExec(line, win::SW_SHOWNORMAL), 31u);
  ASSERT_TRUE(WaitUntil([] { return !testprogram::StartedLines().empty(); }, 20000));
  EXPECT_EQ(testprogram::StartedLines()[0], line + "\tC:\\TOOLS\\RECORD.EXE");
}

TEST_F(WinExecTest, FailuresGiveTheOldCodes) {
  WriteText("C:\\TOOLS\\PLAIN.EXE", "not a program");
  ::chmod(Host("C:\\TOOLS\\PLAIN.EXE").c_str(), 0644);
  WriteText("C:\\TOOLS\\BAD.EXE", "\x7f" "ELF garbage");
  ::chmod(Host("C:\\TOOLS\\BAD.EXE").c_str(), 0755);
  struct Row {
    int n;
    const char* line;
    win::UINT rc;
  } rows[] = {
      {1, "C:\\TOOLS\\NONE.EXE", 2},
      {2, "C:\\NODIR\\NONE.EXE", 3},
      {3, "C:\\TOOLS\\PLAIN.EXE", win::ERROR_BAD_FORMAT},
      {4, "C:\\TOOLS\\BAD.EXE", win::ERROR_BAD_FORMAT},
      {5, "NOSUCHPROGRAM -U", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(win::WinExec(row.line, win::SW_SHOWNORMAL), row.rc);
    EXPECT_EQ(win::GetLastError(), row.rc);
  }
  win::faults::FailNext("WinExec", "*RECORD*", win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(win::WinExec("RECORD", win::SW_SHOW), 2u);
}

TEST(ErrorMode, ReturnsThePreviousMode) {
  win::UINT before = win::SetErrorMode(win::SEM_FAILCRITICALERRORS | win::SEM_NOOPENFILEERRORBOX);
  EXPECT_EQ(win::SetErrorMode(before), win::SEM_FAILCRITICALERRORS | win::SEM_NOOPENFILEERRORBOX);
}

TEST(MessageQueue, PostedMessagesAreFilteredAndRemoved) {
  const win::DWORD self = win::GetCurrentThreadId();
  ASSERT_TRUE(win::PostThreadMessage(self, win::WM_USER + 1, 7, 8));
  ASSERT_TRUE(win::PostThreadMessage(self, win::WM_CLOSE, 0, 0));
  win::MSG msg;
  ASSERT_TRUE(win::PeekMessage(&msg, nullptr, win::WM_CLOSE, win::WM_CLOSE, win::PM_NOREMOVE));
  EXPECT_EQ(msg.message, win::WM_CLOSE);
  ASSERT_TRUE(win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE));
  EXPECT_EQ(msg.message, win::WM_USER + 1);
  EXPECT_EQ(msg.wParam, 7u);
  ASSERT_TRUE(win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE));
  EXPECT_EQ(msg.message, win::WM_CLOSE);
  EXPECT_FALSE(win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE));
  win::PostQuitMessage(4);
  ASSERT_TRUE(win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE));
  EXPECT_EQ(msg.message, win::WM_QUIT);
  EXPECT_EQ(msg.wParam, 4u);
  EXPECT_FALSE(win::PostThreadMessage(0, win::WM_NULL, 0, 0));
}

TEST(MessageQueue, AnotherThreadsPostWakesTheWaiter) {
  const win::DWORD self = win::GetCurrentThreadId();
  std::thread poster([self] { win::PostThreadMessage(self, win::WM_USER, 0, 0); });
  EXPECT_TRUE(win::WaitMessageTimeout(20000));
  poster.join();
  win::MSG msg;
  EXPECT_TRUE(win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE));
  EXPECT_FALSE(win::WaitMessageTimeout(0));
}

TEST(MessageQueue, TerminateSignalsBecomeACloseMessageForTheChosenThread) {
  const win::DWORD self = win::GetCurrentThreadId();
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    win::PostCloseOnTerminate(self);
    ::raise(sig);
    win::MSG msg;
    ASSERT_TRUE(win::WaitMessageTimeout(20000));
    ASSERT_TRUE(win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE));
    EXPECT_EQ(msg.message, win::WM_CLOSE);
    EXPECT_FALSE(win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE));
  }
  win::PostCloseOnTerminate(0);
}

class ModuleTest : public testsupport::FamilyTest {};

TEST_P(ModuleTest, RegisterServiceProcessExistsOnlyOnThe95Family) {
  win::HMODULE kernel = win::GetModuleHandle("kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(win::GetModuleHandle("KERNEL32"), kernel);
  EXPECT_EQ(win::GetModuleHandle("USER99"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_MOD_NOT_FOUND);
  auto proc = reinterpret_cast<win::RegisterServiceProcessProc>(win::GetProcAddress(kernel, "RegisterServiceProcess"));
  if (!IsNt()) {
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(proc(0, win::RSP_SIMPLE_SERVICE), 1u);
    auto listed = win::ListServiceProcesses95();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].processId, win::GetCurrentProcessId());
    EXPECT_EQ(proc(0, win::RSP_UNREGISTER_SERVICE), 1u);
    EXPECT_TRUE(win::ListServiceProcesses95().empty());
  } else {
    EXPECT_EQ(proc, nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_PROC_NOT_FOUND);
  }
  EXPECT_EQ(win::GetProcAddress(kernel, "NoSuchEntry"), nullptr);
}

DESKWARD_PER_FAMILY(ModuleTest);

}  // namespace
