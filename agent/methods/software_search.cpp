// SearchSoftwareEntries: the directories of the [Software] entries, found on the fixed drives.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "agent/methods/variable_names.h"
#include "agent/methods/variable_table.h"
#include "agent/state/agent_settings.h"
#include "platform/drive.h"
#include "platform/filesys.h"
#include "platform/find.h"
#include "platform/profile.h"

namespace agent {

namespace {

struct SoftwareEntry {
  std::string name;
  std::string directory;  // empty: not found
  std::string file;
  std::string asRead;     // DIRECTORY,FILE as the section held it
};

// NAME=DIRECTORY,FILE lines of [Software]; lines without a comma are left alone.
std::vector<SoftwareEntry> ReadEntries(const std::string& settingsFile) {
  std::string list;
  win::GetPrivateProfileSection("Software", &list, 65536, settingsFile.c_str());
  std::vector<SoftwareEntry> entries;
  for (size_t at = 0; at < list.size();) {
    const size_t end = list.find('\0', at);
    const std::string line = list.substr(at, end - at);
    at = end == std::string::npos ? list.size() : end + 1;
    const size_t eq = line.find('=');
    const size_t comma = line.find(',', eq == std::string::npos ? 0 : eq);
    if (eq == std::string::npos || comma == std::string::npos) continue;
    entries.push_back({line.substr(0, eq), line.substr(eq + 1, comma - eq - 1), line.substr(comma + 1),
                       line.substr(eq + 1)});
  }
  return entries;
}

bool FileIn(const std::string& directory, const std::string& file) {
  std::string path = directory;
  if (!path.empty() && path.back() != '\\') path += '\\';
  return win::GetFileAttributes(path + file) != win::INVALID_FILE_ATTRIBUTES;
}

// The names of one directory: files, and subdirectories in name order ("." names left out).
struct Listing {
  std::vector<std::string> files;
  std::vector<std::string> subdirectories;
};

Listing ListNames(const std::string& directory) {
  Listing listing;
  std::vector<win::DirectoryEntry> entries;
  win::ListDirectory(directory + "\\", &entries);
  for (win::DirectoryEntry& e : entries) {
    if (e.name[0] == '.') continue;
    (e.isDirectory ? listing.subdirectories : listing.files).push_back(std::move(e.name));
  }
  return listing;
}

// Lists directories ahead of the walk on a few threads, so that reading the directories of a
// large drive overlaps; the walk itself only matches names. Directories are listed in the order
// they were asked for; what is still queued when the pool goes is dropped.
class ListingPool {
 public:
  ListingPool() {
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this] { Work(); });
  }
  ~ListingPool() {
    {
      std::lock_guard<std::mutex> l(m_lock);
      m_stopping = true;
      m_queue.clear();
    }
    m_ready.notify_all();
    for (std::thread& t : m_threads) t.join();
  }
  ListingPool(const ListingPool&) = delete;
  ListingPool& operator=(const ListingPool&) = delete;

  std::future<Listing> Ask(const std::string& directory) {
    std::packaged_task<Listing()> task([directory] { return ListNames(directory); });
    std::future<Listing> listing = task.get_future();
    {
      std::lock_guard<std::mutex> l(m_lock);
      m_queue.push_back(std::move(task));
    }
    m_ready.notify_one();
    return listing;
  }

 private:
  void Work() {
    for (;;) {
      std::packaged_task<Listing()> task;
      {
        std::unique_lock<std::mutex> l(m_lock);
        m_ready.wait(l, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping) return;
        task = std::move(m_queue.front());
        m_queue.pop_front();
      }
      task();
    }
  }

  std::mutex m_lock;
  std::condition_variable m_ready;
  std::deque<std::packaged_task<Listing()>> m_queue;
  bool m_stopping = false;
  std::vector<std::thread> m_threads;
};

// Walks the drives depth first, directories in name order, until nothing is missing; the first
// directory in that order that holds a file wins, however the listings were read.
class DriveSearch {
 public:
  explicit DriveSearch(std::vector<SoftwareEntry>& entries) : m_entries(entries) {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].directory.empty()) m_missing[UpperCased(entries[i].file)].push_back(i);
    }
  }
  bool Done() const { return m_missing.empty(); }

  void WalkDrive(const std::string& root) { Walk(root, m_pool.Ask(root)); }

 private:
  void Walk(const std::string& directory, std::future<Listing> pending) {
    const Listing listing = pending.get();
    for (const std::string& file : listing.files) {
      if (Done()) return;
      Found(directory, file);
    }
    std::vector<std::future<Listing>> children;
    for (const std::string& sub : listing.subdirectories) children.push_back(m_pool.Ask(directory + "\\" + sub));
    for (size_t i = 0; i < children.size() && !Done(); ++i) {
      Walk(directory + "\\" + listing.subdirectories[i], std::move(children[i]));
    }
  }

  void Found(const std::string& directory, const std::string& file) {
    auto it = m_missing.find(UpperCased(file));
    if (it == m_missing.end()) return;
    for (size_t i : it->second) {
      m_entries[i].directory = RootForm(directory);
      m_entries[i].file = file;
    }
    m_missing.erase(it);
  }

  std::vector<SoftwareEntry>& m_entries;
  std::unordered_map<std::string, std::vector<size_t>> m_missing;  // upper-case file name -> entries
  ListingPool m_pool;
};

}  // namespace

void VariableTable::SearchSoftwareEntries() {
  const std::string file = Settings().settingsFile;
  std::vector<SoftwareEntry> entries = ReadEntries(file);
  bool missing = false;
  for (SoftwareEntry& e : entries) {
    if (!e.directory.empty() && !FileIn(e.directory, e.file)) e.directory.clear();
    missing = missing || e.directory.empty();
  }
  if (missing) {
    DriveSearch search(entries);
    const win::DWORD drives = win::GetLogicalDrives();
    for (char letter = 'A'; letter <= 'Z' && !search.Done(); ++letter) {
      const std::string root = std::string(1, letter) + ":";
      if ((drives & (1u << (letter - 'A'))) == 0 || win::GetDriveType(root + "\\") != win::DRIVE_FIXED) continue;
      search.WalkDrive(root);
    }
  }
  for (const SoftwareEntry& e : entries) {
    if (e.directory.empty()) {
      win::WritePrivateProfileString("Software", e.name.c_str(), nullptr, file.c_str());
      win::WritePrivateProfileString("Variables", e.name.c_str(), "", file.c_str());
    } else if (e.directory + "," + e.file != e.asRead) {
      win::WritePrivateProfileString("Software", e.name.c_str(), (e.directory + "," + e.file).c_str(), file.c_str());
    }
  }
}

}  // namespace agent
