// Line splitting with byte positions, in memory and buffered from a file.
#include "agent/script/line_reader.h"

#include "agent/script/script_line.h"

namespace agent {

namespace {

// A line reader reads a page at a time: marking a line done reads only around the one line.
constexpr size_t kLineChunk = 4096;
constexpr size_t kWholeFileChunk = 65536;

std::string_view CutText(std::string_view content) {
  size_t cut = content.find('\x1a');
  return cut == std::string_view::npos ? content : content.substr(0, cut);
}

}  // namespace

bool SplitFirstLine(std::string_view data, bool atEnd, FileLine* line) {
  if (data.empty()) return false;
  // A line feed within the first 4096 bytes ends the line; a carriage return before it belongs to
  // the line end, so CR/LF text holds the same 4095 characters as LF text.
  size_t window = data.size() < kLineBufferSize + 1 ? data.size() : kLineBufferSize + 1;
  size_t lf = data.substr(0, window).find('\n');
  size_t contentSize;
  size_t rawSize;
  if (lf != std::string_view::npos &&
      (lf <= kMaxLineLength || (lf == kMaxLineLength + 1 && data[lf - 1] == '\r'))) {
    rawSize = lf + 1;
    contentSize = (lf > 0 && data[lf - 1] == '\r') ? lf - 1 : lf;
  } else if (data.size() >= kMaxLineLength + 2 || (atEnd && data.size() > kMaxLineLength)) {
    rawSize = contentSize = kMaxLineLength;
  } else if (atEnd) {
    rawSize = contentSize = data.size();
  } else {
    return false;
  }
  line->rawSize = rawSize;
  line->raw = data.substr(0, rawSize);
  line->text = CutText(data.substr(0, contentSize));
  return true;
}

std::vector<FileLine> SplitLines(std::string_view content) {
  std::vector<FileLine> lines;
  size_t pos = 0;
  FileLine line;
  while (SplitFirstLine(content.substr(pos), true, &line)) {
    line.offset = static_cast<int64_t>(pos);
    lines.push_back(line);
    pos += line.rawSize;
  }
  return lines;
}

bool FileLineReader::Fill() {
  if (m_pos > 0) {
    m_buffer.erase(0, m_pos);
    m_pos = 0;
  }
  size_t old = m_buffer.size();
  m_buffer.resize(old + kLineChunk);
  size_t done = 0;
  if (!win::ReadFile(m_file, m_buffer.data() + old, kLineChunk, &done)) {
    m_buffer.resize(old);
    m_failed = true;
    return false;
  }
  m_buffer.resize(old + done);
  if (done == 0) m_eof = true;
  return true;
}

bool FileLineReader::Next(FileLine* line) {
  for (;;) {
    std::string_view data(m_buffer.data() + m_pos, m_buffer.size() - m_pos);
    if (SplitFirstLine(data, m_eof, line)) {
      line->offset = m_offset;
      m_pos += line->rawSize;
      m_offset += static_cast<int64_t>(line->rawSize);
      return true;
    }
    if (m_eof || m_failed || !Fill()) return false;
  }
}

bool FileLineReader::Seek(int64_t offset) {
  // A position inside what was read already needs no seek and no read.
  const int64_t bufferStart = m_offset - static_cast<int64_t>(m_pos);
  if (!m_failed && offset >= bufferStart && offset < bufferStart + static_cast<int64_t>(m_buffer.size())) {
    m_pos = static_cast<size_t>(offset - bufferStart);
    m_offset = offset;
    return true;
  }
  if (!win::SetFilePointer(m_file, offset, win::FILE_BEGIN)) {
    m_failed = true;
    return false;
  }
  m_buffer.clear();
  m_pos = 0;
  m_offset = offset;
  m_eof = false;
  return true;
}

bool ReadLiveSectionLines(FileLineReader& reader, size_t size, std::vector<std::string>* lines, bool* more) {
  lines->clear();
  *more = false;
  size_t spaceLeft = size;
  FileLine line;
  while (reader.Next(&line)) {
    if (BeginsSection(line.text)) break;
    if (line.text.empty() || line.text.front() == ';') continue;
    if (line.text.size() + 1 >= spaceLeft) {
      // Read again once the lines before it are done. A line that can never fit is handed over
      // cut, so that it is rejected and marked done instead of stopping the section for good.
      if (lines->empty() && spaceLeft >= 2) lines->emplace_back(line.text.substr(0, spaceLeft - 2));
      *more = true;
      break;
    }
    lines->emplace_back(line.text);
    spaceLeft -= line.text.size() + 1;
  }
  if (reader.Failed()) {
    lines->clear();
    return false;
  }
  return true;
}

bool SeekLineStart(FileLineReader& reader, int64_t offset) {
  if (offset <= 0) return offset == 0 && reader.Seek(0);
  if (!reader.Seek(offset - 1)) return false;
  FileLine before;
  return reader.Next(&before) && before.rawSize == 1 && before.raw[0] == '\n';
}

bool ReadWholeFile(win::FileHandle& file, std::string* content) {
  content->clear();
  if (!win::SetFilePointer(file, 0, win::FILE_BEGIN)) return false;
  for (;;) {
    size_t old = content->size();
    content->resize(old + kWholeFileChunk);
    size_t done = 0;
    if (!win::ReadFile(file, content->data() + old, kWholeFileChunk, &done)) return false;
    content->resize(old + done);
    if (done == 0) return true;
  }
}

}  // namespace agent
