// Private to the POSIX family: the text files under security/ of the station root that hold the
// accounts and the protected directories, read whole and replaced whole under one lock.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace win::detail {

// Host path of a file in the station's security/ directory (which need not exist); empty without
// a station.
std::string SecurityFilePath(const std::string& name);

// The lines of a security file without their line ends (no file: none). False when it cannot be
// read.
bool ReadSecurityLines(const std::string& name, std::vector<std::string>* lines);

// Reads the lines, lets change edit them and, when it returns true, writes them back whole (a
// temporary file and a rename), all under an exclusive lock of the security directory, so two
// processes never lose each other's change. False (last error set) when change refused or the
// file could not be read or written.
bool UpdateSecurityLines(const std::string& name, const std::function<bool(std::vector<std::string>&)>& change);

// Tab-separated fields of a line, and the reverse.
std::vector<std::string> SplitFields(const std::string& line, char separator);
std::string JoinFields(const std::vector<std::string>& fields, char separator);

}  // namespace win::detail
