// EngineLocalPaths: the path operations' workstation side over the agent's
// local engines.
#include <cstring>

#include "agent/methods/copy_engine.h"
#include "agent/methods/drive_mapping.h"
#include "agent/methods/file_service.h"
#include "agent/methods/local_file_ops.h"
#include "agent/methods/versioned_install.h"
#include "platform/filesys.h"

namespace agent {

namespace {

// Links the path operations' workstation side to the agent's local engines. An engine call builds
// a sink from the caller's notify target, runs on the shared m_ctx and passes its answer through
// Handed, which moves the error to the caller and empties the context for the next call. Compress
// and Expand take no sink, so they announce nothing. ResolveLocal, Status, IsInUse and Notify
// leave the context alone and answer directly.
NotificationSink SinkOf(const NotifyTarget& notify) { return NotificationSink(notify.target, notify.message); }

// Seconds since 1970 as the 32-bit fields of the status record carry them.
std::int32_t StatusTime(const win::FILETIME& time) {
  // FILETIME counts 100-nanosecond ticks from 1601; the first constant is the span up to 1970.
  constexpr std::uint64_t kTicksTo1970 = 116444736000000000ull, kTicksPerSecond = 10000000;
  const std::uint64_t ticks = win::FileTimeTicks(time);
  // The subtraction below is unsigned, so an earlier or zero time would wrap to a huge value.
  if (ticks <= kTicksTo1970) return 0;
  const std::uint64_t seconds = (ticks - kTicksTo1970) / kTicksPerSecond;
  // Later times stay at the 32-bit limit in 2038, where the cast would otherwise turn negative.
  return seconds > 0x7fffffff ? 0x7fffffff : static_cast<std::int32_t>(seconds);
}

}  // namespace

bool EngineLocalPaths::Handed(FileErrorSink& errors, bool done) {
  // The test is on the code, not on done, so a warning left by a successful engine also reaches
  // the caller.
  if (m_ctx.ErrorCode() != 0) errors.SetErrorText(m_ctx.ErrorCode(), m_ctx.ErrorText());
  // Clearing comes after the copy; a code left here could be handed on as the error of a later
  // call.
  m_ctx.Clear();
  return done;
}

bool EngineLocalPaths::ResolveLocal(std::string* path, const std::string& localName) {
  return TheDriveMapping().MapToLetter(path, localName, true);
}

bool EngineLocalPaths::Copy(FileErrorSink& errors, const std::string& source, const std::string& destination,
                            std::uint32_t flags, const NotifyTarget& notify) {
  // The agent:: is needed: inside the class, plain Copy finds this member and not the engine.
  return Handed(errors, agent::Copy(m_ctx, source, destination, flags, SinkOf(notify)));
}

bool EngineLocalPaths::ExpandArchive(FileErrorSink& errors, const std::string& archive, const std::string& directory,
                                     std::uint32_t flags, const NotifyTarget& notify) {
  return Handed(errors, ExpandArchiveLocal(m_ctx, archive, directory, flags, SinkOf(notify)));
}

bool EngineLocalPaths::InstallVersion(FileErrorSink& errors, const std::string& source, const std::string& destination,
                                      std::uint32_t flags, const NotifyTarget& notify) {
  return Handed(errors, VersionedInstall(m_ctx, source, destination, flags, SinkOf(notify)));
}

bool EngineLocalPaths::Delete(FileErrorSink& errors, const std::string& path, std::uint32_t flags,
                              const LockedDirectoryList* locked, const NotifyTarget& notify) {
  return Handed(errors, DeleteLocal(m_ctx, path, flags, locked, SinkOf(notify)));
}

bool EngineLocalPaths::Status(const std::string& path, CFileStatus* status) {
  win::FileInformation info;
  std::string full;
  // Both calls come before the record is touched, so a failure leaves the caller's status as it
  // was.
  if (!win::GetFileInformation(path, &info) || !win::GetFullPathName(path, &full)) return false;
  *status = CFileStatus();
  status->m_ctime = StatusTime(info.creationTime);
  status->m_mtime = StatusTime(info.lastWriteTime);
  status->m_atime = StatusTime(info.lastAccessTime);
  // A 3 GB file (3221225472 bytes) would turn negative in the signed field, so it is given as
  // 0x7fffffff.
  status->m_size = info.size > 0x7fffffff ? 0x7fffffff : static_cast<std::int32_t>(info.size);
  // The field holds eight bits: attributes 0x820 are kept as 0x20.
  status->m_attribute = static_cast<std::uint8_t>(info.attributes & 0xFF);
  // The copy stops one byte short of the array, so the last byte keeps what the reset above gave
  // it; a longer path is cut.
  std::strncpy(status->m_szFullName, full.c_str(), sizeof status->m_szFullName - 1);
  return true;
}

bool EngineLocalPaths::MakeDirectory(FileErrorSink& errors, const std::string& path, const NotifyTarget& notify) {
  return Handed(errors, MakeDirectoryLocal(m_ctx, path, SinkOf(notify)));
}

bool EngineLocalPaths::SetAttributes(FileErrorSink& errors, const std::string& path, std::uint32_t set,
                                     std::uint32_t clear, const NotifyTarget& notify) {
  return Handed(errors, SetAttributesLocal(m_ctx, path, set, clear, SinkOf(notify)));
}

bool EngineLocalPaths::Compress(FileErrorSink& errors, const std::string& source, const std::string& destination,
                                std::uint32_t flags) {
  return Handed(errors, CompressFileLocal(m_ctx, source, destination, flags));
}

bool EngineLocalPaths::Expand(FileErrorSink& errors, const std::string& source, const std::string& destination,
                              std::uint32_t flags) {
  return Handed(errors, ExpandFileLocal(m_ctx, source, destination, flags));
}

bool EngineLocalPaths::IsInUse(const std::string& path) { return IsFileInUse(path); }

std::int32_t EngineLocalPaths::Notify(const NotifyTarget& notify, std::int32_t code, const std::string& text) {
  return SinkOf(notify).Notify(code, text);
}

}  // namespace agent
