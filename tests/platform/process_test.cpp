// Program start: command-line rules, the program search, WinExec of real host programs, error mode,
// the thread message queue and the KERNEL32 table.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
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
#include "tests/support/host_files.h"
#include "tests/support/process_reaper.h"
#include "tests/support/station_test.h"

namespace testprogram {

namespace {

// Lets this test binary play two parts. As the test runner it copies itself into the station with
// InstallSelf and starts the copy; in the copy, StationProgramRole notices this, acts as a plain
// program or a service before any test can run, and ends the process. The copy reports through
// text files in the station, which the runner reads back and polls with WaitUntil. The service's
// handler and main function share g_service under its lock. The other tests call the win functions
// directly and compare results and error codes.
std::vector<std::string> ReadLines(const std::string& hostPath) {
  std::vector<std::string> out;
  std::ifstream in(hostPath);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The file is opened and closed on each call, so the line is written out before std::_Exit, which
// flushes no streams.
void Append(const std::string& relative, const std::string& line) {
  std::ofstream out(win::StationPath(relative), std::ios::app);
  out << line << "\n";
}

// Child processes inherit the variable, so its presence alone proves nothing. Only the process
// whose own pid it holds was itself started in the station.
bool StartedHere() {
  const char* pid = std::getenv("DESKWARD_START_PID");
  return pid && std::atol(pid) == static_cast<long>(::getpid());
}

// The test service: runs until stopped, records its arguments and every control it gets. Words of
// its command line change how it behaves (see station_program.h).
struct TestService {
  std::mutex lock;  // the handler runs on the dispatcher's thread, ServiceMain on its own
  win::SERVICE_STATUS_HANDLE handle = nullptr;
  // Kept as a whole because each report sends the full structure; only the state changes between
  // reports.
  win::SERVICE_STATUS status;
  std::condition_variable stopRequested;
  // The condition of the wait in TestServiceMain. Since it is a stored flag, a stop that comes
  // before the wait is not lost.
  bool stopping = false;
  bool stopInHandler = false;  // "stop-in-handler": the handler itself reports stopped
  bool slowStop = false;       // "slow-stop": stays stop pending for a while
  bool console = false;        // "console": writes to its standard output and error

  // The caller must hold lock, because status and handle are shared by both threads.
  void Report(win::DWORD state) {
    status.dwCurrentState = state;
    win::SetServiceStatus(handle, &status);
  }
};
TestService g_service;

void TestHandler(win::DWORD control) {
  Append("service.txt", "control " + std::to_string(control));
  // TestServiceMain holds the lock from before it registers the handler until it waits for the
  // stop. A control that arrives early therefore waits here until the handle is set and the
  // service has reported that it runs.
  std::lock_guard<std::mutex> lock(g_service.lock);
  if (control == win::SERVICE_CONTROL_STOP) {
    g_service.stopping = true;
    // The lock is still held, so the woken TestServiceMain cannot go on until this function
    // returns. Stop pending is thus reported before stopped.
    g_service.stopRequested.notify_all();
    g_service.Report(g_service.stopInHandler ? win::SERVICE_STOPPED : win::SERVICE_STOP_PENDING);
    return;
  }
  // Any other control is answered by repeating the current status.
  win::SetServiceStatus(g_service.handle, &g_service.status);
}

void TestServiceMain(win::DWORD argc, char** argv) {
  std::string line = "main";
  for (win::DWORD i = 0; i < argc; ++i) line += std::string(" ") + argv[i];
  Append("service.txt", line);
  Append("pid.txt", std::to_string(::getpid()));
  if (g_service.console) {
    char input[256] = {};
    // readlink adds no terminating zero. The buffer starts as zeros and one byte is held back, so
    // the text is terminated even at full length.
    ssize_t n = ::readlink("/proc/self/fd/0", input, sizeof input - 1);
    Append("service.txt", std::string("stdin ") + (n > 0 ? input : "?"));
    std::fputs("to stdout\n", stdout);
    // The process ends through std::_Exit, which would drop text still in the stdio buffers.
    std::fflush(stdout);
    std::fputs("to stderr\n", stderr);
    std::fflush(stderr);
  }
  // Taken before the handler is registered, so that no control can be handled while handle is
  // still null.
  std::unique_lock<std::mutex> lock(g_service.lock);
  g_service.handle = win::RegisterServiceCtrlHandlerA(argv[0], TestHandler);
  g_service.status.dwControlsAccepted = win::SERVICE_ACCEPT_STOP;
  g_service.Report(win::SERVICE_RUNNING);
  // The wait gives the lock up, and only then can the handler take it.
  g_service.stopRequested.wait(lock, [] { return g_service.stopping; });
  // The handler has already reported stopped, and this must not be reported twice.
  if (g_service.stopInHandler) return;
  if (g_service.slowStop) {
    // The lock is given up during the pause so that the handler can still answer controls while
    // the stop is pending.
    lock.unlock();
    win::Sleep(300);
    lock.lock();
  }
  g_service.Report(win::SERVICE_STOPPED);
}

// A plain substring search: the word also counts when it is part of the program's path or of a
// longer word.
bool HasWord(const std::string& line, const char* word) { return line.find(word) != std::string::npos; }

// Runs before any test when this binary was started inside a station, then ends the process.
class StationProgramRole : public ::testing::Environment {
 public:
  // In the test runner this returns at once and the tests follow. In a started copy each path
  // below ends the process, so no test runs there.
  void SetUp() override {
    if (!StartedHere()) return;
    const std::string line = win::GetCommandLine();
    // Without this variable the copy is a plain program: it records how it was started and leaves.
    if (!std::getenv("DESKWARD_SCM_SERVICE")) {
      const bool register95 = HasWord(line, "register-95");
      if (register95) RegisterAsServiceProcess();
      // The tab separates the command line from the module path; the WinExec test compares the
      // joined text. The line is written after the registration, and a test relies on that order.
      Append("started.txt", line + "\t" + win::GetModuleFileName());
      // Leaves without running exit handlers or the destructors of static objects.
      if (!register95) std::_Exit(0);
      std::exit(0);  // a normal exit, so that exit handlers run
    }
    // Ends before the dispatcher is started, so this process never gets as far as TestServiceMain.
    if (HasWord(line, "exit-early")) std::_Exit(3);
    g_service.stopInHandler = HasWord(line, "stop-in-handler");
    g_service.slowStop = HasWord(line, "slow-stop");
    g_service.console = HasWord(line, "console");
    // The pair of null pointers marks the end of the table.
    const win::SERVICE_TABLE_ENTRYA table[] = {{"TestService", TestServiceMain}, {nullptr, nullptr}};
    std::_Exit(win::StartServiceCtrlDispatcherA(table) ? 0 : 1);
  }

 private:
  static void RegisterAsServiceProcess() {
    auto proc = reinterpret_cast<win::RegisterServiceProcessProc>(
        win::GetProcAddress(win::GetModuleHandle("KERNEL32"), "RegisterServiceProcess"));
    // The entry is missing on the NT family, hence the check. Process id 0 stands for the calling
    // process.
    if (proc) proc(0, win::RSP_SIMPLE_SERVICE);
  }
};

// The initializer registers the role before main runs, which is early enough for its SetUp to come
// ahead of the tests. Googletest owns and deletes the object; the variable exists only to make the
// call happen.
[[maybe_unused]] ::testing::Environment* const g_role = ::testing::AddGlobalTestEnvironment(new StationProgramRole);

}  // namespace

// A failed ASSERT only leaves this function. The calling test goes on and fails later, when the
// program does not start.
void InstallSelf(const std::string& dosPath) {
  std::string host;
  ASSERT_TRUE(win::ToHostPath(dosPath, &host)) << dosPath;
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  // /proc/self/exe is the running binary, so the installed program contains StationProgramRole
  // too.
  std::filesystem::copy_file("/proc/self/exe", host, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(host, std::filesystem::perms::owner_all);
}

// A file that does not exist yet gives an empty list, so a test can poll before the program has
// written anything.
std::vector<std::string> StartedLines() { return ReadLines(win::StationPath("started.txt")); }
std::vector<std::string> ServiceLines() { return ReadLines(win::StationPath("service.txt")); }
std::vector<std::string> ServicePids() { return ReadLines(win::StationPath("pid.txt")); }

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
  // Backslashes are special only before a quote. In row 4 three of them and a quote give one
  // backslash and a literal quote; in row 5 two give one backslash and the quote closes the
  // argument; in row 6 they stay as they are. Row 8 shows that in the program name a backslash
  // before a quote does not escape it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(win::SplitCommandLine(row.line), row.args);
  }
}

TEST(CommandLine, QuotedArgumentsSplitBackUnchanged) {
  for (std::string arg : {"plain", "two words", "", "quote\"inside", "ends\\", "dir with\\", "a\\\\\"b", "\t"}) {
    SCOPED_TRACE(arg);
    // Quoting has to be the exact reverse of splitting. The argument ending in "with\" needs
    // quotes for its blank, so its last backslash must be doubled, or it would escape the closing
    // quote.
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
  // Only the program and the blanks after it are cut off. The rest is returned untouched, so row 4
  // keeps its quotes.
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
    // Copied into a string because a later setenv may invalidate the pointer that getenv returned.
    // An unset and an empty variable are stored alike, and TearDown unsets it for both.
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
  // BOTH, CURRENT and INSYS each exist in two directories, and the expected row tells which one
  // wins: the caller's directory before the current one, the current one before the system
  // directory, the system directory before C:\WINDOWS. The caller's directory is C:\APP because
  // SetUp names CALLER.EXE there.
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
  // Only .EXE is added to a bare name, so TOOL does not find TOOL.COM in row 6, and the final dot
  // in row 13 keeps even that from being added. Row 8 has an unquoted path with blanks: the
  // program is found at "Sub Dir\App" and the rest, "a b", becomes the arguments. Rows 10 and 11
  // tell a missing directory (3) from a missing file (2).
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    std::string dos, args;
    EXPECT_EQ(win::FindProgram(row.line, &dos, &args), row.rc);
    if (row.rc == 0) {
      // The found path can carry the case and spelling typed by the caller, as in row 2, so case
      // is ignored.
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
  // The line names no extension. The program must receive it exactly as written, while its module
  // path shows the full name that was found.
  const std::string line = "C:\\TOOLS\\RECORD \"a b\" -c";
  // WinExec returns a value above 31 for success; smaller ones are error codes.
  EXPECT_GT(win::WinExec(line, win::SW_SHOWNORMAL), 31u);
  // WinExec can return before the new program has written its line, so the test polls for up to 20
  // seconds.
  ASSERT_TRUE(WaitUntil([] { return !testprogram::StartedLines().empty(); }, 20000));
  EXPECT_EQ(testprogram::StartedLines()[0], line + "\tC:\\TOOLS\\RECORD.EXE");
}

TEST_F(WinExecTest, FailuresGiveTheOldCodes) {
  WriteText("C:\\TOOLS\\PLAIN.EXE", "not a program");
  ::chmod(Host("C:\\TOOLS\\PLAIN.EXE").c_str(), 0644);
  // The literal is split because a hex escape takes in every hex digit that follows, and the E of
  // ELF is one.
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
  // PLAIN.EXE lacks the execute permission and BAD.EXE has it but cannot be loaded; both give the
  // same code. The last error has to agree with the returned value.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(win::WinExec(row.line, win::SW_SHOWNORMAL), row.rc);
    EXPECT_EQ(win::GetLastError(), row.rc);
  }
  win::faults::FailNext("WinExec", "*RECORD*", win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(win::WinExec("RECORD", win::SW_SHOW), 2u);
}

TEST_F(WinExecTest, AFailedExecIsNeverTakenForAStart) {
  // The program's pid and its exec's errno once shared one pipe, and a failed exec read as a pid.
  WriteText("C:\\TOOLS\\BAD.EXE", "\x7f" "ELF garbage");
  ::chmod(Host("C:\\TOOLS\\BAD.EXE").c_str(), 0755);
  // A mix-up that depends on timing would not show in every run, so the failing start is repeated.
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(win::WinExec("C:\\TOOLS\\BAD.EXE", win::SW_SHOWNORMAL), win::ERROR_BAD_FORMAT);
    ASSERT_EQ(win::GetLastError(), win::ERROR_BAD_FORMAT);
  }
}

TEST(ErrorMode, ReturnsThePreviousMode) {
  win::UINT before = win::SetErrorMode(win::SEM_FAILCRITICALERRORS | win::SEM_NOOPENFILEERRORBOX);
  // This call restores the old mode and, through its result, shows that the first one took effect.
  EXPECT_EQ(win::SetErrorMode(before), win::SEM_FAILCRITICALERRORS | win::SEM_NOOPENFILEERRORBOX);
}

TEST(MessageQueue, PostedMessagesAreFilteredAndRemoved) {
  const win::DWORD self = win::GetCurrentThreadId();
  ASSERT_TRUE(win::PostThreadMessage(self, win::WM_USER + 1, 7, 8));
  ASSERT_TRUE(win::PostThreadMessage(self, win::WM_CLOSE, 0, 0));
  win::MSG msg;
  // The filter reaches past the earlier WM_USER + 1 message. PM_NOREMOVE leaves WM_CLOSE queued,
  // so the unfiltered reads below still see both in the order they were posted.
  ASSERT_TRUE(win::PeekMessage(&msg, nullptr, win::WM_CLOSE, win::WM_CLOSE, win::PM_NOREMOVE));
  EXPECT_EQ(msg.message, win::WM_CLOSE);
  ASSERT_TRUE(win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE));
  EXPECT_EQ(msg.message, win::WM_USER + 1);
  EXPECT_EQ(msg.wParam, 7u);
  ASSERT_TRUE(win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE));
  EXPECT_EQ(msg.message, win::WM_CLOSE);
  EXPECT_FALSE(win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE));
  // The exit code travels in wParam of the WM_QUIT message.
  win::PostQuitMessage(4);
  ASSERT_TRUE(win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE));
  EXPECT_EQ(msg.message, win::WM_QUIT);
  EXPECT_EQ(msg.wParam, 4u);
  EXPECT_FALSE(win::PostThreadMessage(0, win::WM_NULL, 0, 0));
}

TEST(MessageQueue, AnotherThreadsPostWakesTheWaiter) {
  const win::DWORD self = win::GetCurrentThreadId();
  std::thread poster([self] { win::PostThreadMessage(self, win::WM_USER, 0, 0); });
  // The post may come before or after the wait begins; both must end in true, well before the
  // limit.
  EXPECT_TRUE(win::WaitMessageTimeout(20000));
  poster.join();
  win::MSG msg;
  EXPECT_TRUE(win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE));
  // A limit of 0 only looks at the queue, which is empty again after the message was removed.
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
    // One signal may produce only one WM_CLOSE.
    EXPECT_FALSE(win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE));
  }
  // Withdraws this thread as the receiver once the test is over.
  win::PostCloseOnTerminate(0);
}

class ModuleTest : public testsupport::FamilyTest {};

TEST_P(ModuleTest, RegisterServiceProcessExistsOnlyOnThe95Family) {
  win::HMODULE kernel = win::GetModuleHandle("kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  // The module name matches without regard to case and with or without its extension.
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
    // Unregistering has to empty the list, which also leaves no record for whatever runs next.
    EXPECT_EQ(proc(0, win::RSP_UNREGISTER_SERVICE), 1u);
    EXPECT_TRUE(win::ListServiceProcesses95().empty());
  } else {
    // Callers must be ready for a null pointer here and look at it before they call.
    EXPECT_EQ(proc, nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_PROC_NOT_FOUND);
  }
  EXPECT_EQ(win::GetProcAddress(kernel, "NoSuchEntry"), nullptr);
}

DESKWARD_PER_FAMILY(ModuleTest);

class ServiceProcess95Test : public testsupport::StationTest {
 protected:
  void Configure(win::StationConfig& cfg) override { cfg.family = win::Family::Win95; }
  void SetUp() override {
    StationTest::SetUp();
    // Looked up only after the station is set up, because the configured family decides whether
    // the entry exists.
    auto* proc = win::GetProcAddress(win::GetModuleHandle("KERNEL32"), "RegisterServiceProcess");
    ASSERT_NE(proc, nullptr);
    m_register = reinterpret_cast<win::RegisterServiceProcessProc>(proc);
  }
  void TearDown() override {
    // Removes this process's record while the station is still there, whatever the test has put in
    // it.
    m_register(0, win::RSP_UNREGISTER_SERVICE);
    StationTest::TearDown();
  }
  // Searches for "rsp-" anywhere in the name, so a temporary file that has it in the middle is
  // counted as well.
  static std::vector<std::string> RecordFiles() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(win::StationPath("scm")))
      if (e.path().filename().string().find("rsp-") != std::string::npos) out.push_back(e.path().filename());
    return out;
  }
  // Writes the file directly, without registering, so that a test can plant a record for any pid.
  static void WriteRecord(win::DWORD pid, const std::string& text) {
    std::ofstream(win::StationPath("scm/rsp-" + std::to_string(pid))) << text;
  }

  win::RegisterServiceProcessProc m_register = nullptr;
  testsupport::ProcessReaper m_reaper;
};

TEST_F(ServiceProcess95Test, ARecordNamesItsProcessOnlyWhileThatProcessRuns) {
  ASSERT_EQ(m_register(0, win::RSP_SIMPLE_SERVICE), 1u);
  const std::string record = testsupport::ReadHostFile(win::StationPath("scm/rsp-" + std::to_string(::getpid())));
  // rfind with position 0 tests for a prefix: the record's first line must be the full path of the
  // program.
  EXPECT_EQ(record.rfind(win::GetModuleFileName() + "\n", 0), 0u) << record;
  ASSERT_EQ(win::ListServiceProcesses95().size(), 1u);
  // Left by killed processes whose pids now belong to others (this one, and init).
  WriteRecord(win::GetCurrentProcessId(), "C:\\OLD\\AGENT.EXE\n1\n");
  WriteRecord(1, "C:\\OLD\\AGENT.EXE\n1\n");
  // This one has no second line at all and must be passed over too.
  WriteRecord(2, "C:\\OLD\\AGENT.EXE\n");
  EXPECT_TRUE(win::ListServiceProcesses95().empty());
}

TEST_F(ServiceProcess95Test, AReaderNeverSeesARecordHalfWritten) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Each call writes the same record again while the main thread keeps listing, which gives the
    // reader many chances to meet a write in progress.
    for (int i = 0; i < 300; ++i) m_register(0, win::RSP_SIMPLE_SERVICE);
    done = true;
  });
  int seen = 0;
  while (!done) {
    for (const win::ServiceProcess95& p : win::ListServiceProcesses95()) {
      EXPECT_EQ(p.program, win::GetModuleFileName());
      ++seen;
    }
  }
  writer.join();
  // Without this the test would also pass if the loop had never found a record to check.
  EXPECT_GT(seen, 0);
  EXPECT_EQ(RecordFiles().size(), 1u);  // no temporary files left beside it
}

TEST_F(ServiceProcess95Test, AProcessThatExitsTakesItsRecordAlong) {
  testprogram::InstallSelf("C:\\TOOLS\\SVCPROC.EXE");
  ASSERT_GT(win::WinExec("C:\\TOOLS\\SVCPROC.EXE register-95", win::SW_SHOWNORMAL), 31u);
  // The started line is written after the program has registered. Waiting for it first matters:
  // otherwise the check below could find no record simply because none had been made yet.
  ASSERT_TRUE(WaitUntil([] { return !testprogram::StartedLines().empty(); }, 20000));
  // The program leaves through std::exit and never unregisters itself, so the removal has to
  // happen as part of its exit.
  EXPECT_TRUE(WaitUntil([] { return RecordFiles().empty(); }, 20000)) << testing::PrintToString(RecordFiles());
}

}  // namespace
