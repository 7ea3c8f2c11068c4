// PKGRUN32.DLL: the "PackageEditor" methods beyond the agent's log methods: an installer run to
// its end, its exit code mapped to the method's outcome. docs/editors.md.
#include <algorithm>
#include <sstream>

#include "editors/kit/editor_kit.h"
#include "platform/path.h"
#include "platform/process_wait.h"

namespace pkgrun {

namespace {

// Runs an installer's command line to its end and turns the exit code into the method's outcome:
// success, a warning, a restart through the agent, or a failure. The queries for files and undo
// text and the run itself all pass through Planned, which splits the argument and parses it into a
// fresh Run. Nothing is kept between calls, so the same argument gives the same plan each time.
// Only Invoke starts a program.
constexpr const char* kClass = "{5D1A0C12-0000-4000-8000-00000000C0DE}";
constexpr const char* kRestartLine = "OLE_OA1, SystemEditor, RestartSystem, 1.00.00, , 3, -Now";
constexpr int32_t kRestartUnderWay = 3;

using editorkit::Answer;

// One run: the command line, how long it may take, what its exit codes mean, what it changes.
struct Run {
  std::string commandLine;
  win::DWORD timeoutSeconds = 0;
  std::vector<win::DWORD> warnings{};
  // Only RunInstaller keeps these defaults, the Windows Installer codes for a restart needed and a
  // restart begun. Numbers clears the list first, so an empty restart field of RunInstallerEx
  // leaves no restart codes at all.
  std::vector<win::DWORD> restarts{3010, 1641};
  std::string backups;    // files the installer replaces, ";" separated
  std::string uninstall;  // the command line that takes the installation away again
};

bool Numbers(const std::string& text, std::vector<win::DWORD>* out) {
  out->clear();
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    // Nine digits at most keep stoul and the 32-bit code from overflowing. Codes are separated by
    // blanks, as a comma would end the field: "3010 1641" gives two codes, "3010;1641" is refused,
    // and an empty text gives an empty list.
    if (word.find_first_not_of("0123456789") != std::string::npos || word.size() > 9) return false;
    out->push_back(static_cast<win::DWORD>(std::stoul(word)));
  }
  return true;
}

bool Has(const std::vector<win::DWORD>& codes, win::DWORD code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

Answer Refused(const std::string& why) { return Answer::Exception(editorkit::kFailed, why); }

// RunInstaller: the command line alone. RunInstallerEx: timeout seconds, warning codes, restart
// codes, files it replaces, uninstall command line, command line.
bool Parse(const std::string& method, const std::string& data, Run* run, std::string* why) {
  if (win::EqualNoCase(method, "RunInstaller")) {
    run->commandLine = data;
  } else {
    // The command line comes last because the sixth field takes the rest of the data, so it may
    // hold commas; the uninstall command line before it may not.
    const std::vector<std::string> f = editorkit::SplitData(data, 6);
    if (f.size() < 6) {
      *why = "The data must be: timeout, warning codes, restart codes, files, uninstall command, command line.";
      return false;
    }
    // Six digits at most: 999999 seconds are 999999000 milliseconds, which still fits the 32-bit
    // product in Invoke.
    const bool timeoutOk = f[0].empty() || (f[0].find_first_not_of("0123456789") == std::string::npos && f[0].size() < 7);
    if (!timeoutOk || !Numbers(f[1], &run->warnings) || !Numbers(f[2], &run->restarts)) {
      *why = "The timeout and the exit codes must be decimal numbers.";
      return false;
    }
    run->timeoutSeconds = f[0].empty() ? 0 : static_cast<win::DWORD>(std::stoul(f[0]));
    run->backups = f[3];
    run->uninstall = f[4];
    run->commandLine = f[5];
  }
  while (!run->commandLine.empty() && run->commandLine.back() == ' ') run->commandLine.pop_back();
  if (run->commandLine.empty()) {
    *why = "There is no command line to run.";
    return false;
  }
  return true;
}

class PackageEditor : public editorkit::Editor {
 public:
  std::vector<std::string> Methods() const override { return {"RunInstaller", "RunInstallerEx"}; }

  Answer GetTargetFiles(const std::string& argument) override {
    Run run;
    Answer planned = Planned(argument, &run);
    // Tested before the general error, so an unknown method answers with an empty text while bad
    // data of a known one is reported.
    if (planned.status == DW_E_MEMBERNOTFOUND) return Answer::Text("");
    return planned.status < 0 ? planned : Answer::Text(run.backups);
  }
  Answer GetBackupFiles(const std::string& argument) override { return GetTargetFiles(argument); }
  Answer GetUndoScript(const std::string& argument) override {
    Run run;
    Answer planned = Planned(argument, &run);
    // Without an uninstall command line there is nothing to undo with, and the answer is empty.
    if (planned.status == DW_E_MEMBERNOTFOUND || (planned.status >= 0 && run.uninstall.empty())) return Answer::Text("");
    if (planned.status < 0) return planned;
    // The undo runs as a plain RunInstaller line, so it has no warning codes and the default
    // restart codes 3010 and 1641.
    return Answer::Text(editorkit::MethodLineOf("PackageEditor", "RunInstaller", run.uninstall));
  }

  Answer Invoke(const std::string& method, const std::string& data) override {
    Run run;
    // Puts the argument back into the form the queries get, so that the run goes through the same
    // parse.
    Answer planned = Planned(method + ",-" + data, &run);
    if (planned.status < 0) return planned;
    win::DWORD exitCode = 0;
    const win::UINT rc = win::RunProgramAndWait(run.commandLine, run.timeoutSeconds * 1000, &exitCode);
    if (rc == win::WAIT_TIMEOUT_CODE)
      return Refused("The installer " + run.commandLine + " did not end within " + std::to_string(run.timeoutSeconds) +
                     " seconds and was stopped.");
    if (rc != 0) return Refused("The installer " + run.commandLine + " could not be started (error " + std::to_string(rc) + ").");
    const std::string ended = "The installer " + run.commandLine + " ended with exit code " + std::to_string(exitCode);
    // The order decides: 0 is a success whatever the lists say, and a code in both lists is a
    // warning and starts no restart.
    if (exitCode == 0) return Answer();
    if (Has(run.warnings, exitCode)) return Answer::Exception(editorkit::kWarningOnly, ended + ".");
    if (Has(run.restarts, exitCode)) return Restart(ended);
    return Refused(ended + ".");
  }

 private:
  static Answer Planned(const std::string& argument, Run* run) {
    std::string method, data, why;
    editorkit::SplitArgument(argument, &method, &data);
    // Parse takes any name but RunInstaller for RunInstallerEx, so other names must be stopped
    // here.
    if (!win::EqualNoCase(method, "RunInstaller") && !win::EqualNoCase(method, "RunInstallerEx")) {
      Answer none;
      none.status = DW_E_MEMBERNOTFOUND;
      return none;
    }
    return Parse(method, data, run, &why) ? Answer() : Refused(why);
  }

  // The installation is done but needs a restart: the agent's own restart, through its client.
  Answer Restart(const std::string& ended) {
    // Result 3 stops the agent's work, as the restart is under way. Any other result, such as the
    // 1 given without a client, leaves a warning, because the installation itself is done.
    const int32_t result = Client().ExecuteLine(kRestartLine);
    if (result == kRestartUnderWay) return Answer::Exception(editorkit::kStopWork, ended + ": the system restarts.");
    return Answer::Exception(editorkit::kWarningOnly,
                             ended + ": the system must be restarted (the restart could not be started, result " +
                                 std::to_string(result) + ").");
  }
};

}  // namespace

}  // namespace pkgrun

namespace editorkit {

Editor* CreateEditor(const std::string& clsid) {
  return win::EqualNoCase(clsid, pkgrun::kClass) ? new pkgrun::PackageEditor() : nullptr;
}

}  // namespace editorkit
