// What the inventory says of one file: path, size, date, the PE file version and its SHA-256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/assets/ini_writer.h"
#include "platform/find.h"

namespace assets {

struct FileRecord {
  std::string path;     // full DOS path
  std::uint64_t size = 0;
  std::string date;     // last write, UTC, "YYYY-MM-DD HH:MM:SS"
  std::string version;  // FileVersion of the version resource; empty when the file has none
  std::string sha256;   // lower-case hexadecimal; empty when the file could not be read
  std::string error;    // why it could not be read; empty when it was
};

// The record of the file found as data at dosPath; the file is opened with read and write
// sharing allowed, so a file another opener holds with reading denied is recorded with an error.
FileRecord ReadFileRecord(const std::string& dosPath, const win::FindData& data);

// The record's keys in the current section.
void WriteFileRecord(IniWriter& ini, const FileRecord& record);

// "YYYY-MM-DD HH:MM:SS" of a file time; empty when it has no calendar form.
std::string DateText(const win::FILETIME& time);
std::string DateText(const win::SYSTEMTIME& time);

// SHA-256 of a file read through the platform (share modes apply); false with *error. head, when
// given, receives the first headLimit bytes.
bool DigestFile(const std::string& dosPath, std::string* sha256, std::string* error, std::string* head = nullptr,
                size_t headLimit = 0);

// The FileVersion text of a PE file's version resource (the first translation it lists, else the
// fixed part as a.b.c.d); empty when the file has no version resource.
std::string FileVersionText(const std::string& dosPath);

}  // namespace assets
