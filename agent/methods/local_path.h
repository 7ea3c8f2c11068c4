// Small path pieces shared by the local file operations.
#pragma once

#include <string>

#include "platform/error.h"

namespace agent::localpath {

// Directory and name of a full path: the directory runs up to the last "\", or through the "\"
// that follows a drive colon ("C:\" for "C:\X"); the name is the rest.
void SplitDirectory(const std::string& path, std::string* directory, std::string* name);

// directory + "\" + name, without doubling a final "\".
std::string Join(const std::string& directory, const std::string& name);

bool HasWildcard(const std::string& path);

// GetFileAttributes, or INVALID_FILE_ATTRIBUTES.
win::DWORD Attributes(const std::string& path);
bool Exists(const std::string& path);
bool IsDirectory(const std::string& path);

// The full DOS path (the path itself when it cannot be folded).
std::string FullPath(const std::string& path);

// True when the full path, with a "\" added, begins with one of the locked directories followed
// by "\" (without case).
bool StartsWithDirectory(const std::string& fullPath, const std::string& directory);

}  // namespace agent::localpath
