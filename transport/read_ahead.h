// ReadAhead: the sending end of a file transfer. A large file is read on a thread of its own, a
// few blocks ahead of the connection thread that encrypts them, and every block is added to the
// file's SHA-256 on a second thread before it is handed on, so reading, hashing, the encryption
// and the socket overlap.
// Small files are read and hashed in the caller, without a thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "transport/file_area.h"
#include "transport/frame.h"
#include "transport/sha256.h"

namespace transport {

// Payload of one Data frame while streaming: with its header it fills 16 TLS records of 16 KiB
// exactly, so no frame ends in a short record.
constexpr std::size_t kStreamPayload = wire::kMaxDataPayload - wire::kHeaderSize;

// Transfers from this size on read, and receive, on threads of their own; below it a thread costs
// more than it saves.
constexpr std::uint64_t kThreadedTransferFrom = 1024 * 1024;

class ReadAhead {
 public:
  // Reads size bytes of source in blocks of kStreamPayload, each with wire::kHeaderSize bytes free
  // in front of it for the frame header.
  ReadAhead(FileSource& source, std::uint64_t size);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next block in *buf (its bytes after the header room; the buffer it held goes back for
  // reuse). False at the end of the file or when it could not be read (see End).
  bool Next(std::vector<std::uint8_t>* buf);
  // After Next returned false: the end of the stream, with the digest of every byte handed out,
  // or failStatus and why the file could not be read to its end.
  wire::DataEnd End(std::uint8_t failStatus);

 private:
  // Reads one block into *buf; false at the end or on a failure (sets m_failed).
  bool ReadBlock(std::vector<std::uint8_t>* buf);
  // Adds a block read to the digest (and applies the test hook).
  void Hash(std::vector<std::uint8_t>* buf);
  void Run(bool hashHere);  // the reader thread
  void HashRun();           // the hasher thread
  void StopThreads();

  FileSource& m_source;
  std::uint64_t m_left;
  bool m_failed = false;
  bool m_corrupt;  // test hook: the first block is changed after it was hashed
  Sha256 m_digest;

  std::mutex m_lock;
  std::condition_variable m_cv;
  std::deque<std::vector<std::uint8_t>> m_read;   // read, not yet hashed
  std::deque<std::vector<std::uint8_t>> m_ready;  // hashed, for the consumer
  std::vector<std::vector<std::uint8_t>> m_spares;
  bool m_readDone = false;  // the reader has read its last block
  bool m_done = false;      // ... and it is hashed
  bool m_stopping = false;  // the consumer gave up
  std::thread m_thread;  // the reader
  std::thread m_hasher;
};

}  // namespace transport
