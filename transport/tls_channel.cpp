// TLS 1.3 with an external pre-shared key (OpenSSL), and framing over it.
#include "transport/tls_channel.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "transport/receive_pump.h"
#include "transport/remote_status.h"
#include "transport/send_pump.h"

namespace transport {

namespace {

constexpr char kIdentity[] = "deskward-site";
constexpr unsigned char kAes128GcmSha256[2] = {0x13, 0x01};

// The key material an SSL object carries to the PSK callbacks.
struct PskKey {
  unsigned char bytes[SHA256_DIGEST_LENGTH];
};

int KeyIndex() {
  static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

void DeriveKey(const std::string& siteKey, PskKey* out) {
  // A label keeps the derived key apart from any other use of the same site key.
  std::string material = std::string("deskward transport psk v1\n") + siteKey;
  SHA256(reinterpret_cast<const unsigned char*>(material.data()), material.size(), out->bytes);
}

SSL_SESSION* MakePskSession(SSL* ssl) {
  auto* key = static_cast<PskKey*>(SSL_get_ex_data(ssl, KeyIndex()));
  const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl, kAes128GcmSha256);
  if (!key || !cipher) return nullptr;
  SSL_SESSION* s = SSL_SESSION_new();
  if (!s) return nullptr;
  if (!SSL_SESSION_set1_master_key(s, key->bytes, sizeof key->bytes) || !SSL_SESSION_set_cipher(s, cipher) ||
      !SSL_SESSION_set_protocol_version(s, TLS1_3_VERSION)) {
    SSL_SESSION_free(s);
    return nullptr;
  }
  return s;
}

int UsePsk(SSL* ssl, const EVP_MD* md, const unsigned char** id, std::size_t* idlen, SSL_SESSION** sess) {
  SSL_SESSION* s = MakePskSession(ssl);
  if (!s) return 0;
  if (md && md != SSL_CIPHER_get_handshake_digest(SSL_SESSION_get0_cipher(s))) {
    SSL_SESSION_free(s);
    *sess = nullptr;
    return 1;
  }
  *id = reinterpret_cast<const unsigned char*>(kIdentity);
  *idlen = sizeof kIdentity - 1;
  *sess = s;
  return 1;
}

int FindPsk(SSL* ssl, const unsigned char* identity, std::size_t len, SSL_SESSION** sess) {
  *sess = nullptr;
  if (len != sizeof kIdentity - 1 || std::memcmp(identity, kIdentity, len) != 0) return 1;
  *sess = MakePskSession(ssl);
  return *sess ? 1 : 0;
}

SSL_CTX* MakeContext(TlsChannel::Role role) {
  SSL_CTX* ctx = SSL_CTX_new(role == TlsChannel::Role::Client ? TLS_client_method() : TLS_server_method());
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256");
  SSL_CTX_set_num_tickets(ctx, 0);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
  // No read-ahead: with it OpenSSL moves what is left in its buffer to the front before each
  // record, a copy of up to the buffer's size per 16 KiB. The ReceivePump under it gathers many
  // records per recv instead.
  if (role == TlsChannel::Role::Client) SSL_CTX_set_psk_use_session_callback(ctx, UsePsk);
  else SSL_CTX_set_psk_find_session_callback(ctx, FindPsk);
  return ctx;
}

// One context per role for the whole process; the PSK lives on each SSL object.
SSL_CTX* Context(TlsChannel::Role role) {
  static SSL_CTX* client = MakeContext(TlsChannel::Role::Client);
  static SSL_CTX* server = MakeContext(TlsChannel::Role::Server);
  return role == TlsChannel::Role::Client ? client : server;
}

void FreeKey(SSL* ssl) {
  delete static_cast<PskKey*>(SSL_get_ex_data(ssl, KeyIndex()));
  SSL_set_ex_data(ssl, KeyIndex(), nullptr);
}

// OpenSSL writes with write(2), which raises SIGPIPE on a connection the partner closed. The
// library answers that with a status, so the signal is ignored unless the program chose a handler.
void IgnoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
  });
}

// The write side of every SSL object: records go into the connection's SendPump.
int PumpWrite(BIO* bio, const char* data, int n) {
  BIO_clear_retry_flags(bio);
  auto* pump = static_cast<SendPump*>(BIO_get_data(bio));
  return pump->Append(data, static_cast<std::size_t>(n)) ? n : -1;
}

long PumpControl(BIO* bio, int cmd, long, void*) {
  if (cmd != BIO_CTRL_FLUSH) return 0;
  return static_cast<SendPump*>(BIO_get_data(bio))->Flush() ? 1 : 0;
}

int PumpCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// The read side: records come from the connection's ReceivePump.
int PumpRead(BIO* bio, char* data, int n) {
  BIO_clear_retry_flags(bio);
  int got = static_cast<ReceivePump*>(BIO_get_data(bio))->Read(data, n > 0 ? static_cast<std::size_t>(n) : 0);
  // As the socket BIO: a time-out (or a non-blocking socket with nothing to read) asks for a retry.
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
  return got;
}

long PumpReadControl(BIO* bio, int cmd, long, void*) {
  if (cmd == BIO_CTRL_PENDING) return static_cast<long>(static_cast<ReceivePump*>(BIO_get_data(bio))->Pending());
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

const BIO_METHOD* PumpReadMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "deskward receive pump");
    if (m) {
      BIO_meth_set_read(m, PumpRead);
      BIO_meth_set_ctrl(m, PumpReadControl);
      BIO_meth_set_create(m, PumpCreate);
    }
    return m;
  }();
  return method;
}

const BIO_METHOD* PumpMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "deskward send pump");
    if (m) {
      BIO_meth_set_write(m, PumpWrite);
      BIO_meth_set_ctrl(m, PumpControl);
      BIO_meth_set_create(m, PumpCreate);
    }
    return m;
  }();
  return method;
}

}  // namespace

std::unique_ptr<TlsChannel> TlsChannel::Open(net::UniqueFd fd, Role role, const std::string& siteKey,
                                             net::Failure* why) {
  return Open(&fd, role, siteKey, why);
}

std::unique_ptr<TlsChannel> TlsChannel::Open(net::UniqueFd* socketFd, Role role, const std::string& siteKey,
                                             net::Failure* why) {
  net::UniqueFd& fd = *socketFd;
  IgnoreBrokenPipes();
  SSL_CTX* ctx = Context(role);
  SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
  if (!ssl) {
    why->status = StatusSecurityFailure;
    why->text = "Transport error:Initialization failed (TLS)";
    return nullptr;
  }
  auto* key = new PskKey;
  DeriveKey(siteKey, key);
  SSL_set_ex_data(ssl, KeyIndex(), key);
  // Records go out through the pump, so a frame of file data leaves in a few large sends rather
  // than one send per 16 KiB record; WriteAll flushes it after every frame.
  auto pump = std::make_unique<SendPump>(fd.get());
  auto receiver = std::make_unique<ReceivePump>(fd.get());
  BIO* in = PumpReadMethod() ? BIO_new(PumpReadMethod()) : nullptr;
  BIO* out = PumpMethod() ? BIO_new(PumpMethod()) : nullptr;
  if (!in || !out) {
    BIO_free(in);
    BIO_free(out);
    FreeKey(ssl);
    SSL_free(ssl);
    why->status = StatusSecurityFailure;
    why->text = "Transport error:Initialization failed (TLS)";
    return nullptr;
  }
  BIO_set_data(out, pump.get());
  BIO_set_data(in, receiver.get());
  SSL_set_bio(ssl, in, out);
  std::unique_ptr<TlsChannel> ch(new TlsChannel(std::move(fd), ssl, std::move(pump), std::move(receiver)));
  ERR_clear_error();
  int ret = role == Role::Client ? SSL_connect(ssl) : SSL_accept(ssl);
  if (ret != 1) {
    ch->Failed(ret, "handshake");
    // Any other end of the handshake means the partner holds another site key (or is no
    // listener of ours): the same answer for all, so nothing is learnt from the difference.
    if (ch->m_failure.status == StatusTimedOut) *why = ch->m_failure;
    else *why = {StatusSecurityFailure, "Security Violation: the secure connection was refused (site keys differ?)"};
    fd = std::move(ch->m_fd);  // the socket goes back to the caller (the BIO does not close it)
    return nullptr;
  }
  return ch;
}

TlsChannel::~TlsChannel() {
  FreeKey(m_ssl);
  SSL_free(m_ssl);
}

void TlsChannel::Close() {
  if (m_fd) {
    // A short send time-out: a partner that no longer reads must not hold the close.
    net::SetTimeouts(m_fd.get(), 200);
    m_pump->SetStreaming(false);
    m_receiver->SetStreaming(false);
    SSL_shutdown(m_ssl);
    BIO_flush(SSL_get_wbio(m_ssl));
    ::shutdown(m_fd.get(), SHUT_RDWR);
  }
}

bool TlsChannel::Failed(int ret, const char* what) {
  int err = SSL_get_error(m_ssl, ret);
  int sysErr = errno;
  unsigned long lib = ERR_peek_error();
  ERR_clear_error();
  if ((err == SSL_ERROR_SYSCALL || err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) &&
      (sysErr == EAGAIN || sysErr == EWOULDBLOCK)) {
    m_failure = {StatusTimedOut, std::string("Transport Error:Read failed (partner timed out during ") + what + ")"};
  } else if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && lib == 0)) {
    m_failure = {StatusUnreachable, "Transport Error:Unexpected closure"};
  } else if (err == SSL_ERROR_SSL && ERR_GET_REASON(lib) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    m_failure = {StatusUnreachable, "Transport Error:Unexpected closure"};
  } else {
    m_failure = {StatusSecurityFailure, std::string("Transport Error:TLS failure during ") + what};
  }
  return false;
}

bool TlsChannel::ReadAll(void* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    std::size_t got = 0;
    int ret = SSL_read_ex(m_ssl, static_cast<char*>(buf) + done, n - done, &got);
    if (ret != 1) return Failed(ret, "read");
    done += got;
  }
  return true;
}

bool TlsChannel::WriteAll(const void* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    std::size_t put = 0;
    int ret = SSL_write_ex(m_ssl, static_cast<const char*>(buf) + done, n - done, &put);
    if (ret != 1) return Failed(ret, "write");
    done += put;
  }
  return BIO_flush(SSL_get_wbio(m_ssl)) == 1 || SendFailed();
}

bool TlsChannel::SendFailed() {
  m_failure = {errno == EAGAIN || errno == EWOULDBLOCK ? StatusTimedOut : StatusUnreachable,
               "Transport Error: Write failed"};
  return false;
}

bool TlsChannel::SetStreaming(bool on) { return m_pump->SetStreaming(on) || SendFailed(); }

void TlsChannel::SetReceiving(bool on) { m_receiver->SetStreaming(on); }

bool TlsChannel::Send(wire::FrameType type, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> buf(wire::kHeaderSize + payload.size());
  if (!payload.empty()) std::memcpy(buf.data() + wire::kHeaderSize, payload.data(), payload.size());
  return SendInPlace(type, buf.data(), payload.size());
}

bool TlsChannel::SendInPlace(wire::FrameType type, std::uint8_t* buf, std::size_t payloadSize) {
  wire::EncodeHeader(type, static_cast<std::uint32_t>(payloadSize), buf);
  return WriteAll(buf, wire::kHeaderSize + payloadSize);
}

bool TlsChannel::Receive(wire::FrameHeader* header, std::vector<std::uint8_t>* payload) {
  std::uint8_t head[wire::kHeaderSize];
  if (!ReadAll(head, sizeof head)) return false;
  switch (wire::DecodeHeader(head, header)) {
    case wire::HeaderResult::Ok: break;
    case wire::HeaderResult::TooLong:
      m_failure = {StatusProtocolError, "Transport Error:Read failed (frame too long)"};
      return false;
    case wire::HeaderResult::UnknownType:
      m_failure = {StatusProtocolError, "Transport Error:Read failed (unknown frame type)"};
      return false;
    default:
      m_failure = {StatusProtocolError, "Transport Error:Read failed (not a frame)"};
      return false;
  }
  payload->resize(header->length);
  return header->length == 0 || ReadAll(payload->data(), header->length);
}

bool TlsChannel::WaitForFrame(int timeoutMs) {
  if (SSL_has_pending(m_ssl)) return true;
  pollfd p{m_fd.get(), POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, timeoutMs > 0 ? timeoutMs : -1);
  } while (n < 0 && errno == EINTR);
  if (n == 0) m_failure = {StatusTimedOut, "Transport Error:Read failed (partner timed out)"};
  return n != 0;
}

bool TlsChannel::PeerGone() const {
  if (!m_fd) return true;
  if (SSL_pending(m_ssl) > 0 || m_receiver->Pending() > 0) return true;
  pollfd p{m_fd.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;
}

}  // namespace transport
