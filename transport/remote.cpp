// CRemote: construction, options, connection and the client operations.
#include "transport/remote.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "transport/change_announcer.h"
#include "transport/endpoint_state.h"
#include "transport/file_area.h"
#include "transport/library_settings.h"
#include "platform/filesys.h"
#include "platform/path.h"
#include "transport/read_ahead.h"
#include "transport/remote_dial.h"
#include "transport/staged_install.h"
#include "transport/verified_sink.h"

using transport::net::Failure;
using transport::wire::FrameType;
namespace wire = transport::wire;

namespace transport::detail {

namespace {

std::uint16_t FinishFailure(CRemote& r, const Failure& why);

}  // namespace

// The core is made on first use, so listener options may be set before Listen, and an endpoint
// that touches none of them goes without one. The destructor therefore tests core before using it.
ListenerCore& EndpointState::Core() {
  if (!core) core = std::make_shared<ListenerCore>(owner, kind);
  return *core;
}

// Dials and secures a new connection. The listener speaks first: its banner is read in the clear
// and tells a busy or foreign listener apart before the TLS handshake starts with the site key.
// channel is assigned only in the last step, so an earlier failure leaves it as it was, and a
// failed handshake leaves it null.
bool EndpointState::OpenChannel(const std::string& partnerName, Failure* why) {
  std::string key = SiteKey();
  if (key.empty()) {
    *why = {StatusSecurityFailure, "Transport error:Initialization failed: no site key is set"};
    return false;
  }
  net::UniqueFd fd;
  if (!net::Connect(kind, partnerName, timeoutMs, &fd, why)) return false;
  std::uint8_t banner[wire::kBannerSize];
  bool timedOut = false;
  if (!net::ReadExact(fd.get(), banner, sizeof banner, &timedOut)) {
    *why = timedOut ? Failure{StatusTimedOut, partnerName + " is down or busy (no answer)"}
                    : Failure{StatusUnreachable, "Transport Error:Unexpected closure"};
    return false;
  }
  wire::BannerState state;
  if (!wire::DecodeBanner(banner, &state)) {
    *why = {StatusProtocolError, "Transport Error:Read failed (" + partnerName + " is not a transport listener)"};
    return false;
  }
  if (state == wire::BannerBusy) {
    *why = {StatusBusy, "Transport is busy"};
    return false;
  }
  channel = TlsChannel::Open(std::move(fd), TlsChannel::Role::Client, key, why);
  return channel != nullptr;
}

// Harmless without a channel. partner is kept, so the next Exchange dials it again.
void EndpointState::Drop() {
  if (channel) channel->Close();
  channel.reset();
}

// Sends one request and reads its reply, dialling partner first if no channel is open. True means
// a well-formed reply came, whatever its status, so callers must still test reply->status. False
// means m_status and m_reply already hold the failure and callers just return.
bool EndpointState::Exchange(wire::Request& req, wire::Reply* reply) {
  Failure why;
  if (channel && channel->PeerGone()) Drop();
  req.password = password.value_or(0);
  wire::FrameHeader h;
  std::vector<std::uint8_t> payload;
  // A kept connection may be closed by the listener's idle time-out just as a request goes out;
  // such a request is sent once more on a new connection. The listener serves nothing on a link
  // it closes (idle, late or crowded out), so the first copy was never served.
  for (int attempt = 0;; ++attempt) {
    // Taken before a new channel may be opened below. Only a failure on a kept channel is tried
    // again: after Drop the second round opens its own channel, reused is false, and any failure
    // ends the call.
    bool reused = channel != nullptr;
    if (!channel) {
      if (partner.empty()) {
        FinishFailure(*owner, {StatusNotConnected, "Transport error:not connected"});
        return false;
      }
      if (!OpenChannel(partner, &why)) {
        FinishFailure(*owner, why);
        return false;
      }
    }
    if (channel->Send(req.type, wire::EncodeRequest(req)) && channel->Receive(&h, &payload)) break;
    why = channel->failure();
    Drop();
    // A time-out isn't repeated, since the partner may have received the request and still be
    // working on it; a second copy could carry it out twice.
    if (!(reused && attempt == 0 && why.status == StatusUnreachable)) {
      FinishFailure(*owner, why);
      return false;
    }
  }
  std::optional<wire::Reply> r;
  if (h.type == FrameType::Reply) r = wire::DecodeReply(req.type, payload.data(), payload.size());
  if (!r) {
    Drop();
    FinishFailure(*owner, {StatusProtocolError, "Transport Error:Read failed (malformed reply)"});
    return false;
  }
  // The partner ends the connection after refusing a password or a frame.
  if (r->status == StatusBadPassword || r->status == StatusProtocolError) Drop();
  *reply = std::move(*r);
  return true;
}

std::uint16_t EndpointState::Answer(wire::Request& req) {
  wire::Reply reply;
  if (!Exchange(req, &reply)) return owner->m_status;
  return FinishFailure(*owner, {reply.status, reply.text});
}

namespace {

// Sets the outcome of an operation, success included. Clearing the whole of m_reply first removes
// leftovers of an earlier binary record, and the cut at one byte less than its size leaves a
// terminating zero. Code that returns a record in m_reply must therefore write it after this call.
std::uint16_t FinishFailure(CRemote& r, const Failure& why) {
  r.m_status = why.status;
  std::size_t n = std::min(why.text.size(), sizeof r.m_reply - 1);
  std::memset(r.m_reply, 0, sizeof r.m_reply);
  std::memcpy(r.m_reply, why.text.data(), n);
  return r.m_status;
}

}  // namespace

}  // namespace transport::detail

namespace {

using transport::detail::EndpointState;

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// A length of 0 means a zero-terminated text, searched for its end in at most 4096 bytes; any
// other length is taken as given, cut at 4096, with zero bytes inside it kept. A length of 5000
// yields 4096 characters.
std::string DataText(const void* data, std::size_t length) {
  if (!data) return {};
  const char* p = static_cast<const char*>(data);
  return length == 0 ? std::string(p, ::strnlen(p, 4096)) : std::string(p, std::min<std::size_t>(length, 4096));
}

// cap counts the terminator and must be at least 1, as cap - 1 would wrap at 0. With cap 4,
// "abcdef" becomes "abc". Bytes after the terminator keep their old content.
void CopyCut(char* dst, std::size_t cap, const std::string& src) {
  std::size_t n = std::min(src.size(), cap - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// Out-of-range values stick at the limits rather than wrap to the wrong sign: 3000000000 becomes
// 2147483647.
std::int32_t Clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

bool Progress(ProgressCallback cb, std::uintptr_t value, int flag, std::uint64_t done, std::uint64_t total) {
  return !(cb && flag && cb(value, done, total) != 0);
}

bool TooLong(const std::string& s, std::size_t cap) { return s.size() > cap; }

// A millisecond option: non-positive values mean the default.
int Milliseconds(long value) { return value > 0 ? static_cast<int>(std::min<long>(value, INT_MAX)) : 0; }

// A request on one partner path; false when the path is longer than the wire carries.
bool PathRequest(FrameType type, const char* remote, wire::Request* req) {
  req->type = type;
  req->path = Text(remote);
  return !TooLong(req->path, wire::kMaxPath);
}

}  // namespace

std::string transport::StationNameTooLong() {
  return "Method failed: GetName (the station name is longer than " + std::to_string(kMaxStationName) + " characters)";
}

void* CRemote::operator new(std::size_t size) { return ::operator new(size); }
void CRemote::operator delete(void* p) noexcept { ::operator delete(p); }

CRemote::CRemote(const char* transport) : m_state(std::make_unique<EndpointState>(this, Text(transport))) {
  if (m_state->kind == transport::net::Kind::Unknown) Finish(transport::StatusNotSupported, "Transport Error:Invalid transport type");
}

CRemote::CRemote(const char* transport, int mode, const char* name, EventCallback callback, std::uintptr_t value,
                 int flag, int extra)
    : CRemote(transport) {
  (void)value;
  (void)flag;
  (void)extra;
  if (m_status != 0) return;
  if (mode != 6) {
    Finish(transport::StatusNotSupported, "Transport error:Initialization failed (unknown mode)");
    return;
  }
  // The creator reads the status at once, so a failure here is not also sent as event 1.
  StartListening(name, callback, false);
}

// Detach comes before Stop and before the members go, because the core was made with a pointer to
// this object and, being shared, may live longer than it. The client channel is closed last.
CRemote::~CRemote() {
  transport::detail::DropAnnouncer(this);
  if (m_state->core) {
    m_state->core->Detach(*this);
    m_state->core->Stop();
  }
  m_state->Drop();
}

std::uint16_t CRemote::Finish(std::uint8_t status, const std::string& text) {
  return transport::detail::FinishFailure(*this, {status, text});
}

std::uint16_t CRemote::Listen(const char* name, EventCallback callback, std::uintptr_t value) {
  (void)value;
  return StartListening(name, callback, true);
}

// Opens the listening address, then publishes the state, then starts serving. A failure in the
// chain below fills why and falls through to the common tail, which sets the status and may post
// the event; only the two refusals at the top return at once without one.
std::uint16_t CRemote::StartListening(const char* name, EventCallback callback, bool announceFailure) {
  using namespace transport;
  if (m_state->kind == net::Kind::Unknown) return Finish(StatusNotSupported, "Transport Error:Invalid transport type");
  if (m_state->listening) return Finish(StatusNameInUse, "Transport error:this endpoint is already listening");
  std::string listenName = Text(name);
  ListenerCore& core = m_state->Core();
  core.SetCallback(callback);
  std::string key = detail::SiteKey();
  net::Failure why;
  if (key.empty()) {
    why = {StatusSecurityFailure, "Transport error:Listen failed for " + listenName + ": no site key is set"};
  } else if (listenName.empty() || listenName.size() > wire::kMaxName) {
    why = {StatusInvalidName, "Transport error:Listen failed for " + listenName + ": invalid name"};
  } else if (core.Open(listenName, key, detail::LinkPassword(), &why)) {
    // A password given before listening reaches the core here, ahead of Run, so it is in force for
    // the first partner.
    if (m_state->password) core.SetOwnPassword(*m_state->password);
    // Everything the owner's thread writes is in place before the first partner is accepted: the
    // event thread writes m_status and the owner may read it at once.
    m_state->listening = true;
    CopyCut(m_localAddress, sizeof m_localAddress, core.address());
    Finish(StatusOk, "");
    if (core.Run(&why)) {
      detail::SetAnnouncer(this, callback);
      // The constant, not m_status: the event thread is running and may have changed m_status
      // already.
      return StatusOk;
    }
    // Run failed after the listening state was published, so that state is taken back; otherwise
    // GetAddress would hand out an address nobody serves and a second Listen would be refused.
    m_state->listening = false;
    std::memset(m_localAddress, 0, sizeof m_localAddress);
  }
  const std::uint16_t status = Finish(why.status, why.text);
  // Taken before the event goes out: its callback answers through m_status, on the event thread.
  if (callback && announceFailure) core.PostFailureEvent();
  return status;
}

std::uint16_t CRemote::Connect(const char* partner, ProgressCallback progress, std::uintptr_t value, int flag) {
  (void)progress;
  (void)value;
  (void)flag;
  using namespace transport;
  if (m_state->kind == net::Kind::Unknown) return Finish(StatusNotSupported, "Transport Error:Invalid transport type");
  m_state->Drop();
  std::string p = Text(partner);
  if (p.empty() || p.size() > wire::kMaxPath) return Finish(StatusInvalidName, "Transport error:The network name must not be empty");
  if (!CRemoteDial::IsLineUp(m_state->dialConnection))
    return Finish(StatusUnreachable, "Unable to dial manager: the line " + m_state->dialConnection + " is not up");
  net::Failure why;
  if (!m_state->OpenChannel(p, &why)) return Finish(why.status, why.text);
  // Kept for Exchange, which dials this name again when the channel has gone. It is set only after
  // a connection succeeded, so an endpoint that never connected gets "not connected" from its
  // requests.
  m_state->partner = p;
  CopyCut(m_partnerName, sizeof m_partnerName, p);
  return Finish(StatusOk, "");
}

// Returns its result directly and leaves m_status and m_reply alone, so the last operation's
// outcome stays readable. Listener options go through Core() and may create it; for them, values
// of 0 or less are passed on as 0.
std::uint16_t CRemote::SetOption(int option, long value) {
  using namespace transport;
  switch (option) {
    case OptionPathForm: m_state->pathForm = value; return 0;
    case OptionMaxConnections: m_state->Core().SetMaxConnections(value > 0 ? static_cast<unsigned>(value) : 0); return 0;
    case OptionHandshakeDeadline: m_state->Core().SetHandshakeDeadline(Milliseconds(value)); return 0;
    case OptionRequestDeadline: m_state->Core().SetRequestDeadline(Milliseconds(value)); return 0;
    case OptionStrangersPerAddress:
      m_state->Core().SetStrangersPerAddress(value > 0 ? static_cast<unsigned>(std::min<long>(value, 65535)) : 0);
      return 0;
    case OptionRefusalDelay: m_state->Core().SetLongestRefusalDelay(Milliseconds(value)); return 0;
    case OptionTimeout:
      // One option serves both roles. With 5000 the client and the listener both get 5000; with 0
      // the client gets its default while the core is passed 0. An open channel takes the new
      // value at once.
      m_state->timeoutMs = value > 0 ? static_cast<int>(std::min<long>(value, INT_MAX)) : detail::kDefaultClientTimeoutMs;
      m_state->Core().SetTimeout(value > 0 ? m_state->timeoutMs : 0);
      if (m_state->channel) m_state->channel->SetTimeout(m_state->timeoutMs);
      return 0;
    default: return StatusNotSupported;
  }
}

std::uint16_t CRemote::SetOption(int option, const void* data, std::size_t length) {
  using namespace transport;
  switch (option) {
    case OptionDialConnection: m_state->dialConnection = DataText(data, length); return 0;
    case OptionServeRoot: m_state->Core().SetRoot(DataText(data, length)); return 0;
    default: return StatusNotSupported;
  }
}

std::uint16_t CRemote::SetGlobalOption(int option, long value) {
  if (option != transport::GlobalNetBiosAdapter) return transport::StatusNotSupported;
  transport::detail::SetNetBiosAdapter(value);
  return 0;
}

std::uint16_t CRemote::SetGlobalOption(int option, const void* data, std::size_t length) {
  if (option != transport::GlobalDialUser && option != transport::GlobalDialPassword) return transport::StatusNotSupported;
  transport::detail::SetDialCredential(option == transport::GlobalDialUser, DataText(data, length));
  return 0;
}

void CRemote::SetGlobalPassword(std::uint32_t current, std::uint32_t previous) {
  transport::detail::SetGlobalPasswords(current, previous);
}

void CRemote::SetPassword(std::uint32_t value) {
  // Kept for both roles: Exchange puts it into every request, 0 when none was set, and a running
  // listener gets it now. Before listening it waits here until StartListening passes it on.
  m_state->password = value;
  if (m_state->listening) m_state->core->SetOwnPassword(value);
}

// These setters create the core if needed, so they may come before Listen and their values are in
// place when the first partner is accepted.
void CRemote::SetLocks(const std::vector<std::string>& locks) { m_state->Core().SetLocks(locks); }
void CRemote::SetFlags(std::uint32_t flags) { m_state->Core().SetFlags(flags); }
void CRemote::SetMethodHandler(transport::MethodHandler handler) { m_state->Core().SetMethodHandler(std::move(handler)); }
void CRemote::SetNameHandler(transport::NameHandler handler) { m_state->Core().SetNameHandler(std::move(handler)); }
void CRemote::SetReceiptHandler(transport::ReceiptHandler handler) {
  m_state->Core().SetReceiptHandler(std::move(handler));
}
void CRemote::SetBusyAnswers(unsigned n) { m_state->Core().SetBusyAnswers(n); }
void CRemote::SetRefusalHandler(transport::RefusalHandler handler) { m_state->Core().SetRefusalHandler(std::move(handler)); }
void CRemote::SetSiteKey(const std::string& key) { transport::detail::SetSiteKey(key); }
void CRemote::SetLinkPassword(std::uint32_t value) { transport::detail::SetLinkPassword(value); }

int CRemote::GetAddress(char* buffer, std::size_t size) {
  // listening is set only after Core() has made the core, so testing it first keeps the pointer
  // use valid. On 0 the buffer is left untouched.
  if (!buffer || size == 0 || !m_state->listening || m_state->core->address().empty()) return 0;
  CopyCut(buffer, size, m_state->core->address());
  return 1;
}

// The local path is resolved before the request goes out; then the file streams into sink and is
// committed only after a good end frame and a matching byte count, against the partner's digest.
// While data is still coming, every failure drops the channel, because the frames left in it would
// be taken for the reply to the next request.
std::uint16_t CRemote::GetFile(const char* remote, const char* local, ProgressCallback progress, std::uintptr_t value,
                               int flag) {
  using namespace transport;
  wire::Request req;
  if (!PathRequest(FrameType::GetFile, remote, &req))
    return Finish(StatusInvalidName, "File Error:Invalid file " + req.path);
  FileTarget target;
  net::Failure why;
  if (!ResolveLocal(Text(local), &target, &why)) return Finish(why.status, why.text);
  wire::Reply reply;
  if (!m_state->Exchange(req, &reply)) return m_status;
  // Past this test the channel is still open: when Exchange returns true, it has dropped the
  // channel only for statuses that return here. The loop below relies on that.
  if (reply.status != StatusOk) return Finish(reply.status, reply.text);
  VerifiedSink sink;
  if (!sink.Begin(target, reply.file.size, StatusLocalFileError, &why)) {
    // The partner is already streaming; only a new connection stops it.
    m_state->Drop();
    return Finish(why.status, why.text);
  }
  std::uint64_t total = reply.file.size, done = 0;
  wire::FrameHeader h;
  std::vector<std::uint8_t> payload;
  if (total >= kThreadedTransferFrom) m_state->channel->SetReceiving(true);
  for (;;) {
    if (!m_state->channel->Receive(&h, &payload)) {
      why = m_state->channel->failure();
      m_state->Drop();
      return Finish(why.status, why.text);
    }
    if (h.type == FrameType::DataEnd) {
      m_state->channel->SetReceiving(false);
      break;
    }
    // Checked before anything is written, so a partner can't send more than it announced. With
    // total 100 and done 90, a frame of 20 bytes is refused.
    if (h.type != FrameType::Data || done + payload.size() > total) {
      m_state->Drop();
      return Finish(StatusProtocolError, "Transport Error:Read failed (unexpected data)");
    }
    done += payload.size();
    if (!sink.Take(&payload)) {
      m_state->Drop();
      return Finish(StatusLocalFileError, "File Error:Unable to write to " + target.dos);
    }
    if (!Progress(progress, value, flag, done, total)) {
      m_state->Drop();
      return Finish(StatusCancelled, "Transfer cancelled");
    }
  }
  wire::DataEnd end;
  if (!wire::DecodeDataEnd(payload.data(), payload.size(), &end)) {
    m_state->Drop();
    return Finish(StatusProtocolError, "Transport Error:Read failed (malformed data end)");
  }
  // From here on the stream has ended at a frame boundary, so these failures keep the connection
  // for the next request.
  if (end.status != StatusOk) return Finish(end.status, end.text);
  if (done != total) return Finish(StatusProtocolError, "Transport Error:Read failed (file cut short)");
  if (!sink.Commit(end.digest, &why)) return Finish(why.status, why.text);
  wire::WireFileStatus times;
  times.mtime = reply.file.mtime;
  times.atime = reply.file.atime;
  ApplyStatus(target, times);
  return Finish(StatusOk, "");
}

std::uint16_t CRemote::GetArchive(const char* remote, const char* local, ProgressCallback progress, std::uintptr_t value,
                                  int flag) {
  using namespace transport;
  const std::string directory = Text(local);
  std::string staged;
  net::Failure why;
  // The archive is fetched whole and checked by GetFile before anything is expanded, so a broken
  // transfer expands nothing.
  if (!StagingPath(directory, &staged, &why)) return Finish(why.status, why.text);
  if (GetFile(remote, staged.c_str(), progress, value, flag) != StatusOk) return m_status;
  const bool expanded = ExpandStagedArchive(staged, directory, &why);
  win::DeleteFile(staged);
  return expanded ? Finish(StatusOk, "") : Finish(why.status, why.text);
}

std::uint16_t CRemote::VerGetFile(const char* remote, const char* local, ProgressCallback progress, std::uintptr_t value,
                                  int flag) {
  using namespace transport;
  const std::string destination = Text(local);
  std::string full, staged;
  net::Failure why;
  if (!win::FoldDosPath(destination, &full) || full.back() == '\\')
    return Finish(StatusLocalFileError, "File Error:Invalid file " + destination);
  // The staging path is asked for in the destination's own directory: for C:\APP\A.DLL the part
  // passed is C:\APP\, the backslash included.
  if (!StagingPath(full.substr(0, full.find_last_of('\\') + 1), &staged, &why)) return Finish(why.status, why.text);
  if (GetFile(remote, staged.c_str(), progress, value, flag) != StatusOk) return m_status;
  const bool installed = InstallStagedVersion(staged, full, &why);
  win::DeleteFile(staged);
  return installed ? Finish(StatusOk, "") : Finish(why.status, why.text);
}

std::uint16_t CRemote::SetFileStatus(const char* remote, const CFileStatus& status, ProgressCallback progress,
                                     std::uintptr_t value, int flag) {
  (void)progress, (void)value, (void)flag;
  using namespace transport;
  wire::Request req;
  if (!PathRequest(FrameType::SetFileStatus, remote, &req))
    return Finish(StatusInvalidName, "File Error:Invalid file " + req.path);
  req.status.ctime = status.m_ctime;
  req.status.mtime = status.m_mtime;
  req.status.atime = status.m_atime;
  // A negative size would become a huge unsigned number, so -1 is sent as 0.
  req.status.size = static_cast<std::uint64_t>(std::max<std::int32_t>(status.m_size, 0));
  req.status.attribute = status.m_attribute;
  req.status.fullName = std::string(status.m_szFullName, ::strnlen(status.m_szFullName, sizeof status.m_szFullName));
  return m_state->Answer(req);
}

// The source is opened first because its size goes into the request, and nothing is read ahead
// until the partner has agreed. Then come the data frames, one end frame with the sender's status
// and digest, and a second reply with the partner's verdict.
std::uint16_t CRemote::PutFile(const char* local, const char* remote, ProgressCallback progress, std::uintptr_t value,
                               int flag) {
  using namespace transport;
  wire::Request req;
  if (!PathRequest(FrameType::PutFile, remote, &req))
    return Finish(StatusInvalidName, "File Error:Invalid file " + req.path);
  FileTarget target;
  FileSource source;
  net::Failure why;
  if (!ResolveLocal(Text(local), &target, &why) || !source.Open(target, StatusLocalFileError, &why))
    return Finish(why.status, why.text);
  req.size = source.status().size;
  wire::Reply reply;
  if (!m_state->Exchange(req, &reply)) return m_status;
  if (reply.status != StatusOk) return Finish(reply.status, reply.text);
  ReadAhead reader(source, req.size);
  std::vector<std::uint8_t> buf;
  std::uint64_t done = 0;
  wire::DataEnd end;
  m_state->channel->SetStreaming(true);
  while (reader.Next(&buf)) {
    // Each buffer sets aside kHeaderSize bytes for the frame header, so SendInPlace needs no
    // second buffer; only the rest counts as file bytes.
    std::size_t got = buf.size() - wire::kHeaderSize;
    if (!m_state->channel->SendInPlace(FrameType::Data, buf.data(), got)) {
      why = m_state->channel->failure();
      m_state->Drop();
      return Finish(why.status, why.text);
    }
    done += got;
    if (!Progress(progress, value, flag, done, req.size)) {
      // Unlike in GetFile, this side controls the stream, so a cancel ends it in order with an end
      // frame carrying the status, and the connection stays usable.
      end.status = StatusCancelled;
      end.text = "Transfer cancelled";
      break;
    }
  }
  // After a cancel the status set above must survive, so the reader is asked for the end only when
  // the loop ran out of data; its result also covers a read that failed partway.
  if (end.status == StatusOk) end = reader.End(StatusLocalFileError);
  wire::FrameHeader h;
  std::vector<std::uint8_t> payload;
  // The order matters: the end frame goes out as part of the stream, streaming is switched off,
  // and only then is the reply awaited. Each step runs only if the one before it succeeded.
  if (!m_state->channel->Send(FrameType::DataEnd, wire::EncodeDataEnd(end)) ||
      !m_state->channel->SetStreaming(false) || !m_state->channel->Receive(&h, &payload)) {
    why = m_state->channel->failure();
    m_state->Drop();
    return Finish(why.status, why.text);
  }
  std::optional<wire::Reply> r;
  if (h.type == FrameType::Reply) r = wire::DecodeReply(FrameType::PutFile, payload.data(), payload.size());
  if (!r) {
    m_state->Drop();
    return Finish(StatusProtocolError, "Transport Error:Read failed (malformed reply)");
  }
  // The reply is read even after a cancel or a local failure, or it would be taken for the answer
  // to the next request; but the local cause is what the caller is told.
  if (end.status != StatusOk) return Finish(end.status, end.text);
  return Finish(r->status, r->text);
}

std::uint16_t CRemote::GetFileStatus(const char* remote, ProgressCallback progress, std::uintptr_t value, int flag) {
  (void)progress, (void)value, (void)flag;
  using namespace transport;
  wire::Request req;
  if (!PathRequest(FrameType::GetFileStatus, remote, &req))
    return Finish(StatusInvalidName, "File Error:Invalid file " + req.path);
  wire::Reply reply;
  if (!m_state->Exchange(req, &reply)) return m_status;
  if (reply.status != StatusOk) return Finish(reply.status, reply.text);
  CFileStatus fs;
  fs.m_ctime = Clamp32(reply.file.ctime);
  fs.m_mtime = Clamp32(reply.file.mtime);
  fs.m_atime = Clamp32(reply.file.atime);
  fs.m_size = static_cast<std::int32_t>(std::min<std::uint64_t>(reply.file.size, INT32_MAX));
  fs.m_attribute = reply.file.attribute;
  CopyCut(fs.m_szFullName, sizeof fs.m_szFullName, reply.file.fullName);
  Finish(StatusOk, "");
  // The record goes in after Finish, which clears m_reply. On success m_reply thus holds a binary
  // CFileStatus, on failure a text; callers must test the status before reading it. m_reply has to
  // be at least as large as the struct.
  std::memcpy(m_reply, &fs, sizeof fs);
  return m_status;
}

std::uint16_t CRemote::DeleteFile(const char* remote, std::uint32_t flags, ProgressCallback progress, std::uintptr_t value,
                                  int flag) {
  (void)progress, (void)value, (void)flag;
  using namespace transport;
  wire::Request req;
  if (!PathRequest(FrameType::DeleteFile, remote, &req))
    return Finish(StatusInvalidName, "File Error:Invalid file " + req.path);
  req.number = flags;
  return m_state->Answer(req);
}

std::uint16_t CRemote::ExecuteMethod(const char* object, const char* method, const char* arguments,
                                     ProgressCallback progress, std::uintptr_t value, int flag) {
  (void)progress, (void)value, (void)flag;
  using namespace transport;
  wire::Request req;
  req.type = FrameType::ExecuteMethod;
  req.object = Text(object);
  req.method = Text(method);
  req.text = Text(arguments);
  if (TooLong(req.object, wire::kMaxName) || TooLong(req.method, wire::kMaxName) || TooLong(req.text, wire::kMaxText))
    return Finish(StatusInvalidName, "Method failed: " + req.method.substr(0, 64) + " (text too long)");
  return m_state->Answer(req);
}

std::uint16_t CRemote::GetName(const char* name, const char* endpoint, const char* installName, const char* meterDir,
                               std::uint32_t classWord, ProgressCallback progress, std::uintptr_t value, int flag) {
  (void)progress, (void)value, (void)flag;
  using namespace transport;
  wire::Request req;
  req.type = FrameType::GetName;
  req.name = Text(name);
  req.endpoint = Text(endpoint);
  req.text = Text(installName);
  req.text2 = Text(meterDir);
  req.number = classWord;
  if (TooLong(req.name, kMaxStationName)) return Finish(StatusInvalidName, StationNameTooLong());
  if (TooLong(req.endpoint, wire::kMaxName) || TooLong(req.text, wire::kMaxPath) ||
      TooLong(req.text2, wire::kMaxPath))
    return Finish(StatusInvalidName, "Method failed: GetName (text too long)");
  wire::Reply reply;
  if (!m_state->Exchange(req, &reply)) return m_status;
  if (reply.status != StatusOk) return Finish(reply.status, reply.text);
  Finish(StatusOk, "");
  // The record: name (at most 105 characters) at 0, second text (264) at 106, password (28) at 371.
  CopyCut(m_reply, kNameRecordSecondText, reply.name);
  // Each cap is the distance to the next field, so a long value is cut inside its own field and
  // keeps its terminator: 106 bytes hold 105 characters, and 371 - 106 = 265 bytes hold 264.
  // Finish has cleared the rest.
  CopyCut(m_reply + kNameRecordSecondText, kNameRecordPassword - kNameRecordSecondText, reply.second);
  CopyCut(m_reply + kNameRecordPassword, sizeof m_reply - kNameRecordPassword, reply.password);
  return m_status;
}

std::uint16_t CRemote::RaiseEvent(std::uint32_t event, const char* text) {
  using namespace transport;
  wire::Request req;
  req.type = FrameType::Event;
  req.number = event;
  req.text = Text(text);
  if (TooLong(req.text, wire::kMaxText)) return Finish(StatusInvalidName, "Transport error:event text too long");
  wire::Reply reply;
  if (!m_state->Exchange(req, &reply)) return m_status;
  // A reply without text is shown as its number: result 7 puts "7" into m_reply. A text, when
  // there is one, takes its place and the number isn't passed on.
  return Finish(reply.status, reply.text.empty() ? std::to_string(reply.result) : reply.text);
}
