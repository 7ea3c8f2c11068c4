// The files an endpoint reads and writes: partner paths resolved on the station's drives (or
// inside a served host root), the refusals of locked directories and network drives, and the
// readers and writers that move file bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "transport/async_writer.h"
#include "transport/frame.h"
#include "transport/net_endpoint.h"

namespace transport {

// What a listener serves: the station's paths (root empty) or one host directory.
struct AreaConfig {
  std::string root;                 // host directory; empty: the station's drives
  std::vector<std::string> locks;   // DOS directories refused to partners
  std::uint32_t flags = 0;          // FlagDisableNetwork
};

// A resolved file: its DOS form (for the platform layer and the full name) and its host path.
struct FileTarget {
  std::string dos;
  std::string host;
  bool station = true;  // opened through the platform layer (share modes) when true
};

// Removes a leading "\\SERVER\\" or "::SERVER::" from a partner path.
std::string StripServer(const std::string& path);

// A partner's path for this listener. Failures: 16 locked, network drive or outside the root
// (or a climb past it), 10 a name the file system cannot hold.
bool ResolveServed(const std::string& requestPath, const AreaConfig& area, FileTarget* out, net::Failure* why);
// A local DOS path of the caller; failures carry status 15.
bool ResolveLocal(const std::string& dosPath, FileTarget* out, net::Failure* why);

// Status of a file or directory; false with the failure status given when it does not exist.
bool StatTarget(const FileTarget& t, wire::WireFileStatus* out, std::uint8_t failStatus, net::Failure* why);
bool DeleteTarget(const FileTarget& t, std::uint8_t failStatus, net::Failure* why);
// Applies attributes and, when non-zero, the modification time.
void ApplyStatus(const FileTarget& t, const wire::WireFileStatus& s);
// Clears the read-only attribute now (before a write replaces the file).
void ClearReadOnly(const FileTarget& t);

// An open file being read from the start.
class FileSource {
 public:
  bool Open(const FileTarget& t, std::uint8_t failStatus, net::Failure* why);
  // Reads up to n bytes; 0 at the end; -1 on an error.
  long Read(void* buf, std::size_t n);
  const wire::WireFileStatus& status() const { return m_status; }

 private:
  win::FileHandle m_station;
  net::UniqueFd m_plain;
  int m_fd = -1;
  wire::WireFileStatus m_status;
};

// A file being written: bytes go to a temporary file beside the target, which replaces the
// target only at Commit, so a broken transfer never leaves a cut file in its place.
class FileSink {
 public:
  ~FileSink() { Abort(); }
  // expectedSize decides whether the bytes go to disk on a writer thread (large files).
  bool Begin(const FileTarget& t, std::uint64_t expectedSize, std::uint8_t failStatus, net::Failure* why);
  // Takes the bytes of *buf (which may be swapped for a spare buffer). False when writing failed.
  bool Take(std::vector<std::uint8_t>* buf);
  bool Commit(net::Failure* why);
  void Abort();

 private:
  FileTarget m_target;
  std::string m_temp;
  net::UniqueFd m_fd;
  std::unique_ptr<AsyncWriter> m_writer;
  std::uint8_t m_failStatus = 0;
};

}  // namespace transport
