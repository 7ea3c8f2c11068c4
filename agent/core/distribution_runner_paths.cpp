// The runner's workstation side of the path operations.
#include "agent/core/distribution_runner_paths.h"

#include <algorithm>
#include <cstring>

#include "agent/methods/copy_engine.h"
#include "agent/methods/drive_mapping.h"
#include "agent/methods/local_file_ops.h"
#include "agent/methods/notification_sink.h"
#include "platform/filesys.h"

namespace agent {

namespace {

// Forwards path operations on the workstation to the local file engines and hands back their
// results. The engines that copy, delete, compress or change files get the run's context m_ctx,
// which is why those overrides leave the error sink unnamed. SinkOf wraps the caller's notify
// target and message in a sink made for that one call. InstallVersion differs: it attempts nothing
// and reports to the sink it was given.
NotificationSink SinkOf(const NotifyTarget& notify) { return NotificationSink(notify.target, notify.message); }

}  // namespace

bool RunnerLocalPaths::ResolveLocal(std::string* path, const std::string& localName) {
  return TheDriveMapping().MapToLetter(path, localName, true);
}

bool RunnerLocalPaths::Copy(FileErrorSink&, const std::string& source, const std::string& destination,
                            std::uint32_t flags, const NotifyTarget& notify) {
  // The qualifier is needed: inside the class, plain Copy would find this member, which hides the
  // free function.
  return agent::Copy(m_ctx, source, destination, flags, SinkOf(notify));
}

bool RunnerLocalPaths::ExpandArchive(FileErrorSink&, const std::string& archive, const std::string& directory,
                                     std::uint32_t flags, const NotifyTarget& notify) {
  return ExpandArchiveLocal(m_ctx, archive, directory, flags, SinkOf(notify));
}

bool RunnerLocalPaths::InstallVersion(FileErrorSink& errors, const std::string& source, const std::string&,
                                      std::uint32_t, const NotifyTarget&) {
  errors.SetErrorText(CopyFailed, source);
  return false;
}

bool RunnerLocalPaths::Delete(FileErrorSink&, const std::string& path, std::uint32_t flags,
                              const LockedDirectoryList* locked, const NotifyTarget& notify) {
  return DeleteLocal(m_ctx, path, flags, locked, SinkOf(notify));
}

bool RunnerLocalPaths::Status(const std::string& path, CFileStatus* status) {
  win::FileInformation info;
  // On failure *status stays untouched, so callers must test the result first.
  if (!win::GetFileInformation(path, &info)) return false;
  *status = CFileStatus{};
  // The size is stored as a signed 32-bit value, so larger files are capped: 3221225472 bytes are
  // given as 2147483647, where a bare cast would turn negative.
  status->m_size = static_cast<std::int32_t>(std::min<std::uint64_t>(info.size, 0x7fffffff));
  // Keeps the low eight attribute bits, so 0x821 becomes 0x21 and flags such as compressed (0x800)
  // are dropped.
  status->m_attribute = static_cast<std::uint8_t>(info.attributes & 0xff);
  return true;
}

bool RunnerLocalPaths::MakeDirectory(FileErrorSink&, const std::string& path, const NotifyTarget& notify) {
  return MakeDirectoryLocal(m_ctx, path, SinkOf(notify));
}

bool RunnerLocalPaths::SetAttributes(FileErrorSink&, const std::string& path, std::uint32_t set, std::uint32_t clear,
                                     const NotifyTarget& notify) {
  return SetAttributesLocal(m_ctx, path, set, clear, SinkOf(notify));
}

bool RunnerLocalPaths::Compress(FileErrorSink&, const std::string& source, const std::string& destination,
                                std::uint32_t flags) {
  return CompressFileLocal(m_ctx, source, destination, flags);
}

bool RunnerLocalPaths::Expand(FileErrorSink&, const std::string& source, const std::string& destination,
                              std::uint32_t flags) {
  return ExpandFileLocal(m_ctx, source, destination, flags);
}

bool RunnerLocalPaths::IsInUse(const std::string& path) { return IsFileInUse(path); }

std::int32_t RunnerLocalPaths::Notify(const NotifyTarget& notify, std::int32_t code, const std::string& text) {
  return SinkOf(notify).Notify(code, text);
}

}  // namespace agent
