// Receiving a file and checking it against the sender's digest.
#include "transport/verified_sink.h"

#include <cerrno>

namespace transport {

namespace {

// Files of this size and more are hashed on a thread of their own.
constexpr std::uint64_t kThreadFrom = 4 * 1024 * 1024;
// Frames waiting for the hasher: as deep as the other queues of a transfer (see ReadAhead).
constexpr std::size_t kDepth = 32;

}  // namespace

bool VerifiedSink::Begin(const FileTarget& t, std::uint64_t expectedSize, std::uint8_t failStatus,
                         net::Failure* why) {
  m_target = t;
  m_failStatus = failStatus;
  if (!m_sink.Begin(t, expectedSize, failStatus, why)) return false;
  if (expectedSize >= kThreadFrom)
    m_hasher = std::make_unique<AsyncWriter>([this](std::vector<std::uint8_t>* buf) { return HashAndKeep(buf); },
                                             kDepth, "xfer hash");
  return true;
}

int VerifiedSink::HashAndKeep(std::vector<std::uint8_t>* buf) {
  m_hash.Update(buf->data(), buf->size());
  return m_sink.Take(buf) ? 0 : EIO;
}

bool VerifiedSink::Take(std::vector<std::uint8_t>* buf) {
  if (m_hasher) return m_hasher->Push(buf);
  return HashAndKeep(buf) == 0;
}

bool VerifiedSink::Commit(const wire::Digest& sent, net::Failure* why) {
  bool kept = !m_hasher || m_hasher->Finish();
  m_hasher.reset();
  if (!kept) {
    m_sink.Abort();
    *why = {m_failStatus, "File Error:Unable to write to " + m_target.dos};
    return false;
  }
  std::optional<wire::Digest> got = m_hash.Finish();
  if (!got || *got != sent) {
    m_sink.Abort();
    *why = {m_failStatus, "File Error:" + m_target.dos +
                              " arrived damaged (SHA-256 differs from the sender's); the file was not replaced"};
    return false;
  }
  if (!m_sink.Commit(why)) return false;
  m_received = *got;
  return true;
}

void VerifiedSink::Abort() {
  m_hasher.reset();  // before the sink it hands bytes to
  m_sink.Abort();
}

}  // namespace transport
