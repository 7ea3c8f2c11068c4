// The undo recorder of the running agent.
#include "agent/core/undo_recorder.h"

#include "agent/core/work_seams.h"
#include "agent/script/undo_insert.h"
#include "agent/script/undo_lines.h"
#include "agent/script/undo_restore_environment.h"
#include "agent/state/agent_settings.h"
#include "agent/undo/schedule_replace.h"
#include "agent/undo/undo_file.h"

namespace agent {

namespace {

// Puts the undo file behind the undo seams. The recorder holds no state: its file calls each build
// a new UndoFile over the shared TheUndoEnvironment(), and restart replacements go to
// ScheduleReplace.
class FileUndoRecorder : public UndoRecorder {
 public:
  int RecordBackups(const std::string& files) override { return File().RecordBackups(files); }
  int AppendUndoScript(const std::string& lines) override { return File().RecordUndoScript(lines); }
  int ScheduleRestartReplace(const std::string& target, const std::string& source) override {
    // The order turns round here: ScheduleReplace takes the source first.
    return ScheduleReplace(TheUndoEnvironment(), source, target);
  }
  void TrimUndoFile(std::int32_t maxNumberOfUndos) override { File().TrimUndoFile(maxNumberOfUndos); }

 private:
  static UndoFile File() { return UndoFile(TheUndoEnvironment()); }
};

}  // namespace

void InstallUndoRecorder() {
  static FileUndoRecorder recorder;
  // The working file is looked up when the lines need it, so installing before StartupAgent has
  // chosen it works.
  static ScriptUndoLines lines(TheUndoEnvironment(), [] { return Settings().workingFile; });
  SetUndoRecorder(&recorder);
  SetUndoLines(&lines);
}

}  // namespace agent
