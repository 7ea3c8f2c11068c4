// The versioned install of the copy engine: puts a file onto the workstation only when it is
// newer than the one there, through the platform's version installer (an SZDD source is expanded
// under the name stored inside it). Announcements and the "~" name of a destination in use are
// those of the plain copy (copy_engine_steps.h). docs/file-operations.md.
#pragma once

#include <cstdint>
#include <string>

#include "agent/methods/file_op_context.h"
#include "agent/methods/notification_sink.h"

namespace agent {

// Answers of CompareVersions.
enum VersionComparison : int {
  VersionSkipOlder = -1,  // the source is older, or cannot be read
  VersionSkipSame = 0,    // both have the same modification time
  VersionInstallNewer = 1,
  VersionInstallForced = 2,  // no destination, or a newer source without comparable records
};

// The version record of a file: its "\StringFileInfo\040904e4\FileVersion" text, empty when it
// has none.
std::string VersionRecord(const std::string& path);

// Two non-empty records that differ are compared as text without case (so "4.0.10" is older than
// "4.0.9"); otherwise an unreadable source skips, a missing destination installs forced, equal
// modification times skip, a newer source installs forced, an older one skips.
int CompareVersions(const std::string& sourceName, const std::string& sourceDirectory,
                    const std::string& destinationDirectory, const std::string& destinationName);

// Installs every file of the source pattern whose comparison allows it. Flag 0x10 forces the
// installer. Every new directory and each destination is announced (128) before anything is
// written; a destination in use is installed under its "~" name and announced (133). The empty
// placeholder of a new destination is made only after its announcement and removed whenever the
// install does not happen. Errors: -103, -104 (57367 in use, 57368 any other answer of the
// installer, cause 13 refused or no room), -105.
bool VersionedInstall(FileOpContext& ctx, const std::string& source, const std::string& destination, uint32_t flags,
                      const NotificationSink& sink);

}  // namespace agent
