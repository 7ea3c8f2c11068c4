// Private to the POSIX family: appending one whole line to a host file that several processes share.
#pragma once

#include <string>

namespace win::detail {

// Appends bytes (one record, its line end included) to hostPath, creating the file. The write
// happens under an exclusive lock of the file, so records of concurrent processes never mix.
// False with the last error set when the file cannot be opened or written.
bool AppendLineAtomically(const std::string& hostPath, const std::string& bytes);

}  // namespace win::detail
