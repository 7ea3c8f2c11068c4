// Reading a profile file whole and replacing it whole, safely against other processes and failures.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace win::profile_file {

// The DOS path a profile file name stands for (null: WIN.INI; no '\', '/' or ':': the Windows
// directory). False with the last error set when there is no station.
bool ProfilePath(const char* fileName, std::string* dosPath);

// The whole file, opened for reading with read and write shared. False with the last error of the
// open (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED for a directory, ...) or of the read.
bool ReadProfileFile(const std::string& dosPath, std::string* text);

// Gets the new text of a file from its old text (empty when the file does not exist); sets
// *changed to false when nothing is to be written (then a missing file is not created).
using Edit = std::function<std::string(std::string_view oldText, bool* changed)>;

// Applies edit to the file: profile writers of the station are serialised per directory; the old file
// is opened with write access denying write (proving that nobody else writes or denies writing),
// the new text goes to a temporary file in the same directory that gets the old file's attributes
// and is renamed over it. On any failure the old file is left as it was and the last error says why.
bool RewriteProfileFile(const std::string& dosPath, const Edit& edit);

}  // namespace win::profile_file
