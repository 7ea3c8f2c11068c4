// Recording into the undo file and trimming it.
#include "agent/undo/undo_file.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <set>

#include "agent/log/agent_log.h"
#include "agent/state/agent_settings.h"
#include "agent/undo/backup_sums.h"
#include "agent/undo/undo_text.h"
#include "platform/filesys.h"

namespace agent {

namespace {

constexpr unsigned kSavedCopyNames = 10000;

// Process-wide: the paths recorded for the running distribution and the next saved-copy number.
struct RecordingState {
  std::mutex lock;
  std::set<std::string> recorded;
  // The undo file's size when the list was last in step with it: a header appended since, or a
  // file cut or replaced, makes the list be rebuilt.
  std::int64_t syncedSize = -1;
  unsigned counter = 0;
};
RecordingState& State() {
  static RecordingState state;
  return state;
}

std::string UndoDirectory() {
  const AgentSettings& s = Settings();
  return s.undoDirectory.empty() ? s.agentDirectory : s.undoDirectory;
}

bool IsListSeparator(char c) { return c == ',' || c == '\n' || c == '\t'; }

// The paths of a backup list: leading separators and blanks skipped, each path up to the next
// separator.
std::vector<std::string> PathsOfList(const std::string& list) {
  std::vector<std::string> paths;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (IsListSeparator(list[i]) || list[i] == ' ')) ++i;
    std::size_t end = i;
    while (end < list.size() && !IsListSeparator(list[end])) ++end;
    if (end > i) paths.push_back(list.substr(i, end - i));
    i = end;
  }
  return paths;
}

// The second field of every record after the last header.
void RebuildRecorded(UndoEnvironment& env, const std::string& content, std::set<std::string>* recorded) {
  recorded->clear();
  for (const UndoFileLine& line : SplitUndoLines(content)) {
    const std::string text = UndoLineText(env, line.stored);
    if (IsDistributionHeader(text)) {
      recorded->clear();
    } else if (IsRestoreRecord(text)) {
      recorded->insert(env.Field(text, 2));
    }
  }
}

win::FileHandle OpenUndoFile(bool create) {
  return win::CreateFile(UndoFilePath(), win::GENERIC_READ | win::GENERIC_WRITE,
                         win::FILE_SHARE_READ, create ? win::OPEN_ALWAYS : win::OPEN_EXISTING);
}

int ReportUndoFile(unsigned message = 3018) {
  WriteLog(LogKind::Error, message, UndoFilePath());
  return 3018;
}

}  // namespace

bool UndoRecordingOff() {
  const AgentSettings& s = Settings();
  return s.maxNumberOfUndos == 0 || s.noUndo || Log().undoMode.load() != 0;
}

void ForgetRecordedPaths() {
  std::lock_guard<std::mutex> hold(State().lock);
  State().recorded.clear();
  State().syncedSize = -1;
}

void ResetSavedCopyCounter() {
  std::lock_guard<std::mutex> hold(State().lock);
  State().counter = 0;
}

std::string SavedCopyName(unsigned n) {
  char name[16];
  std::snprintf(name, sizeof name, "UNDO%04u.BAK", n % kSavedCopyNames);
  return name;
}

int UndoFile::RecordBackups(const std::string& list) {
  if (UndoRecordingOff() || list.empty()) return 0;
  win::FileHandle file = OpenUndoFile(true);
  if (!file) return ReportUndoFile(3018 /* "Could not open or create undo file %s" */);
  std::lock_guard<std::mutex> hold(State().lock);
  if (State().recorded.empty() || win::GetFileSize(file) != State().syncedSize) {
    std::string content;
    if (!ReadUndoFileContent(file, &content)) return ReportUndoFile(3018 /* "Could not open or create undo file %s" */);
    RebuildRecorded(m_env, content, &State().recorded);
  }
  int rc = 0;
  for (const std::string& path : PathsOfList(list)) {
    if ((rc = RecordOne(file, path)) != 0) break;
  }
  State().syncedSize = win::GetFileSize(file);
  return rc;
}

int UndoFile::RecordOne(win::FileHandle& file, const std::string& path) {
  std::string network = path;
  if (!m_env.ToNetwork(&network)) return ReportUndoFile(3018 /* "Could not open or create undo file %s" */);
  if (State().recorded.count(network)) return 0;
  if (!network.empty() && network.back() == '\\') {
    if (!AppendRecord(file, "RESTORE, " + network)) return ReportUndoFile(3018);
  } else {
    std::string local = network;
    if (!m_env.ToLetter(&local)) return ReportUndoFile(3018 /* "Could not open or create undo file %s" */);
    const win::DWORD attributes = win::GetFileAttributes(local);
    if (attributes == win::INVALID_FILE_ATTRIBUTES) {
      if (!AppendRecord(file, "RESTORE, " + network)) return ReportUndoFile(3018);
    } else if (attributes & win::FILE_ATTRIBUTE_DIRECTORY) {
      return ReportUndoFile(3052 /* "... The specified file is a directory not a file %s" */);
    } else if (int rc = SaveExistingFile(file, network, local)) {
      return rc;
    }
  }
  State().recorded.insert(network);
  return 0;
}

// Finds a free saved-copy name, saves the file there (compressed, else a plain copy) with its
// digests, and appends the record.
int UndoFile::SaveExistingFile(win::FileHandle& file, const std::string& network, const std::string& local) {
  std::string savedLocal;
  unsigned number = State().counter;
  bool found = false;
  for (unsigned tries = 0; tries < kSavedCopyNames && !found; ++tries, number = (number + 1) % kSavedCopyNames) {
    savedLocal = UndoDirectory() + SavedCopyName(number);
    if (!m_env.ToLetter(&savedLocal)) return ReportUndoFile(3018 /* "Could not open or create undo file %s" */);
    found = win::GetFileAttributes(savedLocal) == win::INVALID_FILE_ATTRIBUTES;
    if (found) break;
  }
  if (!found) {
    WriteLog(LogKind::Error, 3019 /* "All of the undo files have been used." */);
    return 3019;
  }
  State().counter = (number + 1) % kSavedCopyNames;
  std::string savedNetwork = savedLocal;
  if (!m_env.ToNetwork(&savedNetwork)) return ReportUndoFile(3018);
  const std::optional<std::string> contentSha = FileSha256(local);
  if (!contentSha) return ReportUndoFile(3018 /* "Could not open or create undo file %s" */);
  std::string keyword = "RESTORE, ";
  if (!m_env.Compress(local, savedLocal)) {
    win::DeleteFile(savedLocal);  // a partial compressed copy must not be taken for the plain one
    if (!m_env.Copy(local, savedLocal)) return ReportUndoFile(3018 /* "Could not open or create undo file %s" */);
    keyword = "BACKUP, ";
  }
  // The digests go first: a record is never without them, whatever stops the agent in between.
  const std::optional<std::string> copySha = FileSha256(savedLocal);
  if (!copySha || !RecordBackupSum(BackupSumsPath(), {savedNetwork, *copySha, *contentSha}) ||
      !AppendRecord(file, keyword + network + ", " + savedNetwork))
    return ReportUndoFile(3018 /* "Could not open or create undo file %s" */);
  return 0;
}

bool UndoFile::AppendRecord(win::FileHandle& file, const std::string& text) {
  std::string line = text;
  if (!m_env.Seal(&line)) return false;
  line += '\n';
  return win::AppendFile(file, line.data(), line.size());
}

int UndoFile::RecordUndoScript(const std::string& lines) {
  if (UndoRecordingOff() || lines.empty()) return 0;
  win::FileHandle file = OpenUndoFile(true);
  if (!file) return ReportUndoFile(3018 /* "Could not open or create undo file %s" */);
  std::string rest = lines;
  for (;;) {
    const std::size_t lf = rest.rfind('\n');
    const std::string part = lf == std::string::npos ? rest : rest.substr(lf + 1);
    if (!AppendRecord(file, part)) return ReportUndoFile(3018 /* "Could not open or create undo file %s" */);
    if (lf == std::string::npos) return 0;
    rest.resize(lf);
  }
}

int UndoFile::TrimUndoFile(std::int32_t maxNumberOfUndos) {
  win::FileHandle file = OpenUndoFile(false);
  if (!file) return 0;
  std::string content;
  if (!ReadUndoFileContent(file, &content)) return 0;
  const std::vector<UndoFileLine> lines = SplitUndoLines(content);
  std::vector<std::string> texts;
  std::int64_t headers = 0;
  for (const UndoFileLine& line : lines) {
    texts.push_back(UndoLineText(m_env, line.stored));
    if (IsDistributionHeader(texts.back())) ++headers;
  }
  std::int64_t surplus = headers - maxNumberOfUndos;
  if (surplus <= 0) return 1;
  std::optional<std::size_t> keepIndex;
  for (std::size_t i = 0; i < lines.size() && !keepIndex; ++i) {
    if (IsDistributionHeader(texts[i]) && --surplus < 0) keepIndex = i;
  }
  // A name the kept blocks use is not the dropped block's any more (a block left behind by an
  // agent stopped while it was taken out, whose copies were restored and their names used again).
  std::set<std::string> kept;
  for (std::size_t i = keepIndex.value_or(lines.size()); i < lines.size(); ++i) {
    if (IsRestoreRecord(texts[i])) kept.insert(m_env.Field(texts[i], 3));
  }
  std::set<std::string> deleted;
  for (std::size_t i = 0; i < keepIndex.value_or(lines.size()); ++i) {
    if (!IsRestoreRecord(texts[i])) continue;
    const std::string saved = m_env.Field(texts[i], 3);
    if (saved.empty() || kept.count(saved)) continue;
    std::string local = saved;
    if (m_env.ToLetter(&local)) m_env.Delete(local, UndoDeleteClearReadOnly);
    deleted.insert(saved);
  }
  std::optional<std::size_t> keepFrom;
  if (keepIndex) keepFrom = lines[*keepIndex].begin;
  ForgetBackupSums(BackupSumsPath(), deleted);
  if (keepFrom) {
    ReplaceWholeFile(UndoFilePath(), std::string_view(content).substr(*keepFrom), &file);
  } else {
    file.Close();
    win::DeleteFile(UndoFilePath());
  }
  return 1;
}

}  // namespace agent
