// Putting one undo record back.
#include "agent/undo/restore_record.h"

#include <optional>

#include "agent/log/agent_log.h"
#include "agent/undo/backup_sums.h"
#include "agent/undo/schedule_replace.h"
#include "agent/undo/undo_text.h"
#include "platform/filesys.h"

namespace agent {

namespace {

// Carries out one undo record, either removing a file or directory the distribution created or
// putting a saved copy back. Paths are first resolved to ones the workstation can open, then
// digests are compared before and after the copy, and the saved copy is deleted last. A file in
// use is handled through ScheduleReplace. Helpers log their own failures and the result is 1 or 0.
bool RemovedOrGone(UndoEnvironment& env, const std::string& path, std::uint32_t flags) {
  if (env.Delete(path, flags) || env.ErrorCode() == kUndoErrorNotFound) return true;
  WriteLog(LogKind::Warning, 3026 /* "%s" */, env.ErrorText());
  return false;
}

int RemoveCreated(UndoEnvironment& env, const std::string& target) {
  std::string local = target;
  if (!env.ToLetter(&local)) {
    WriteLog(LogKind::Warning, 1023 /* "Unable to remove requested file. %s" */, target);
    return 0;
  }
  if (!local.empty() && local.back() == '\\')
    return RemovedOrGone(env, local, UndoDeleteClearReadOnly | UndoDeleteDirectoryItself) ? 1 : 0;
  if (!env.IsInUse(local)) return RemovedOrGone(env, local, UndoDeleteClearReadOnly) ? 1 : 0;
  // The unresolved target is passed, since ScheduleReplace does its own path mapping.
  if (ScheduleReplace(env, target, "NUL") != 0) {
    WriteLog(LogKind::Warning, 1023 /* "Unable to remove requested file. %s" */, target);
    return 0;
  }
  return 1;
}

int CopyFailed(const std::string& text) {
  WriteLog(LogKind::Error, 1020 /* "Copy failed. %s" */, text);
  return 0;
}

}  // namespace

int RestoreRecord(UndoEnvironment& env, const std::string& savedCopy, const std::string& target, bool restore) {
  if (savedCopy.empty()) return RemoveCreated(env, target);
  std::string saved = savedCopy, local = target;
  if (!env.ToLetter(&saved)) return CopyFailed(savedCopy);
  if (local.empty() || !env.ToLetter(&local)) return CopyFailed(target);
  // Looked up by the name as recorded, not by the resolved path, because entries are stored under
  // the recorded form.
  const std::optional<BackupSum> sum = FindBackupSum(BackupSumsPath(), savedCopy);
  if (win::GetFileAttributes(saved) == win::INVALID_FILE_ATTRIBUTES && sum && FileSha256(local) == sum->contentSha)
    return 1;  // put back and its copy deleted by a run that was cut off before the line was marked done
  // A copy that exists but cannot be read yields nullopt, which differs from any recorded digest,
  // so it is refused too.
  if (sum && win::GetFileAttributes(saved) != win::INVALID_FILE_ATTRIBUTES && FileSha256(saved) != sum->copySha) {
    WriteLog(LogKind::Error, 3026 /* "%s" */,
             "The saved copy " + savedCopy + " of " + target + " was altered after it was made; " + target +
                 " is not restored.");
    return 0;
  }
  const bool inUse = env.IsInUse(local);
  std::string into = local;
  // Only the last character changes, so C:\APP\MAIN.DLL is written as C:\APP\MAIN.DL~ in the same
  // directory. The check above has already turned an empty target away.
  if (inUse) into.back() = '~';
  const bool put = restore ? env.Expand(saved, into) : env.Copy(saved, into);
  if (!put) return CopyFailed(env.ErrorText());
  // Compared while the saved copy still exists, so a bad result leaves it in place for another
  // attempt.
  if (sum && FileSha256(into) != sum->contentSha) {
    if (inUse) win::DeleteFile(into);
    return CopyFailed(target + " (the restored content differs from the saved one)");
  }
  if (inUse && ScheduleReplace(env, into, local) != 0) {
    win::DeleteFile(into);
    return CopyFailed(target + " (the replacement at the next start cannot be registered)");
  }
  // The result is ignored: the content is already in place or scheduled, and a leftover copy does
  // not undo that.
  env.Delete(saved, UndoDeleteClearReadOnly);
  return 1;
}

}  // namespace agent
