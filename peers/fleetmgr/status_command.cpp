// fleetmgr status: what the manager recorded (one line per call and per assigned name) and the
// files it holds with their SHA-256.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "peers/fleetmgr/call_record.h"
#include "peers/fleetmgr/commands.h"
#include "peers/fleetmgr/listing_text.h"
#include "peers/fleetmgr/manager_station.h"

namespace fleetmgr {

namespace {

// SHA-256 of a host file in hexadecimal; empty when it cannot be read.
std::string Sha256OfFile(const std::filesystem::path& path) {
  // Opened in binary so the digest covers the bytes exactly as stored; a file that fails to open
  // is caught by the !in test before any hashing.
  std::ifstream in(path, std::ios::binary);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!in || !md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return "";
  char buffer[65536];
  // The last read usually comes up short and sets the fail bit, so gcount() is tested too or the
  // tail would be lost. A 70000-byte file gives 65536 bytes, then a failed read that still
  // delivered 4464, then 0, which ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    EVP_DigestUpdate(md.get(), buffer, static_cast<size_t>(in.gcount()));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The loop ends on a read error as well as at the end of the file; only eof() tells them apart,
  // so a partly read file gives no digest instead of a wrong one.
  if (!in.eof() || EVP_DigestFinal_ex(md.get(), digest, &size) != 1) return "";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// The files the manager holds, by the DOS path stations use for them ("X:\...").
void ListFiles(const std::string& filesDir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::pair<std::string, fs::path>> files;
  // The error_code forms keep a missing or unreadable directory from throwing: the walk then ends
  // and the command still prints its summary.
  for (auto it = fs::recursive_directory_iterator(filesDir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string rel = fs::relative(it->path(), filesDir, ec).string();
    // The drive folder is a single character, so its slash must be at index 1: "C/APPS/A.EXE"
    // passes and becomes "C:\APPS\A.EXE", while a file directly in filesDir or under a longer
    // folder name is skipped.
    if (rel.size() < 2 || rel[1] != '/') continue;  // only drive folders are served
    std::string dos = rel.substr(0, 1) + ":\\" + rel.substr(2);
    for (char& c : dos) c = c == '/' ? '\\' : c;
    files.emplace_back(dos, it->path());
  }
  // Directory iteration has no defined order; sorting by DOS path makes the listing repeatable.
  std::sort(files.begin(), files.end());
  for (const auto& [dos, path] : files) {
    // A file that cannot be hashed still gets its line, with the last field empty.
    std::printf("file\t%s\t%llu\t%s\n", Escaped(dos).c_str(), static_cast<unsigned long long>(fs::file_size(path, ec)),
                Sha256OfFile(path).c_str());
  }
}

}  // namespace

bool OnlyKnownOptions(const FleetOptions& options, const std::vector<std::string>& known) {
  std::vector<std::string> unknown = options.Unknown(known);
  // Each unknown name is reported before the result is returned, so one run shows them all.
  for (const std::string& name : unknown) {
    std::fprintf(stderr, "fleetmgr %s: unknown option %s\n", options.Command().c_str(), name.c_str());
  }
  return unknown.empty();
}

int RunStatus(const FleetOptions& o) {
  // Exit code 2 means a wrong command line; the failures below return 1.
  if (!OnlyKnownOptions(o, {"root", "method"})) return 2;
  ManagerContext ctx;
  CallRecord record;
  std::vector<RecordedCall> calls;
  std::vector<AssignedName> names;
  std::vector<RecordedRefusal> refusals;
  std::vector<ReceivedFileRecord> received;
  std::string err;
  // status only reads: a root no manager has served is a mistyped one, never a new empty root.
  const std::string root = o.Text("root");
  std::error_code ec;
  if (!root.empty() && !std::filesystem::is_regular_file(std::filesystem::path(root) / "fleetmgr.db", ec)) {
    std::fprintf(stderr, "fleetmgr status: %s: no manager has served this root (no fleetmgr.db in it); "
                 "give the --root that `fleetmgr serve` was started with\n", root.c_str());
    return 1;
  }
  // The order matters: ManagerPaths fills in the database path that Open needs, and the queries
  // need the open record. The chain stops at the first failure, leaving its message in err. All
  // four lists are read before anything is printed, so a failed query leaves no partial listing on
  // standard output.
  if (!ManagerPaths(o.Text("root"), &ctx, &err) || !record.Open(ctx.database, &err) ||
      !record.Calls(o.Text("method"), &calls, &err) || !record.Names(&names, &err) ||
      !record.Refusals(&refusals, &err) ||
      !record.Received(&received, &err)) {
    std::fprintf(stderr, "fleetmgr status: %s\n", err.c_str());
    return 1;
  }
  for (const RecordedCall& c : calls) {
    std::printf("call\t%lld\t%s\t%s\t%s\t%d\t%s\t%s\n", static_cast<long long>(c.id), c.at.c_str(),
                Escaped(c.partner).c_str(), Escaped(c.method).c_str(), c.status, Escaped(c.arguments).c_str(),
                Escaped(c.reply).c_str());
  }
  for (const AssignedName& n : names) {
    std::printf("name\t%s\t%s\t%s\t%s\t0x%X\n", Escaped(n.name).c_str(), Escaped(n.node).c_str(),
                Escaped(n.install).c_str(), Escaped(n.meterDir).c_str(), n.classWord);
  }
  for (const RecordedRefusal& r : refusals) {
    std::printf("refusal\t%s\t%s\t%lld\t%s\t%s\n", Escaped(r.partner).c_str(), Escaped(r.what).c_str(),
                static_cast<long long>(r.count), r.first.c_str(), r.last.c_str());
  }
  for (const ReceivedFileRecord& f : received) {
    std::printf("received\t%s\t%s\t%s\t%llu\t%s\n", f.at.c_str(), Escaped(f.partner).c_str(), Escaped(f.path).c_str(),
                static_cast<unsigned long long>(f.size), f.sha256.c_str());
  }
  // These lines come from the directory as it is now, not from the database.
  ListFiles(ctx.filesDir);
  // The method option narrows only the calls, so the first count is of matching calls while the
  // second covers all names read.
  std::printf("%zu calls, %zu names\n", calls.size(), names.size());
  return 0;
}

}  // namespace fleetmgr
