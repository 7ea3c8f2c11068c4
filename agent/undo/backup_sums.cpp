// The side file of backup digests.
#include "agent/undo/backup_sums.h"

#include <vector>

#include "agent/undo/undo_text.h"
#include "platform/file.h"
#include "transport/sha256.h"

namespace agent {

namespace {

// Keeps the digests of saved copies in a text file of tab-separated lines. Recording appends one
// line; looking up and forgetting load the whole file, split it and parse each line, and a line
// with fewer than two tabs counts as no entry. Entries are appended or dropped but not edited in
// place, so one saved copy can have several.
std::optional<BackupSum> ParseSum(std::string_view line) {
  const std::size_t tab1 = line.find('\t');
  if (tab1 == std::string_view::npos) return std::nullopt;
  const std::size_t tab2 = line.find('\t', tab1 + 1);
  if (tab2 == std::string_view::npos) return std::nullopt;
  return BackupSum{std::string(line.substr(0, tab1)), std::string(line.substr(tab1 + 1, tab2 - tab1 - 1)),
                   std::string(line.substr(tab2 + 1))};
}

bool ReadSums(const std::string& sumsPath, std::string* content) {
  win::FileHandle file = win::CreateFile(sumsPath, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  if (!file) return false;
  return ReadUndoFileContent(file, content);
}

}  // namespace

std::optional<std::string> FileSha256(const std::string& dosPath) {
  win::FileHandle file =
      win::CreateFile(dosPath, win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_EXISTING);
  if (!file) return std::nullopt;
  transport::Sha256 digest;
  std::vector<char> buffer(65536);
  for (;;) {
    std::size_t done = 0;
    // A read error gives nullopt, not the digest of the part read so far, which would look like a
    // valid result.
    if (!win::ReadFile(file, buffer.data(), buffer.size(), &done)) return std::nullopt;
    // An empty file ends here on the first pass and still gets a digest, that of zero bytes.
    if (done == 0) break;
    digest.Update(buffer.data(), done);
  }
  const auto d = digest.Finish();
  if (!d) return std::nullopt;
  return transport::DigestHex(*d);
}

bool RecordBackupSum(const std::string& sumsPath, const BackupSum& sum) {
  win::FileHandle file =
      win::CreateFile(sumsPath, win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_READ, win::OPEN_ALWAYS);
  if (!file) return false;
  const std::string line = sum.savedCopy + "\t" + sum.copySha + "\t" + sum.contentSha + "\n";
  // Flushed before success is reported, because the undo file's record for this copy is appended
  // only after this returns true.
  return win::AppendFile(file, line.data(), line.size()) && win::FlushFileBuffers(file);
}

std::optional<BackupSum> FindBackupSum(const std::string& sumsPath, const std::string& savedCopy) {
  std::string content;
  if (!ReadSums(sumsPath, &content)) return std::nullopt;
  std::optional<BackupSum> found;
  for (const UndoFileLine& line : SplitUndoLines(content)) {
    std::optional<BackupSum> sum = ParseSum(line.stored);
    // There is no break: a later match replaces an earlier one, so the entry nearest the end of
    // the file is returned.
    if (sum && sum->savedCopy == savedCopy) found = std::move(sum);
  }
  return found;
}

bool ForgetBackupSums(const std::string& sumsPath, const std::set<std::string>& savedCopies) {
  if (savedCopies.empty()) return true;
  win::FileHandle file =
      win::CreateFile(sumsPath, win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  if (!file) return true;  // no side file: nothing to forget
  std::string content;
  if (!ReadUndoFileContent(file, &content)) return false;
  std::string kept;
  bool dropped = false;
  for (const UndoFileLine& line : SplitUndoLines(content)) {
    std::optional<BackupSum> sum = ParseSum(line.stored);
    if (sum && savedCopies.count(sum->savedCopy)) {
      dropped = true;
      continue;
    }
    // Lines that do not parse are kept as well. The stored text has lost its line end, so a line
    // feed is added back.
    kept.append(line.stored).append("\n");
  }
  if (!dropped) return true;
  // Until now this handle kept other writers out. It is handed over to be closed just before the
  // rename, which Windows refuses while the file is open without delete sharing.
  return ReplaceWholeFile(sumsPath, kept, &file);
}

}  // namespace agent
