// The fault table's kill at the nth call, and the faults a whole-process test arms from
// DESKWARD_FAULTS: honoured only in a station whose station.ini says TestFaults=yes.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/faults.h"
#include "platform/station.h"
#include "tests/support/station_test.h"

namespace {

using win::faults::Fires;

// Runs body in a child process; its wait status.
int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

bool Killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// How many calls of WriteFile on C:\A.TXT went on before the process ended (the exit code).
int CallsBeforeTheEnd() {
  int done = 0;
  for (; done < 5; ++done) {
    Fires("WriteFile", "C:\\B.DAT");  // another file never counts
    Fires("ReadFile", "C:\\A.TXT");   // nor another operation
    Fires("WriteFile", "C:\\A.TXT");
  }
  return done;
}

TEST(FaultTableTest, KillAtEndsTheProcessAtTheNthMatchingCall) {
  // Five matching calls: a kill at the fifth ends the process, a kill at the sixth never comes.
  for (int nth = 1; nth <= 6; ++nth) {
    SCOPED_TRACE(nth);
    const int status = InChild([nth] {
      win::faults::KillAt("WriteFile", "C:\\*.TXT", nth);
      return CallsBeforeTheEnd();
    });
    if (nth <= 5) EXPECT_TRUE(Killed(status)) << status;
    else EXPECT_TRUE(ExitedWith(status, 5)) << status;
  }
}

TEST(FaultTableTest, TheTextArmsEveryEntryOrNone) {
  std::string err;
  // Two kills: the first to come ends the process.
  EXPECT_TRUE(Killed(InChild([] {
    std::string e;
    if (!win::faults::ArmFromText("kill ReadFile 9 C:\\A.TXT | kill WriteFile 2 C:\\A.TXT", &e)) return 95;
    return CallsBeforeTheEnd();
  })));
  // A pattern may hold blanks; the rest of the entry is the pattern.
  EXPECT_TRUE(Killed(InChild([] {
    std::string e;
    if (!win::faults::ArmFromText("kill WriteFile 1 C:\\PROGRAM FILES\\X.INI ", &e)) return 95;
    return Fires("WriteFile", "C:\\PROGRAM FILES\\X.INI") ? 96 : 97;
  })));
  for (const char* bad : {"kill WriteFile 0 C:\\A.TXT", "kill WriteFile C:\\A.TXT", "fail WriteFile 1 C:\\A.TXT",
                          "kill WriteFile 2"}) {
    SCOPED_TRACE(bad);
    // The good entry beside the bad one is not armed either: all five calls go on.
    const int status = InChild([bad] {
      std::string e;
      if (win::faults::ArmFromText(std::string("kill WriteFile 1 C:\\A.TXT|") + bad, &e)) return 95;
      if (e.find(bad) == std::string::npos) return 94;
      return CallsBeforeTheEnd();
    });
    EXPECT_TRUE(ExitedWith(status, 5)) << status;
  }
  EXPECT_TRUE(win::faults::ArmFromText("", &err));
  EXPECT_TRUE(win::faults::ArmFromText(" | ", &err));
}

class StationFaultsTest : public testsupport::StationTest {
 protected:
  // The child's station allows test faults or not; DESKWARD_FAULTS asks for a kill at the first
  // write of C:\A.TXT.
  int RunWithFaults(bool allowed) {
    return InChild([this, allowed] {
      win::StationConfig cfg = *win::Station();
      cfg.testFaults = allowed;
      std::string err;
      if (!win::WriteDefaultStationIni(m_root, cfg, &err) || !win::ReloadStation(&err)) return 98;
      ::setenv("DESKWARD_FAULTS", "kill WriteFile 1 C:\\A.TXT", 1);
      win::faults::ArmFromStationEnvironment();
      return CallsBeforeTheEnd();
    });
  }
};

TEST_F(StationFaultsTest, TheEnvironmentIsHonouredOnlyWhereTheStationAllowsIt) {
  EXPECT_TRUE(ExitedWith(RunWithFaults(false), 5));
  EXPECT_TRUE(Killed(RunWithFaults(true)));
  win::StationConfig cfg;
  std::string err;
  ASSERT_TRUE(win::ParseStationIni("[Station]\nTestFaults=Yes\n[Drives]\nC=fixed\n", m_root, &cfg, &err)) << err;
  EXPECT_TRUE(cfg.testFaults);
  ASSERT_TRUE(win::ParseStationIni("[Station]\n[Drives]\nC=fixed\n", m_root, &cfg, &err)) << err;
  EXPECT_FALSE(cfg.testFaults);
  EXPECT_FALSE(win::ParseStationIni("[Station]\nTestFaults=1\n[Drives]\nC=fixed\n", m_root, &cfg, &err));
  EXPECT_EQ(err, "station.ini: [Station] TestFaults: must be yes or no, not '1'");
}

}  // namespace
