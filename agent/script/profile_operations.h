// The agent's own profile operations on script and settings files. Unlike the platform's profile
// functions they fail when the file or section is missing, and every change replaces the whole
// file through a temporary file beside it. Each keeps its failure in the FileOpContext (cleared
// at the start of every call):
//   -101 the file is missing or cannot be read (with the cause), -103 a network path (two
//   backslashes in a row) given to a change, -104 the new file cannot be made or put in place
//   (also: the file cannot be opened for writing, or no temporary name is free), -111 an empty
//   key, -141 the section is missing (the text is the section name).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "agent/methods/file_op_context.h"

namespace agent {

// The live lines of a section as the command buffer takes them: empty lines and lines beginning
// with ";" skipped, each line stored with a terminating zero, stopping before a line whose length
// plus one is not smaller than the space left of `size` bytes (one byte stays for the final
// zero). *more is set when lines were left for a later read. A first line too long for the space
// is taken cut to fit (it cannot validate, and is rejected and marked done).
bool ReadProfileSectionLines(FileOpContext& ctx, const std::string& file, const std::string& section, size_t size,
                             std::vector<std::string>* lines, bool* more);

// *buffer first receives the default. With a key: the text after the first "=" of the first line
// of the section whose key matches (no case, control characters removed, trailing blanks dropped),
// at most size - 1 characters; a missing key leaves the default and succeeds. With an empty key:
// the section's live lines, each followed by a zero, and one more zero (as ReadCommands).
bool ReadProfileValue(FileOpContext& ctx, const std::string& file, const std::string& section, const std::string& key,
                      const std::string& defaultValue, std::string* buffer, size_t size);

// Replaces the first line of key by its own text through the "=" followed by value, or adds
// key=value as the last line of the section; creates the section at the end and the file when missing.
bool WriteProfileValue(FileOpContext& ctx, const std::string& file, const std::string& section, const std::string& key,
                       const std::string& value);

// Removes every line of key in the section whose value begins with valuePrefix (no case; empty:
// every line of key).
bool DeleteProfileKey(FileOpContext& ctx, const std::string& file, const std::string& section, const std::string& key,
                      const std::string& valuePrefix);

// Removes every line of the section; the header stays.
bool ClearProfileSection(FileOpContext& ctx, const std::string& file, const std::string& section);

// Writes key=text (the bare text when key is empty) as the first line after the section's header,
// creating the section at the end and the file when missing.
bool InsertProfileLine(FileOpContext& ctx, const std::string& file, const std::string& section, const std::string& key,
                       const std::string& text);

// True for a path the changes refuse: two backslashes in a row anywhere.
bool IsNetworkPath(const std::string& path);

}  // namespace agent
