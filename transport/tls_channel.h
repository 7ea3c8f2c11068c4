// TlsChannel: one TLS 1.3 connection keyed by the site's pre-shared key, carrying wire frames.
//
// Both ends derive the same 32-byte key from the site key text; a partner with another site key
// fails the handshake (the server cannot verify the PSK binder), so no frame of such a partner is
// ever read. There is no certificate and no plaintext mode.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transport/frame.h"
#include "transport/net_endpoint.h"
#include "transport/receive_pump.h"
#include "transport/send_pump.h"

typedef struct ssl_st SSL;

namespace transport {

class TlsChannel {
 public:
  enum class Role { Client, Server };

  // Runs the handshake on a connected socket (time-outs already set). Null with *why filled:
  // 12 handshake refused or failed, 13 timed out, 1 connection closed.
  static std::unique_ptr<TlsChannel> Open(net::UniqueFd fd, Role role, const std::string& siteKey,
                                          net::Failure* why);
  // The same; on a failure the socket stays in *fd, so its owner decides when it closes.
  static std::unique_ptr<TlsChannel> Open(net::UniqueFd* fd, Role role, const std::string& siteKey,
                                          net::Failure* why);
  ~TlsChannel();
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  // Sends one frame. False when the connection failed (see failure()).
  bool Send(wire::FrameType type, const std::vector<std::uint8_t>& payload);
  // Sends a frame whose payload already sits at buf + kHeaderSize (the header is written in
  // front of it), so file data goes out without a copy.
  bool SendInPlace(wire::FrameType type, std::uint8_t* buf, std::size_t payloadSize);
  // Writes bytes as they are, without a frame header (the frames above use it).
  bool WriteBytes(const void* buf, std::size_t n) { return WriteAll(buf, n); }
  // Receives one frame; the header is checked before the payload is read. False on a closed or
  // failed connection, a time-out or a bad header (failure() says which: 1, 13, 11).
  bool Receive(wire::FrameHeader* header, std::vector<std::uint8_t>* payload);
  // While a file streams, full chunks of records go to the socket on a thread of their own and
  // a send failure shows at a later frame; turning it off waits until everything is sent (false
  // when a send failed, see failure()).
  bool SetStreaming(bool on);
  // While a file streams in, the socket is read on a thread of its own, ahead of the decryption.
  // Failures show at Receive as usual.
  void SetReceiving(bool on);

  // Waits until the partner has sent something (or closed); false after timeoutMs of silence.
  bool WaitForFrame(int timeoutMs);

  // True when the partner has closed (or sent anything) while no request was outstanding: the
  // connection cannot carry another request.
  bool PeerGone() const;

  void SetTimeout(int timeoutMs) { net::SetTimeouts(m_fd.get(), timeoutMs); }
  int fd() const { return m_fd.get(); }
  const net::Failure& failure() const { return m_failure; }
  // Ends the connection with a TLS close (no wait for the partner's).
  void Close();

 private:
  TlsChannel(net::UniqueFd fd, SSL* ssl, std::unique_ptr<SendPump> pump, std::unique_ptr<ReceivePump> receiver)
      : m_fd(std::move(fd)), m_pump(std::move(pump)), m_receiver(std::move(receiver)), m_ssl(ssl) {}
  bool SendFailed();
  bool ReadAll(void* buf, std::size_t n);
  bool WriteAll(const void* buf, std::size_t n);
  bool Failed(int ret, const char* what);

  net::UniqueFd m_fd;
  std::unique_ptr<SendPump> m_pump;  // the write side of m_ssl
  std::unique_ptr<ReceivePump> m_receiver;  // the read side
  SSL* m_ssl;
  net::Failure m_failure;
};

}  // namespace transport
