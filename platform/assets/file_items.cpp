// The walk over the station's drives for the inventory's items.
#include "platform/assets/file_items.h"

#include <set>

#include "platform/filesys.h"
#include "platform/path.h"
#include "platform/wildcard.h"

namespace assets {

namespace {

// A directory to search and the name patterns that apply in it and below it.
struct SearchRoot {
  std::string dir;  // "C:" or "C:\APPS": no final backslash
  std::vector<std::string> patterns;
};

bool HasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

bool IsValidPattern(const std::string& name) {
  // The bytes are taken as unsigned so that those from 0x80 up are not negative and mistaken for
  // control characters. "*" and "?" are allowed here.
  for (unsigned char c : name)
    if (c < 0x20 || std::string("<>:\"|/\\").find(static_cast<char>(c)) != std::string::npos) return false;
  return !name.empty();
}

// The search root of a path item, or the reason it is refused.
bool PathItemRoot(const std::string& item, SearchRoot* root, std::string* reason) {
  // With no backslash, as in "C:X", npos makes both dir and pattern the whole item; the drive path
  // check below then refuses it before either is used.
  size_t slash = item.find_last_of('\\');
  std::string dir = item.substr(0, slash), pattern = item.substr(slash + 1);
  if (item.size() < 3 || item[1] != ':' || item[2] != '\\') {
    *reason = "not a full drive path (give a bare pattern such as *.EXE or a path such as C:\\APPS\\*.EXE)";
    return false;
  }
  if (!IsValidPattern(pattern)) {
    *reason = "the last name is not a valid file pattern";
    return false;
  }
  if (HasWildcard(dir)) {
    *reason = "wildcards stand only in the last name";
    return false;
  }
  std::string full;
  // For "C:\*.EXE" dir is just "C:"; the backslash is put back so that it names the drive's root.
  if (!win::FoldDosPath(dir.size() == 2 ? dir + "\\" : dir, &full)) {
    *reason = "the directory climbs past its drive's root";
    return false;
  }
  win::DWORD attributes = win::GetFileAttributes(full);
  if (attributes == win::INVALID_FILE_ATTRIBUTES || !(attributes & win::FILE_ATTRIBUTE_DIRECTORY)) {
    *reason = "the directory does not exist (error " + std::to_string(win::GetLastError()) + ")";
    return false;
  }
  while (full.size() > 2 && full.back() == '\\') full.pop_back();
  root->dir = full;
  root->patterns = {pattern};
  return true;
}

bool Matches(const std::vector<std::string>& patterns, const std::string& name) {
  for (const std::string& p : patterns)
    if (win::MatchWildcard(p, name)) return true;
  return false;
}

// One Walk serves all the search roots, so the seen paths and the directory count are shared:
// overlapping items list a file once, and the limits hold for the inventory as a whole, not per
// item.
class Walk {
 public:
  explicit Walk(FileListing* out) : m_out(out) {}

  void Search(const SearchRoot& root) { Directory(root.dir, root.patterns, 0); }

 private:
  void Directory(const std::string& dir, const std::vector<std::string>& patterns, int depth) {
    // Once a limit is hit, the calls still pending up the recursion and the later roots return
    // here at once.
    if (m_out->truncated) return;
    // The root is depth 0, so directories up to 64 levels below it are searched. One deeper level
    // ends the entire walk, not just that branch.
    if (depth > kMaxDepth || ++m_directories > kMaxVisitedDirectories) {
      m_out->truncated = true;
      return;
    }
    constexpr win::DWORD kEverything =
        win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_SYSTEM | win::FILE_ATTRIBUTE_DIRECTORY;
    // Subdirectories are held back until the loop ends, so a directory's own files come before
    // those below it.
    std::vector<std::string> below;
    for (const win::FindData& entry : win::FindFiles(dir + "\\*", kEverything)) {
      std::string path = dir + "\\" + entry.cFileName;
      if (entry.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) {
        below.push_back(path);
      } else if (Matches(patterns, entry.cFileName)) {
        File(path, entry);
      }
    }
    for (const std::string& sub : below) Directory(sub, patterns, depth + 1);
  }

  void File(const std::string& path, const win::FindData& entry) {
    std::string folded;
    // Only ASCII letters are folded, and only for the key: "C:\Apps\a.exe" and "C:\APPS\A.EXE"
    // count as one file, and the record keeps the spelling met first.
    for (char c : path) folded += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (!m_seen.insert(folded).second) return;
    // Tested after the duplicate check, so meeting a listed file again at the limit does not mark
    // the listing truncated.
    if (m_out->files.size() >= kMaxListedFiles) {
      m_out->truncated = true;
      return;
    }
    m_out->files.push_back(ReadFileRecord(path, entry));
  }

  FileListing* m_out;
  std::set<std::string> m_seen;
  size_t m_directories = 0;
};

}  // namespace

std::vector<std::string> SplitItems(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  // The loop ends because the last item sets start to size + 1. "A,,B" gives A and B; an empty
  // list gives one empty item, which is dropped.
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string item = SafeValue(list.substr(start, end - start));
    if (!item.empty()) items.push_back(item);
    start = end + 1;
  }
  return items;
}

FileListing ListInventoryFiles(const std::string& items, const std::vector<DriveFacts>& drives) {
  FileListing listing;
  std::vector<SearchRoot> pathRoots;
  std::vector<std::string> barePatterns;
  for (const std::string& item : SplitItems(items)) {
    // An item without a colon or backslash is a bare pattern; one with either must pass as a full
    // path or be refused with a reason.
    if (item.find_first_of(":\\") == std::string::npos) {
      if (IsValidPattern(item))
        barePatterns.push_back(item);
      else
        listing.refused.push_back({item, "not a valid file pattern"});
      continue;
    }
    SearchRoot root;
    std::string reason;
    if (PathItemRoot(item, &root, &reason))
      pathRoots.push_back(root);
    else
      listing.refused.push_back({item, reason});
  }
  std::vector<SearchRoot> roots;
  // The bare patterns share one root per drive, so each drive is walked once for all of them and
  // not once per pattern.
  if (!barePatterns.empty()) {
    for (const DriveFacts& d : drives)
      if (d.type == "fixed" || d.type == "ramdisk") roots.push_back({std::string(1, d.letter) + ":", barePatterns});
  }
  // Path items follow the drives, so their files come later in the listing and are the first to be
  // lost when a limit is reached.
  roots.insert(roots.end(), pathRoots.begin(), pathRoots.end());
  Walk walk(&listing);
  for (const SearchRoot& root : roots) walk.Search(root);
  return listing;
}

}  // namespace assets
