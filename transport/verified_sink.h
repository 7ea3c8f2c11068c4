// VerifiedSink: the receiving end of a file transfer. The bytes go to a FileSink (a temporary
// file beside the target) and into a SHA-256; Commit renames the file into place only when that
// digest equals the one the sender computed while it read the file. For large files the hashing
// runs on a thread of its own, between the connection thread that decrypts and the thread that
// writes, so none of the three waits for the others.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "transport/async_writer.h"
#include "transport/file_area.h"
#include "transport/frame.h"
#include "transport/sha256.h"

namespace transport {

class VerifiedSink {
 public:
  VerifiedSink() = default;
  ~VerifiedSink() { Abort(); }
  VerifiedSink(const VerifiedSink&) = delete;
  VerifiedSink& operator=(const VerifiedSink&) = delete;

  bool Begin(const FileTarget& t, std::uint64_t expectedSize, std::uint8_t failStatus, net::Failure* why);
  // Takes the bytes of *buf (which may be swapped for a spare). False when writing failed.
  bool Take(std::vector<std::uint8_t>* buf);
  // Checks the digest of every byte taken against the sender's, then puts the file in place. A
  // mismatch removes the temporary file and fails with failStatus; the target stays as it was.
  bool Commit(const wire::Digest& sent, net::Failure* why);
  void Abort();
  // The digest of what was received; set by a successful Commit.
  const wire::Digest& digest() const { return m_received; }

 private:
  int HashAndKeep(std::vector<std::uint8_t>* buf);

  FileSink m_sink;
  Sha256 m_hash;
  std::unique_ptr<AsyncWriter> m_hasher;  // large files only
  FileTarget m_target;
  std::uint8_t m_failStatus = 0;
  wire::Digest m_received{};
};

}  // namespace transport
