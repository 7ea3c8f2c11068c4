// The pieces the agent's life calls that later work fills: the editors' registration, the
// distribution runner, the undo recorder. Each has an interface, an installed instance and, where
// the agent can already act, a real default. docs/startup.md says what each later piece must do.
#pragma once

#include <cstdint>
#include <string>

namespace agent {

// Points an editor's class at the module beside the running agent (run at every start).
class EditorRegistrar {
 public:
  virtual ~EditorRegistrar() = default;
  // editor: "SystemEditor"; library: "SYSCFG32.DLL". False when the editor is not registered.
  virtual bool RegisterEditor(const std::string& editor, const std::string& library) = 0;
};

// The default: HKCR\<editor>.NAS_Batch\CLSID names the class; its InprocServer32 default value
// becomes the agent's directory + library, ThreadingModel "Both".
class RegistryEditorRegistrar : public EditorRegistrar {
 public:
  // agentDirectory ends with "\"; empty: the directory of the running program.
  explicit RegistryEditorRegistrar(std::string agentDirectory = "") : m_directory(std::move(agentDirectory)) {}
  bool RegisterEditor(const std::string& editor, const std::string& library) override;

 private:
  std::string m_directory;  // ends with "\"
};

// What the work thread runs first: every due distribution of the working file, and the purge.
class DistributionRunner {
 public:
  virtual ~DistributionRunner() = default;
  // request: 0 batch run, 1 first connection, 38 timer or manager, 59 password changed.
  virtual void RunDistributions(std::uint32_t request) = 0;
  // Event 43 while no work runs: purge the pending distributions now.
  virtual void Purge() = 0;
};

// Until the runner exists: logs that no distribution is due; a purge has nothing to purge.
class NoDistributionRunner : public DistributionRunner {
 public:
  void RunDistributions(std::uint32_t request) override;
  void Purge() override;
};

// Where the undo information of a change goes (events 128, 130, 133 and the start-up trim). A
// non-zero answer refuses the step that announced it.
class UndoRecorder {
 public:
  virtual ~UndoRecorder() = default;
  virtual int RecordBackups(const std::string& files) = 0;
  virtual int AppendUndoScript(const std::string& lines) = 0;
  // The halves of the text target "=" source; target "NUL" deletes source at the next restart.
  virtual int ScheduleRestartReplace(const std::string& target, const std::string& source) = 0;
  virtual void TrimUndoFile(std::int32_t maxNumberOfUndos) = 0;
};

// Until the undo file exists: every announced change is refused (nothing may change that could
// not be undone), the trim has no file to trim.
class RefusingUndoRecorder : public UndoRecorder {
 public:
  int RecordBackups(const std::string& files) override;
  int AppendUndoScript(const std::string& lines) override;
  int ScheduleRestartReplace(const std::string& target, const std::string& source) override;
  void TrimUndoFile(std::int32_t maxNumberOfUndos) override;
};

// The installed instances (never null: the defaults above until a caller sets its own; the
// caller keeps ownership and must outlive the agent's use; null restores the default).
EditorRegistrar& TheEditorRegistrar();
void SetEditorRegistrar(EditorRegistrar* registrar);
DistributionRunner& TheDistributionRunner();
void SetDistributionRunner(DistributionRunner* runner);
UndoRecorder& TheUndoRecorder();
void SetUndoRecorder(UndoRecorder* recorder);

}  // namespace agent
