// Moves at the next system start: the NT family's list in the registry (PendingFileRenameOperations,
// pairs of "\??\" paths, a "!" before a destination that may be replaced, an empty destination for
// a deletion) and the 95 family's [rename] of WININIT.INI; and carrying both out at a start.
#include "platform/posix/pending_moves.h"

#include <optional>
#include <string_view>
#include <vector>

#include "platform/faults.h"
#include "platform/file.h"
#include "platform/filesys.h"
#include "platform/path.h"
#include "platform/posix/access.h"
#include "platform/posix/fs_posix.h"
#include "platform/posix/ini_text.h"
#include "platform/posix/posix.h"
#include "platform/posix/profile_file.h"
#include "platform/registry.h"
#include "platform/station.h"

namespace win {

namespace {

// Keeps two lists of file moves to be done at a later start, one in a registry value and one in
// WININIT.INI, as PendingMove records in which an empty destination means a deletion. Readers turn
// each store into such a list, and writers put a list back as a whole, removing the value or
// section when nothing is left. RegisterDelayedMove reads, extends and rewrites the registry list,
// while AppendWininitRename inserts one line into the ini text directly. CarryOutPendingMoves runs
// the registry list, then the ini one, and writes back the moves that failed, so a later run tries
// them again.
constexpr DWORD kCallNotImplemented = 120;  // ERROR_CALL_NOT_IMPLEMENTED
constexpr const char* kSessionManager = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr const char* kPendingValue = "PendingFileRenameOperations";
constexpr std::string_view kObjectPrefix = "\\??\\";
constexpr const char* kWininit = "WININIT.INI";
constexpr const char* kRenameSection = "rename";

// With no station the answer is false, so RegisterDelayedMove then refuses with
// kCallNotImplemented.
bool IsNtFamily() {
  const StationConfig* station = Station();
  return station && station->family == Family::NT;
}

// A path that lacks the prefix comes back unchanged.
std::string WithoutPrefix(std::string_view path) {
  if (path.substr(0, kObjectPrefix.size()) == kObjectPrefix) path.remove_prefix(kObjectPrefix.size());
  return std::string(path);
}

// The list's strings in order; the list ends at its first empty source.
std::vector<PendingMove> ParseRegistryList(const std::string& data) {
  std::vector<PendingMove> moves;
  std::size_t at = 0;
  // Takes the string up to the next zero, or to the end of the data when the last zero is missing.
  // False means the data is used up; an empty string still counts as one.
  auto next = [&](std::string* out) {
    if (at >= data.size()) return false;
    std::size_t zero = data.find('\0', at);
    if (zero == std::string::npos) zero = data.size();
    *out = data.substr(at, zero - at);
    at = zero + 1;
    return true;
  };
  std::string from, to;
  while (next(&from) && !from.empty() && next(&to)) {
    PendingMove move;
    move.from = WithoutPrefix(from);
    move.replace = !to.empty() && to[0] == '!';
    move.to = to.empty() ? std::string() : WithoutPrefix(move.replace ? std::string_view(to).substr(1) : to);
    moves.push_back(std::move(move));
  }
  return moves;
}

std::string FormatRegistryList(const std::vector<PendingMove>& moves) {
  std::string data;
  for (const PendingMove& move : moves) {
    data.append(kObjectPrefix).append(move.from).push_back('\0');
    // A deletion writes nothing here, so its destination is just the zero below; a replace flag on
    // it is not stored.
    if (!move.to.empty()) data.append(move.replace ? "!" : "").append(kObjectPrefix).append(move.to);
    data.push_back('\0');
  }
  // This extra zero is the empty source at which ParseRegistryList stops.
  data.push_back('\0');
  return data;
}

LONG OpenSessionManager(RegKey* key) {
  return RegCreateKey(HKEY_LOCAL_MACHINE, kSessionManager, key->put());
}

std::vector<PendingMove> ReadRegistryList() {
  RegKey key;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return {};
  DWORD type = 0;
  std::string data;
  if (RegQueryValueEx(key.get(), kPendingValue, &type, &data) != ERROR_SUCCESS || type != REG_MULTI_SZ) return {};
  return ParseRegistryList(data);
}

bool WriteRegistryList(const std::vector<PendingMove>& moves) {
  RegKey key;
  LONG rc = OpenSessionManager(&key);
  if (rc == ERROR_SUCCESS) {
    rc = moves.empty() ? RegDeleteValue(key.get(), kPendingValue)
                       : RegSetValueEx(key.get(), kPendingValue, REG_MULTI_SZ, FormatRegistryList(moves));
    // Deleting a value that was never there leaves the wanted state, so it counts as success.
    if (moves.empty() && rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  }
  return rc == ERROR_SUCCESS || detail::Fail(static_cast<DWORD>(rc));
}

std::vector<PendingMove> ReadWininitList() {
  std::string dos, text;
  if (!profile_file::ProfilePath(kWininit, &dos) || !profile_file::ReadProfileFile(dos, &text)) return {};
  ini::IniText ini(text);
  std::optional<ini::Line> header = ini.FindSection(kRenameSection);
  if (!header) return {};
  std::vector<PendingMove> moves;
  for (std::size_t at = header->next; at < ini.SectionEnd(*header);) {
    ini::Line line = ini.LineAt(at);
    // Advance before the checks below, or a skipped line would be read forever.
    at = line.next;
    if (line.kind != ini::LineKind::Entry || !line.hasEquals) continue;
    PendingMove move;
    move.fromWininit = true;
    // The destination is on the left: "C:\B=C:\A" moves C:\A to C:\B, and "NUL=C:\A" deletes C:\A.
    move.from = std::string(line.value);
    move.to = ini::SameName(line.name, "NUL") ? std::string() : std::string(line.name);
    move.replace = true;
    moves.push_back(std::move(move));
  }
  return moves;
}

std::string WininitEntry(const PendingMove& move) {
  return (move.to.empty() ? std::string("NUL") : move.to) + "=" + move.from;
}

bool WriteWininitList(const std::vector<PendingMove>& kept) {
  std::string dos;
  if (!profile_file::ProfilePath(kWininit, &dos)) return false;
  std::vector<std::string> entries;
  for (const PendingMove& move : kept) entries.push_back(WininitEntry(move));
  return profile_file::RewriteProfileFile(dos, [&](std::string_view old, bool* changed) {
    ini::IniText ini(old);
    if (entries.empty()) return ini::DeleteSection(ini, kRenameSection, changed);
    // The views point into entries, which must outlive the rewrite.
    std::vector<std::string_view> views(entries.begin(), entries.end());
    return ini::ReplaceSection(ini, kRenameSection, views, changed);
  });
}

// One move as a start does it; false with the last error when it cannot be done.
bool CarryOut(const PendingMove& move) {
  if (move.to.empty()) {
    const DWORD attributes = GetFileAttributes(move.from);
    if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;  // already gone
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectory(move.from) : DeleteFile(move.from);
  }
  return MoveFileEx(move.from, move.to, move.replace ? DWORD{MOVEFILE_REPLACE_EXISTING} : DWORD{0});
}

// Carries out a list in order; returns the moves that stay, marks each in *all.
std::vector<PendingMove> CarryOutList(std::vector<PendingMove> moves, std::vector<PendingMove>* all) {
  std::vector<PendingMove> kept;
  // Order matters: an earlier move may free a name or create the source that a later one needs.
  for (PendingMove& move : moves) {
    move.done = CarryOut(move);
    if (!move.done) {
      // Read the error at once, before another call can replace it.
      move.error = GetLastError();
      kept.push_back(move);
    }
    all->push_back(move);
  }
  return kept;
}

}  // namespace

namespace detail {

bool RegisterDelayedMove(const std::string& from, const std::string& to, DWORD flags) {
  if (flags & MOVEFILE_COPY_ALLOWED) return Fail(ERROR_INVALID_PARAMETER);
  if (!IsNtFamily()) return Fail(kCallNotImplemented);
  if (FaultFires("MoveFileDelayed", from)) return false;
  ResolvedPath source, destination;
  // The resolved full path is what gets stored, so the entry does not depend on the current
  // directory at the time it is carried out.
  if (!ResolvePath(from, &source)) return false;
  // The source must exist now; the destination need not.
  if (GetFileAttributes(source.dos) == INVALID_FILE_ATTRIBUTES) return false;
  // An empty destination asks for a deletion and must skip ResolvePath, which fails on an empty
  // path.
  if (!to.empty() && !ResolvePath(to, &destination)) return false;
  // Whoever may not change a path now may not have the next start change it either.
  if (ChangeRefused(source.dos) || (!to.empty() && ChangeRefused(destination.dos))) return false;
  std::vector<PendingMove> moves = ReadRegistryList();
  PendingMove move;
  move.from = source.dos;
  move.to = to.empty() ? std::string() : destination.dos;
  move.replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
  // Added at the end without a search for duplicates; a file registered twice for deletion is
  // simply found gone the second time.
  moves.push_back(move);
  return WriteRegistryList(moves);
}

}  // namespace detail

bool AppendWininitRename(const std::string& destination, const std::string& source) {
  // NUL marks a deletion and is no path, so only the source is checked then.
  if (detail::ChangeRefused(source) || (!EqualNoCase(destination, "NUL") && detail::ChangeRefused(destination)))
    return false;
  std::string dos;
  if (!profile_file::ProfilePath(kWininit, &dos)) return false;
  const std::string entry = destination + "=" + source + "\r\n";
  return profile_file::RewriteProfileFile(dos, [&](std::string_view old, bool* changed) {
    *changed = true;
    ini::IniText ini(old);
    std::string text(old);
    // Text whose last line has no line end needs one first, or the new text would be glued to that
    // line.
    const bool open = !text.empty() && text.back() != '\n';
    std::optional<ini::Line> header = ini.FindSection(kRenameSection);
    if (!header) return text + (open ? "\r\n" : "") + "[" + kRenameSection + "]\r\n" + entry;
    const ini::Line last = ini.LastContentLine(*header);
    // Only a line that reaches the end of the text can lack its line end: "[rename]\r\nNUL=C:\A"
    // gets "\r\n" before the new entry.
    const bool lastOpen = last.next == text.size() && open;
    return text.substr(0, last.next) + (lastOpen ? "\r\n" : "") + entry + text.substr(last.next);
  });
}

std::vector<PendingMove> ListPendingMoves() {
  std::vector<PendingMove> moves = ReadRegistryList();
  for (PendingMove& move : ReadWininitList()) moves.push_back(std::move(move));
  return moves;
}

std::vector<PendingMove> CarryOutPendingMoves() {
  std::vector<PendingMove> all;
  std::vector<PendingMove> registry = ReadRegistryList();
  // An empty result also stands for a value that could not be read or has another type; skipping
  // the write leaves that value alone.
  if (!registry.empty()) WriteRegistryList(CarryOutList(std::move(registry), &all));
  // Read only now, so the list reflects what the registry moves have done to the disk.
  std::vector<PendingMove> wininit = ReadWininitList();
  if (!wininit.empty()) WriteWininitList(CarryOutList(std::move(wininit), &all));
  return all;
}

}  // namespace win
