// LineReader: the lines of a script or settings file with the byte positions the rewrites need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace agent {

// One line as read: where it starts, how many bytes it takes in the file (with its line end) and
// its text. The text is cut at the first line feed or Ctrl-Z; a carriage return before the line
// feed is part of the line end. A line longer than 4095 characters is read as several lines, as a
// 4096-byte reading buffer would read it.
struct FileLine {
  int64_t offset = 0;
  size_t rawSize = 0;
  std::string_view raw;   // the bytes of the line with its line end
  std::string_view text;  // valid until the next read or while the data lives

  int64_t End() const { return offset + static_cast<int64_t>(rawSize); }
  bool EndsWithLineFeed() const { return !raw.empty() && raw.back() == '\n'; }
};

// Splits the first line off data. atEnd: no more bytes follow data. Returns false when data does
// not yet hold a whole line (more bytes are needed) or is empty.
bool SplitFirstLine(std::string_view data, bool atEnd, FileLine* line);

// Every line of an in-memory file, in order; views into content.
std::vector<FileLine> SplitLines(std::string_view content);

// Reads lines from an open file, buffered, from its current position.
class FileLineReader {
 public:
  explicit FileLineReader(win::FileHandle& file, int64_t startOffset = 0) : m_file(file), m_offset(startOffset) {}

  // The next line; false at the end of the file or on a read error (then Failed() is true).
  bool Next(FileLine* line);
  bool Failed() const { return m_failed; }
  // Continues at an absolute offset.
  bool Seek(int64_t offset);

 private:
  bool Fill();

  win::FileHandle& m_file;
  std::string m_buffer;
  size_t m_pos = 0;
  int64_t m_offset = 0;  // file offset of m_buffer[m_pos]
  bool m_eof = false;
  bool m_failed = false;
};

// The live lines (neither empty nor comments) from the reader's position to the end of the
// section, as a buffer of size bytes holds them with a zero after each: a line that does not fit
// stops the load (*more set); one that can never fit, when it comes first, is handed over cut so
// that it can be rejected and marked done. False on a read error (lines then empty).
bool ReadLiveSectionLines(FileLineReader& reader, size_t size, std::vector<std::string>* lines, bool* more);

// Positions the reader at offset when offset is the start of a line (the file's start, or the
// byte before it is a line feed): one seek and one buffered read. False, reader anywhere, when it
// is not.
bool SeekLineStart(FileLineReader& reader, int64_t offset);

// The whole content of an open file from its start; false on a read error (last error set).
bool ReadWholeFile(win::FileHandle& file, std::string* content);

}  // namespace agent
