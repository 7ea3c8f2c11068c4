// File steps shared by the distribution log and the traces: text-mode bytes and an open that
// waits out a short hold by another writer.
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"

namespace agent::logfile {

// Appends text to *out as a text-mode write puts it on disk: every "\n" becomes "\r\n".
void AppendTextMode(std::string_view text, std::string* out);

// CreateFile that retries a sharing violation for about a second (another writer holds the file
// for one line at a time, so the wait is short). Other failures return at once. An empty handle
// with the last error when the file cannot be had.
win::FileHandle OpenWaiting(const std::string& dosPath, win::DWORD access, win::DWORD share, win::DWORD disposition);

// Writes bytes at the end of an open file in appending writes (win::AppendFile), so writers that
// share the file never overwrite each other. *newSize, when given, receives the size after the write.
bool AppendBytes(win::FileHandle& file, std::string_view bytes, int64_t* newSize = nullptr);

}  // namespace agent::logfile
