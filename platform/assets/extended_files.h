// The extended file list: files that an extended inventory program (`ExtendedInventoryRun`)
// leaves on the station, carried into the inventory with their text.
#pragma once

#include <cstddef>
#include <string>

#include "platform/assets/ini_writer.h"

namespace assets {

// Bounds of the text carried per file: the rest is left out and the section says so.
constexpr size_t kMaxExtendedBytes = 64 * 1024;
constexpr size_t kMaxExtendedLines = 1000;
constexpr size_t kMaxExtendedLineLength = 1024;

// One [Extended N] section per item of the comma-separated list (full DOS paths): the file's
// record and its lines as Line1 .. LineN; a file that cannot be read gets Error instead.
// Returns the number of sections written.
size_t WriteExtendedFiles(IniWriter& ini, const std::string& list);

}  // namespace assets
