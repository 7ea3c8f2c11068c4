// The three C exports of PAKLIB32.DLL.
#include <string>

#include "platform/path.h"
#include "platform/paklib/archive_expand.h"
#include "platform/paklib/notifier.h"
#include "platform/paklib/paklib.h"
#include "platform/paklib/paklib_internal.h"
#include "platform/paklib/single_file.h"

// Wraps the archive library in a C interface: C strings come in, the station is loaded if need be,
// and the answer is 1 or 0. ExpandArchive hands its work to ExpandArchiveInto and copies the
// failure and the last path into the caller's buffers. CompressFile and ExpandFile both run
// through SingleFile with a different operation; it drops the failure details, so their callers
// learn only whether the call worked.
#define PAKLIB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A null argument becomes an empty string, since building a std::string from null is undefined.
std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// Runs a single-file operation on host paths; the destination must be replaceable (the agent
// clears its read-only attribute first when it may) and keeps its other attributes.
template <typename Operation>
int32_t SingleFile(const char* source, const char* destination, Operation operation) {
  std::string sourceHost, destHost;
  paklib::Failure failure;
  if (!paklib::EnsureStation(&failure) || !paklib::HostPath(Text(source), &sourceHost, &failure, 0) ||
      !paklib::HostPath(Text(destination), &destHost, &failure, 0) ||
      !paklib::ReplaceProblem(Text(destination), false).empty()) {
    return 0;
  }
  // Must be read before the operation, whose commit renames a new file over the old one and so
  // loses the old attributes.
  paklib::KeptAttributes kept(Text(destination));
  if (!operation(sourceHost, destHost, &failure)) return 0;
  kept.Restore();
  return 1;
}

}  // namespace

PAKLIB_EXPORT int32_t ExpandArchive(const char* workDir, const char* archive, const char* destDir, int32_t reserved,
                                    int32_t* errorCode, char* errorText, char* errorDetail, uint32_t flags,
                                    void* notifyTarget, uint32_t notifyMessage, char* workBuffer) {
  (void)workDir;
  (void)reserved;
  paklib::Failure failure;
  std::string lastPath;
  paklib::Notifier notifier(notifyTarget, notifyMessage, (flags & PAKLIB_NOTIFY) != 0);
  bool ok = paklib::EnsureStation(&failure) &&
            paklib::ExpandArchiveInto(Text(archive), Text(destDir), flags, notifier, &lastPath, &failure);
  // Copied before the result is looked at, so the caller gets the last path after a failure too.
  paklib::CopyOut(lastPath, workBuffer, PAKLIB_WORK_SIZE);
  if (ok) return 1;
  if (errorCode) *errorCode = failure.code;
  paklib::CopyOut(failure.text, errorText, PAKLIB_TEXT_SIZE);
  paklib::CopyOut(failure.detail, errorDetail, PAKLIB_TEXT_SIZE);
  return 0;
}

PAKLIB_EXPORT int32_t CompressFile(const char* workPath, const char* source, const char* destination) {
  (void)workPath;
  return SingleFile(source, destination, paklib::CompressGzip);
}

PAKLIB_EXPORT int32_t ExpandFile(const char* workPath, const char* source, const char* destination) {
  (void)workPath;
  return SingleFile(source, destination, paklib::ExpandSingle);
}
