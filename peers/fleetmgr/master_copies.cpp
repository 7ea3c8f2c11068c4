// Finding a station's master copies under the served files.
#include "peers/fleetmgr/master_copies.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "agent/methods/file_op_context.h"
#include "agent/script/profile_operations.h"
#include "agent/script/script_line.h"
#include "peers/fleetmgr/manager_station.h"
#include "transport/file_area.h"

namespace fleetmgr {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxDepth = 16;
constexpr size_t kMaxEntries = 100000;  // a walk that would take longer than a call may wait is cut
constexpr const char* kIdentityKeys[] = {"NetworkName", "ComputerNetworkName", "UserNetworkName"};

bool IsScriptName(const fs::path& p) { return agent::EqualsNoCase(p.extension().string(), ".INI"); }

// The path stations fetch a file under files/ by: its first directory is the drive letter.
bool ServedPath(const fs::path& relative, std::string* served) {
  auto part = relative.begin();
  if (part == relative.end()) return false;
  const std::string drive = part->string();
  if (drive.size() != 1 || !std::isalpha(static_cast<unsigned char>(drive[0]))) return false;
  *served = drive + ":";
  for (++part; part != relative.end(); ++part) *served += "\\" + part->string();
  return true;
}

// The listener would serve it as the same file: no climb or link leads out of the root.
bool Served(const std::string& filesDir, const std::string& served) {
  transport::AreaConfig area;
  area.root = filesDir;
  transport::FileTarget target;
  transport::net::Failure why;
  return transport::ResolveServed(served, area, &target, &why);
}

bool NamesStation(const std::string& stationPath, const std::string& name) {
  agent::FileOpContext ctx;
  for (const char* key : kIdentityKeys) {
    std::string value;
    if (agent::ReadProfileValue(ctx, stationPath, "Control", key, "", &value, 260) && !value.empty() &&
        agent::EqualsNoCase(value, name))
      return true;
  }
  return false;
}

// A candidate: a plain file (not a link) named *.INI of a size a script may have.
bool IsCandidate(const fs::directory_entry& entry) {
  std::error_code ec;
  if (entry.is_symlink(ec) || !entry.is_regular_file(ec) || !IsScriptName(entry.path())) return false;
  const auto size = entry.file_size(ec);
  return !ec && size <= kMaxMasterBytes;
}

}  // namespace

std::vector<MasterCopy> FindMasterCopies(const std::string& filesDir, const std::string& name) {
  std::vector<MasterCopy> found;
  if (name.empty()) return found;
  std::error_code ec;
  fs::recursive_directory_iterator it(filesDir, fs::directory_options::skip_permission_denied, ec);
  size_t seen = 0;
  for (; !ec && it != fs::recursive_directory_iterator() && seen < kMaxEntries; it.increment(ec), ++seen) {
    if (it.depth() >= kMaxDepth) it.disable_recursion_pending();
    if (!IsCandidate(*it)) continue;
    MasterCopy copy;
    std::string why;
    const fs::path host = it->path();
    if (!ServedPath(host.lexically_relative(filesDir), &copy.served) || !Served(filesDir, copy.served) ||
        !FilesDosPath(host.string(), &copy.station, &why))
      continue;
    if (NamesStation(copy.station, name)) found.push_back(std::move(copy));
  }
  std::sort(found.begin(), found.end(), [](const MasterCopy& a, const MasterCopy& b) { return a.served < b.served; });
  return found;
}

}  // namespace fleetmgr
