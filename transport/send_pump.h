// SendPump: the outgoing side of a connection. Encrypted records are gathered into large chunks;
// while a bulk transfer streams, full chunks go to the socket on a writer thread, so the sending
// thread encrypts the next records while the kernel copies the last ones. Outside a stream every
// flush sends in the caller and waits, so a control frame's failure is seen at once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "transport/async_writer.h"

namespace transport {

class SendPump {
 public:
  explicit SendPump(int fd) : m_fd(fd) {}
  SendPump(const SendPump&) = delete;
  SendPump& operator=(const SendPump&) = delete;

  // Adds bytes to the current chunk. False (errno set) once a send has failed.
  bool Append(const void* data, std::size_t n);
  // Streaming: full chunks are already with the thread; the rest waits for more records (or
  // the end of the stream). Otherwise: waits until every byte is on the socket. False (errno
  // set) when a send failed, now or earlier.
  bool Flush();
  // While on, flushes do not wait; turning it off waits for what is queued.
  bool SetStreaming(bool on);

 private:
  bool HandOff();
  bool Drain();
  bool Failed();

  int m_fd;
  std::vector<std::uint8_t> m_chunk;
  bool m_streaming = false;
  int m_error = 0;                         // errno of the first failed send in the caller
  std::unique_ptr<AsyncWriter> m_writer;   // started by the first stream
};

}  // namespace transport
