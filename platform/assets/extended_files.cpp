// The extended files of the inventory.
#include "platform/assets/extended_files.h"

#include "platform/assets/file_items.h"
#include "platform/assets/file_record.h"
#include "platform/filesys.h"
#include "platform/find.h"

namespace assets {

namespace {

// The caller passes cut as true when it has already shortened the text; this function can only
// turn it on, never off.
void WriteLines(IniWriter& ini, const std::string& text, bool cut) {
  size_t count = 0, start = 0;
  // A final line break adds no empty line: "a\nb\n" gives Line1=a, Line2=b and Lines=2. Empty
  // lines in the middle are kept and counted.
  while (start < text.size() && count < kMaxExtendedLines) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxExtendedLineLength) {
      line.resize(kMaxExtendedLineLength);
      cut = true;
    }
    ini.Value("Line" + std::to_string(++count), line);
    start = end + 1;
  }
  // Text left over here means the line limit ended the loop.
  if (start < text.size()) cut = true;
  ini.Value("Lines", count);
  ini.Value("Cut", cut ? "1" : "0");
}

std::string ExtendedFileProblem(const std::string& path) {
  if (path.find_first_of("*?") != std::string::npos) return "a file path is expected, not a pattern";
  if (path.size() < 3 || path[1] != ':' || path[2] != '\\') return "not a full drive path";
  return "";
}

}  // namespace

size_t WriteExtendedFiles(IniWriter& ini, const std::string& list) {
  size_t n = 0;
  for (const std::string& path : SplitItems(list)) {
    ini.Section("Extended " + std::to_string(++n));
    std::string problem = ExtendedFileProblem(path);
    win::FindData data;
    // Each check runs only while problem is still empty, so the first reason found is the one
    // reported, and data is read only after a successful find.
    if (problem.empty() && !win::FindFirstFile(path, &data))
      problem = "not found (error " + std::to_string(win::GetLastError()) + ")";
    if (problem.empty() && (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY)) problem = "a directory";
    if (!problem.empty()) {
      ini.Value("Path", path);
      // The section number is already taken, so section N stays the Nth item of the list even when
      // items fail.
      ini.Value("Error", problem);
      continue;
    }
    FileRecord record;
    record.path = path;
    record.size = data.FileSize();
    record.date = DateText(data.ftLastWriteTime);
    std::string text;
    // One byte past the limit tells a cut text from one that fits.
    DigestFile(path, &record.sha256, &record.error, &text, kMaxExtendedBytes + 1);
    WriteFileRecord(ini, record);
    // After a read error the text may hold only a beginning, so no lines are written;
    // WriteFileRecord has already given the Error value.
    if (record.error.empty()) {
      bool cut = text.size() > kMaxExtendedBytes;
      if (cut) text.resize(kMaxExtendedBytes);
      WriteLines(ini, text, cut);
    }
  }
  return n;
}

}  // namespace assets
