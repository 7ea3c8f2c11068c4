// The five profile operations on script and settings files.
#include "agent/script/profile_operations.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "agent/script/file_rewrite.h"
#include "agent/script/line_reader.h"
#include "agent/script/profile_text.h"
#include "agent/script/script_line.h"
#include "platform/profile.h"

namespace agent {

namespace {

// Reads and edits the sections and key=value lines of settings and script files on disk. Reads
// stream the file through a FileLineReader that SeekSection leaves just below the section's
// header. Changes go through ChangeProfile, which hands the text in memory to an edit callback and
// writes the file only when the callback answers Changed. Unchanged ends in success without a
// write, and Failed means that the callback has already put the error into the FileOpContext.
enum class Edit { Failed, Unchanged, Changed };

bool OpenForReading(FileOpContext& ctx, const std::string& file, win::FileHandle* handle) {
  *handle = win::CreateFile(file, win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_EXISTING);
  if (*handle) return true;
  SetErrorFromLastError(ctx, kErrorNoFile, file);
  return false;
}

// Reads up to the section's header; false with -141 (or the read error) when there is none.
bool SeekSection(FileOpContext& ctx, const std::string& file, const std::string& section, FileLineReader& reader) {
  FileLine line;
  while (reader.Next(&line)) {
    if (IsSectionHeader(line.text, section)) return true;
  }
  // Next returns false at the end of the file and on a read error alike; Failed() tells the two
  // apart.
  if (reader.Failed()) SetErrorFromLastError(ctx, kErrorNoFile, file);
  else ctx.SetError(kErrorNoSection, section, std::string());
  return false;
}

std::string FileNameOf(const std::string& path) {
  // "C:\WINDOWS\win.ini" and "C:win.ini" both give "win.ini"; the colon covers a path with a drive
  // but no directory.
  size_t sep = path.find_last_of("\\/:");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// Values written through the platform's profile functions must be on disk before the file is read.
void FlushPlatformProfile(const std::string& file) {
  // With section, key and value all null, Windows writes no value but flushes its cached copy of
  // the file.
  win::WritePrivateProfileString(nullptr, nullptr, nullptr, file.c_str());
  if (EqualsNoCase(FileNameOf(file), "WIN.INI")) win::WriteProfileString(nullptr, nullptr, nullptr);
}

// The frame of every change: refuse network paths, flush the platform's copy, read the file under
// a handle that keeps other writers out, edit in memory and replace the file when the text changed.
bool ChangeProfile(FileOpContext& ctx, const std::string& file, bool createWhenMissing,
                   const std::function<Edit(ProfileText&)>& edit) {
  ctx.Clear();
  // Checked before the flush and the open, so that a refused path is not touched at all.
  if (IsNetworkPath(file)) {
    ctx.SetError(kErrorInvalidFile, file, std::string());
    return false;
  }
  FlushPlatformProfile(file);
  win::FileHandle handle;
  bool missing = false;
  std::string content;
  FileStatus status;
  if (OpenForRewrite(ctx, file, &handle, &missing)) {
    if (!ReadWholeFile(handle, &content)) {
      SetErrorFromLastError(ctx, kErrorNoFile, file);
      return false;
    }
    status = ReadFileStatus(file);
    // A change is a change: the file gets a new time, but keeps its attributes.
    status.times = false;
  } else if (!missing || !createWhenMissing) {
    return false;
  } else {
    // A missing file that may be created is no failure: the error of the open is dropped, content
    // stays empty and the edit starts from no lines.
    ctx.Clear();
  }
  ProfileText text(content);
  switch (edit(text)) {
    case Edit::Failed: return false;
    case Edit::Unchanged: return true;
    case Edit::Changed: break;
  }
  return ReplaceFileContent(ctx, file, text.Content(), status, &handle);
}

// The section of a change that needs one, or -141.
std::optional<ProfileText::Section> NeedSection(FileOpContext& ctx, const ProfileText& text, const std::string& section) {
  std::optional<ProfileText::Section> found = text.FindSection(section);
  if (!found) ctx.SetError(kErrorNoSection, section, std::string());
  return found;
}

// Returns true when the key is refused. The callers ask before ChangeProfile, so an empty key is
// reported ahead of a network path or a missing file.
bool RefuseEmptyKey(FileOpContext& ctx, const std::string& file, const std::string& key) {
  if (!key.empty()) return false;
  ctx.SetError(kErrorEmptyKey, file, std::string());
  return true;
}

}  // namespace

bool IsNetworkPath(const std::string& path) { return path.find("\\\\") != std::string::npos; }

bool ReadProfileSectionLines(FileOpContext& ctx, const std::string& file, const std::string& section, size_t size,
                             std::vector<std::string>* lines, bool* more) {
  lines->clear();
  *more = false;
  ctx.Clear();
  win::FileHandle handle;
  if (!OpenForReading(ctx, file, &handle)) return false;
  FileLineReader reader(handle);
  if (!SeekSection(ctx, file, section, reader)) return false;
  if (ReadLiveSectionLines(reader, size, lines, more)) return true;
  SetErrorFromLastError(ctx, kErrorNoFile, file);
  return false;
}

bool ReadProfileValue(FileOpContext& ctx, const std::string& file, const std::string& section, const std::string& key,
                      const std::string& defaultValue, std::string* buffer, size_t size) {
  *buffer = defaultValue;
  if (key.empty()) {
    std::vector<std::string> lines;
    bool more = false;
    if (!ReadProfileSectionLines(ctx, file, section, size, &lines, &more)) return false;
    buffer->clear();
    for (const std::string& line : lines) {
      buffer->append(line);
      buffer->push_back('\0');
    }
    // Lines "A=1" and "B" give A=1, zero, B, zero, zero: 7 bytes. A section without live lines
    // gives a single zero, not the default.
    buffer->push_back('\0');
    return true;
  }
  ctx.Clear();
  win::FileHandle handle;
  if (!OpenForReading(ctx, file, &handle)) return false;
  FileLineReader reader(handle);
  if (!SeekSection(ctx, file, section, reader)) return false;
  FileLine line;
  // Stopping at the next header keeps a key of the same name in a later section from being taken.
  while (reader.Next(&line) && !BeginsSection(line.text)) {
    std::optional<std::string> lineKey = ProfileKeyOf(line.text);
    if (!lineKey || !EqualsNoCase(*lineKey, key)) continue;
    std::string_view value = ProfileValueOf(line.text);
    // With size 8 a value of 10 characters is cut to 7. Size 0 is handled apart because size - 1
    // would wrap to a huge number and let the whole value through.
    buffer->assign(value.substr(0, size == 0 ? 0 : std::min(value.size(), size - 1)));
    return true;
  }
  if (reader.Failed()) {
    SetErrorFromLastError(ctx, kErrorNoFile, file);
    return false;
  }
  return true;
}

bool WriteProfileValue(FileOpContext& ctx, const std::string& file, const std::string& section, const std::string& key,
                       const std::string& value) {
  if (RefuseEmptyKey(ctx, file, key)) return false;
  return ChangeProfile(ctx, file, true, [&](ProfileText& text) {
    // SetValue does not tell whether it changed anything, so the whole text is compared; setting a
    // value that is already there leaves the file alone.
    std::string before = text.Content();
    text.SetValue(section, key, value);
    return text.Content() == before ? Edit::Unchanged : Edit::Changed;
  });
}

bool DeleteProfileKey(FileOpContext& ctx, const std::string& file, const std::string& section, const std::string& key,
                      const std::string& valuePrefix) {
  if (RefuseEmptyKey(ctx, file, key)) return false;
  return ChangeProfile(ctx, file, false, [&](ProfileText& text) {
    std::optional<ProfileText::Section> found = NeedSection(ctx, text, section);
    if (!found) return Edit::Failed;
    // A key or prefix that matches no line is a success without a write, unlike the missing
    // section above.
    return text.DeleteKey(*found, key, valuePrefix) ? Edit::Changed : Edit::Unchanged;
  });
}

bool ClearProfileSection(FileOpContext& ctx, const std::string& file, const std::string& section) {
  return ChangeProfile(ctx, file, false, [&](ProfileText& text) {
    std::optional<ProfileText::Section> found = NeedSection(ctx, text, section);
    if (!found) return Edit::Failed;
    return text.ClearSection(*found) ? Edit::Changed : Edit::Unchanged;
  });
}

bool InsertProfileLine(FileOpContext& ctx, const std::string& file, const std::string& section, const std::string& key,
                       const std::string& text) {
  return ChangeProfile(ctx, file, true, [&](ProfileText& profile) {
    // Older lines of key are neither looked for nor removed. ReadProfileValue takes the first
    // match, so the new line hides an older one with the same key.
    profile.InsertFirst(section, key.empty() ? text : key + "=" + text);
    return Edit::Changed;
  });
}

}  // namespace agent
