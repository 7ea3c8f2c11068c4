// The undo file as text: its lines with their places, the record kinds, and the whole-file reads
// and replacements the undo operations share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "agent/undo/undo_environment.h"
#include "platform/file.h"

namespace agent {

// One stored line: where it starts, where the next one starts, and the line without its end.
struct UndoFileLine {
  std::size_t begin = 0;
  std::size_t next = 0;
  std::string_view stored;
};

// The lines of a file's content (a final line without a line feed counts; CR before LF is dropped).
std::vector<UndoFileLine> SplitUndoLines(std::string_view content);

// The text of a stored line: after the seal when it has the sealed shape, else the whole line.
std::string UndoLineText(UndoEnvironment& env, std::string_view stored);

// The word before the first comma or blank, upper-cased: START_DISTRIBUTION, RESTORE, BACKUP.
std::string UndoKeyword(std::string_view text);
bool IsDistributionHeader(std::string_view text);
bool IsRestoreRecord(std::string_view text);  // RESTORE or BACKUP

// The whole content of an open file, read from its start; false on a read error.
bool ReadUndoFileContent(win::FileHandle& file, std::string* content);

// Writes content to a temporary file beside path and renames it over path, so that a crash
// leaves the old or the new file whole. holder, when open, is closed just before the rename.
bool ReplaceWholeFile(const std::string& path, std::string_view content, win::FileHandle* holder = nullptr);

// The names of the undo file and its side file of backup digests in the agent directory.
std::string UndoFilePath();
std::string BackupSumsPath();

}  // namespace agent
