// BackupSums: the SHA-256 of every saved copy and of the content it saved, kept in a side file
// beside the undo file (WSAGENT.UNS) so that the undo file keeps its format. A restore checks
// the copy against it first: a copy altered on disk is not put back.
#pragma once

#include <optional>
#include <set>
#include <string>

namespace agent {

struct BackupSum {
  std::string savedCopy;   // the saved copy's path as its undo record names it
  std::string copySha;     // lower-case hexadecimal of the saved copy's bytes
  std::string contentSha;  // ... of the file it saved, as it was
};

// Lower-case hexadecimal SHA-256 of a file's bytes; nullopt when it cannot be read.
std::optional<std::string> FileSha256(const std::string& dosPath);

// Appends one entry ("savedCopy TAB copySha TAB contentSha"); false when it cannot be written.
bool RecordBackupSum(const std::string& sumsPath, const BackupSum& sum);

// The last entry for a saved copy (names come round again after the counter wraps: the latest
// entry is the one that counts). nullopt when there is none.
std::optional<BackupSum> FindBackupSum(const std::string& sumsPath, const std::string& savedCopy);

// Drops the entries of the saved copies named (they were deleted); true when nothing was to be
// dropped or the file was rewritten.
bool ForgetBackupSums(const std::string& sumsPath, const std::set<std::string>& savedCopies);

}  // namespace agent
