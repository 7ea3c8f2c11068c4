// PKGRUN32.DLL: an installer runs to its end and its exit code decides (0 done, the warning
// codes a warning, the restart codes the agent's restart, any other a failure); one that runs
// too long is stopped; RunInstallerEx announces its files and its uninstall line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agent/core/method_line_executor.h"
#include "tests/editors/shipped_editors.h"

namespace editortest {
namespace {

const char kInstaller[] = "C:\\SETUP\\INSTALL.EXE";

class PackageEditorTest : public ShippedEditorFixture {
 protected:
  void SetUp() override {
    ShippedEditorFixture::SetUp();
    // The installer exits with its first argument and leaves a mark that it ran.
    WriteText(kInstaller, "#!/bin/sh\necho ran >> \"$(dirname \"$0\")/RAN.TXT\"\n[ \"$2\" = slow ] && sleep 30\nexit $1\n");
    ::chmod(Host(kInstaller).c_str(), 0755);
  }
  int Run(agent::AgentMethodExecutor& executor, const std::string& method, const std::string& data) {
    return executor.Execute(Line("PackageEditor", method, data));
  }
};

TEST_F(PackageEditorTest, TheExitCodeDecidesTheOutcome) {
  agent::AgentMethodExecutor executor;
  int restarts = 0;
  executor.Builtins().Register("SystemEditor", "RestartSystem",
                               [&](agent::MethodExecutor&, const agent::MethodLine& line, std::string*, uint32_t*) {
                                 EXPECT_EQ(line.data, "Now");
                                 ++restarts;
                                 return agent::MethodStop;
                               });
  struct Case {
    const char* method;
    std::string data;
    int result;
    const char* log;  // "": nothing logged
  };
  const std::string setup = std::string(kInstaller);
  const Case cases[] = {
      {"RunInstaller", setup + " 0", agent::MethodOk, ""},
      {"RunInstaller", setup + " 5", agent::MethodFailed,
       "WA02026X->The installer C:\\SETUP\\INSTALL.EXE 5 ended with exit code 5."},
      {"RunInstallerEx", "0, 5 7, , , , " + setup + " 7", agent::MethodOk,
       "WA02026W->The installer C:\\SETUP\\INSTALL.EXE 7 ended with exit code 7."},
      // A host program's exit code has 8 bits: the usual 3010 and 1641 cannot come back here.
      {"RunInstaller", setup + " 3010", agent::MethodFailed, "ended with exit code 194."},
      {"RunInstallerEx", "0, , 194, , , " + setup + " 3010", agent::MethodStop,
       "WA02026W->The installer C:\\SETUP\\INSTALL.EXE 3010 ended with exit code 194: the system restarts."},
      {"RunInstallerEx", "0, , 42, , , " + setup + " 42", agent::MethodStop, "ended with exit code 42: the system restarts."},
      {"RunInstaller", "C:\\SETUP\\NONE.EXE", agent::MethodFailed,
       "WA02026X->The installer C:\\SETUP\\NONE.EXE could not be started (error 2)."},
      {"RunInstallerEx", "1, , , , , " + setup + " 0 slow", agent::MethodFailed,
       "did not end within 1 seconds and was stopped."},
      {"RunInstallerEx", "soon, , , , , " + setup, agent::MethodFailed,
       "WA02026X->The timeout and the exit codes must be decimal numbers."},
      {"RunInstaller", "", agent::MethodFailed, "WA02026X->There is no command line to run."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    ::unlink(Host(kLog).c_str());
    EXPECT_EQ(Run(executor, c.method, c.data), c.result);
    if (*c.log) {
      EXPECT_NE(LogText().find(c.log), std::string::npos) << LogText();
    } else {
      EXPECT_EQ(LogText(), "");
    }
  }
  EXPECT_EQ(restarts, 2);
  EXPECT_EQ(ReadText("C:\\SETUP\\RAN.TXT"), "ran\nran\nran\nran\nran\nran\nran\n");
}

TEST_F(PackageEditorTest, TheFilesItReplacesAreBackedUpAndItsUninstallIsTheUndoLine) {
  agent::AgentMethodExecutor executor;
  const std::string data = "0, , , C:\\APP\\APP.DLL;C:\\APP\\APP.HLP, C:\\SETUP\\INSTALL.EXE 0 remove, " +
                           std::string(kInstaller) + " 0";
  EXPECT_EQ(Run(executor, "RunInstallerEx", data), agent::MethodOk);
  EXPECT_EQ(m_undo.backups, std::vector<std::string>{"C:\\APP\\APP.DLL;C:\\APP\\APP.HLP"});
  EXPECT_EQ(m_undo.lines,
            std::vector<std::string>{"OLE_OA1, PackageEditor, RunInstaller, 1.00.00, , 29, -C:\\SETUP\\INSTALL.EXE 0 remove"});
  // Without backup files and uninstall line nothing is announced.
  EXPECT_EQ(Run(executor, "RunInstaller", std::string(kInstaller) + " 0"), agent::MethodOk);
  EXPECT_EQ(m_undo.backups.size(), 1u);
  EXPECT_EQ(m_undo.lines.size(), 1u);
}

}  // namespace
}  // namespace editortest
