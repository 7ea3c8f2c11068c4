// The defaults of the work seams and the installed instances.
#include "agent/core/work_seams.h"

#include <atomic>

#include "agent/log/agent_log.h"
#include "agent/log/trace_log.h"
#include "agent/state/agent_settings.h"
#include "platform/filesys.h"
#include "platform/registry.h"

namespace agent {

namespace {

// Keeps one installed object per seam with a fallback behind it, and implements the fallbacks. A
// setter stores a pointer in an atomic slot; the getter returns that object, or the fallback while
// the slot is null, so callers need no null check. The editor fallback writes to the registry, the
// distribution fallback only logs, and the undo fallback refuses changes.
std::string ClassOfProgId(const std::string& progId) {
  win::RegKey key;
  if (win::RegOpenKeyEx(win::HKEY_CLASSES_ROOT, progId + "\\CLSID", 0, win::KEY_QUERY_VALUE, key.put()) !=
      win::ERROR_SUCCESS)
    return std::string();
  win::DWORD type = 0;
  std::string clsid;
  // The empty name reads the key's default value, and another type counts as no class. Closing
  // nulls stored with the text are cut off next, since the result becomes part of a key path.
  if (win::RegQueryValueEx(key.get(), "", &type, &clsid) != win::ERROR_SUCCESS || type != win::REG_SZ) return std::string();
  while (!clsid.empty() && clsid.back() == '\0') clsid.pop_back();
  return clsid;
}

template <typename T>
class Installed {
 public:
  explicit Installed(T* fallback) : m_fallback(fallback) {}
  T& Get() const {
    // Loaded once, so that a Set on another thread cannot turn the pointer null between the test
    // and its use.
    T* set = m_set.load();
    return set ? *set : *m_fallback;
  }
  void Set(T* value) { m_set = value; }

 private:
  T* m_fallback;
  std::atomic<T*> m_set{nullptr};
};

// Both objects are built on first use, which also serves callers that run during static
// initialization. The fallback comes first because the holder keeps its address.
Installed<EditorRegistrar>& Registrar() {
  static RegistryEditorRegistrar fallback;
  static Installed<EditorRegistrar> installed(&fallback);
  return installed;
}
Installed<DistributionRunner>& Runner() {
  static NoDistributionRunner fallback;
  static Installed<DistributionRunner> installed(&fallback);
  return installed;
}
Installed<UndoRecorder>& Recorder() {
  static RefusingUndoRecorder fallback;
  static Installed<UndoRecorder> installed(&fallback);
  return installed;
}

}  // namespace

bool RegistryEditorRegistrar::RegisterEditor(const std::string& editor, const std::string& library) {
  const std::string clsid = ClassOfProgId(editor + ".NAS_Batch");
  // Returns before any key is created, so an unregistered editor leaves the registry unchanged.
  if (clsid.empty()) return false;
  const std::string directory = m_directory.empty() ? DirectoryOf(win::GetModuleFileName()) : m_directory;
  win::RegKey server;
  // Opens the key when it is already there, so running this at every start just rewrites the
  // values.
  if (win::RegCreateKey(win::HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\InprocServer32", server.put()) !=
      win::ERROR_SUCCESS)
    return false;
  // The parts are joined without a separator: "C:\WSA\" and "SYSCFG32.DLL" give
  // "C:\WSA\SYSCFG32.DLL". The threading model is written only after the path has succeeded.
  return win::RegSetValueEx(server.get(), "", win::REG_SZ, directory + library) == win::ERROR_SUCCESS &&
         win::RegSetValueEx(server.get(), "ThreadingModel", win::REG_SZ, "Both") == win::ERROR_SUCCESS;
}

void NoDistributionRunner::RunDistributions(std::uint32_t) {
  WriteLog(LogKind::Info, 3026 /* "%s" */, "No distribution is due.");
}

void NoDistributionRunner::Purge() {}

// The 1 returned by this and the next two methods goes back through OnTransportEvent as the answer
// to events 128, 130 and 133.
int RefusingUndoRecorder::RecordBackups(const std::string&) {
  TraceLine("Undo: no undo file, backup refused\n");
  return 1;
}
int RefusingUndoRecorder::AppendUndoScript(const std::string&) {
  TraceLine("Undo: no undo file, undo script refused\n");
  return 1;
}
int RefusingUndoRecorder::ScheduleRestartReplace(const std::string&, const std::string&) {
  TraceLine("Undo: no restart replacement, refused\n");
  return 1;
}
void RefusingUndoRecorder::TrimUndoFile(std::int32_t) {}

EditorRegistrar& TheEditorRegistrar() { return Registrar().Get(); }
void SetEditorRegistrar(EditorRegistrar* registrar) { Registrar().Set(registrar); }
DistributionRunner& TheDistributionRunner() { return Runner().Get(); }
void SetDistributionRunner(DistributionRunner* runner) { Runner().Set(runner); }
// Looked up at each call, so a recorder installed later serves the next event.
UndoRecorder& TheUndoRecorder() { return Recorder().Get(); }
void SetUndoRecorder(UndoRecorder* recorder) { Recorder().Set(recorder); }

}  // namespace agent
