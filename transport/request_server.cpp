// Request dispatch for a listener: files on the served area, methods, names and events.
#include "transport/request_server.h"

#include <map>
#include <vector>

#include "transport/file_area.h"
#include "transport/frame.h"
#include "transport/listener_core.h"
#include "transport/read_ahead.h"
#include "transport/remote_status.h"
#include "transport/sha256.h"
#include "transport/tls_channel.h"
#include "transport/verified_sink.h"

namespace transport {

namespace {

using wire::FrameType;

bool IsRequest(FrameType t) { return static_cast<std::uint8_t>(t) >= 0x10 && static_cast<std::uint8_t>(t) <= 0x17; }

// One object serves one connection and lives as long as its Run loop, so statuses announced by
// SetFileStatus are never shared between partners and vanish when the connection ends.
class RequestServer {
 public:
  RequestServer(ListenerCore& core, TlsChannel& ch, std::string peer, std::string host, std::uint64_t id)
      : m_core(core), m_ch(ch), m_peer(std::move(peer)), m_host(std::move(host)), m_id(id) {}
  void Run();

 private:
  // The result tells only whether the reply was sent. A handler that returns it after a refusal
  // therefore keeps the connection open for the next request.
  bool Answer(FrameType type, const wire::Reply& r) { return m_ch.Send(FrameType::Reply, wire::EncodeReply(type, r)); }
  bool AnswerFailure(FrameType type, const net::Failure& why) {
    wire::Reply r;
    r.status = why.status;
    r.text = why.text;
    return Answer(type, r);
  }
  // Each returns false when the connection must end.
  bool Dispatch(const wire::Request& req);
  bool GetFile(const wire::Request& req);
  bool PutFile(const wire::Request& req);
  bool SetFileStatus(const wire::Request& req);
  bool GetFileStatus(const wire::Request& req);
  bool DeleteFile(const wire::Request& req);
  bool ExecuteMethod(const wire::Request& req);
  bool GetName(const wire::Request& req);
  bool Event(const wire::Request& req);
  // The next frame, within the request deadline once the partner was admitted.
  bool ReceiveRequest(wire::FrameHeader* h, std::vector<std::uint8_t>* payload);

  ListenerCore& m_core;
  TlsChannel& m_ch;
  std::string m_peer, m_host;
  std::uint64_t m_id;
  // Set once, after the first request with an accepted password; from then on ReceiveRequest uses
  // the idle time-out and the request deadline.
  bool m_admitted = false;
  // Statuses given by SetFileStatus, applied by the next PutFile of the same file.
  std::map<std::string, wire::WireFileStatus> m_pendingStatus;
};

bool RequestServer::ReceiveRequest(wire::FrameHeader* h, std::vector<std::uint8_t>* payload) {
  // Before its first accepted request a partner is under the handshake deadline; afterwards it
  // may be silent for the time-out between requests, but each frame, once begun, must be whole
  // within the request deadline, however slowly it trickles.
  if (!m_admitted) return m_ch.Receive(h, payload);
  // Waiting comes before arming, so idle time between requests does not count against the request
  // deadline.
  if (!m_ch.WaitForFrame(m_core.timeoutMs())) return false;
  m_core.ArmRequestDeadline(m_id);
  bool ok = m_ch.Receive(h, payload);
  // Disarmed even when Receive failed, so no deadline stays behind for this connection. A whole
  // frame is still dropped when Disarm returns false.
  bool kept = m_core.Disarm(m_id);
  return ok && kept;
}

// Each round receives, decodes, checks the password, admits the connection if needed and only then
// dispatches. Keep that order: no handler may see a request whose password has not been accepted.
void RequestServer::Run() {
  wire::FrameHeader h;
  std::vector<std::uint8_t> payload;
  while (!m_core.stopping()) {
    if (!ReceiveRequest(&h, &payload)) {
      // Only a protocol error is answered; a closed connection or a time-out ends the loop
      // silently. The request type is unknown here, so DeleteFile merely fills the reply's type
      // field.
      if (m_ch.failure().status == StatusProtocolError) {
        m_core.Refused(m_host, "malformed request");
        AnswerFailure(FrameType::DeleteFile, m_ch.failure());
      }
      return;
    }
    // Stays empty both for a frame type outside the request range and for a payload that does not
    // decode, so one check covers both.
    std::optional<wire::Request> req;
    if (IsRequest(h.type)) req = wire::DecodeRequest(h.type, payload.data(), payload.size());
    if (!req) {
      m_core.Refused(m_host, "malformed request");
      AnswerFailure(IsRequest(h.type) ? h.type : FrameType::DeleteFile,
                    {StatusProtocolError, "Transport Error:Read failed (malformed request)"});
      return;
    }
    // Checked on every request, not just the first, since each one carries its own password.
    if (!m_core.PasswordAccepted(req->password)) {
      // Counted and slowed, never recorded with the password itself.
      m_core.Refused(m_host, "password");
      AnswerFailure(req->type, {StatusBadPassword, "Security Violation: the password was not accepted"});
      return;
    }
    if (!m_admitted) {
      // When admission fails the connection ends without an answer and the request is not carried
      // out.
      if (!m_core.Admitted(m_id)) return;
      m_admitted = true;
    }
    if (!Dispatch(*req)) return;
  }
}

bool RequestServer::Dispatch(const wire::Request& req) {
  switch (req.type) {
    case FrameType::GetFile: return GetFile(req);
    case FrameType::PutFile: return PutFile(req);
    case FrameType::SetFileStatus: return SetFileStatus(req);
    case FrameType::GetFileStatus: return GetFileStatus(req);
    case FrameType::DeleteFile: return DeleteFile(req);
    case FrameType::ExecuteMethod: return ExecuteMethod(req);
    case FrameType::GetName: return GetName(req);
    case FrameType::Event: return Event(req);
    default: return false;
  }
}

// Sends a reply with the file's status, then Data frames, then DataEnd with the outcome. A failure
// before the first reply is an ordinary refusal; a later read failure can only be told in DataEnd.
bool RequestServer::GetFile(const wire::Request& req) {
  FileTarget target;
  FileSource source;
  net::Failure why;
  if (!ResolveServed(req.path, m_core.Area(), &target, &why) || !source.Open(target, StatusRemoteFileError, &why))
    return AnswerFailure(req.type, why);
  wire::Reply r;
  r.file = source.status();
  if (!Answer(req.type, r)) return false;
  ReadAhead reader(source, r.file.size);
  std::vector<std::uint8_t> buf;
  // Turned on after the status reply, which must not wait in a partly filled chunk.
  m_ch.SetStreaming(true);
  while (reader.Next(&buf)) {
    // The buffer includes room for the frame header, so the payload is its size less kHeaderSize.
    if (!m_ch.SendInPlace(FrameType::Data, buf.data(), buf.size() - wire::kHeaderSize)) return false;
  }
  // DataEnd goes out while streaming is still on; turning streaming off afterwards flushes the
  // last partial chunk. In the other order the end frame would not share that flush.
  return m_ch.Send(FrameType::DataEnd, wire::EncodeDataEnd(reader.End(StatusRemoteFileError))) &&
         m_ch.SetStreaming(false);
}

// Two replies on success: the first invites the data, the second follows the commit. Once the data
// phase has begun, a break in the framing ends the connection, while a failed file is answered and
// the connection goes on.
bool RequestServer::PutFile(const wire::Request& req) {
  FileTarget target;
  VerifiedSink sink;
  net::Failure why;
  if (!ResolveServed(req.path, m_core.Area(), &target, &why)) return AnswerFailure(req.type, why);
  // Looked up by the resolved path, the key SetFileStatus stores under. The iterator stays valid
  // to the end because nothing else changes the map meanwhile.
  auto pending = m_pendingStatus.find(target.dos);
  // Lifted before the sink begins, and only if the announced status lacks the read-only bit;
  // without an announced status the target's attribute is left alone.
  if (pending != m_pendingStatus.end() && !(pending->second.attribute & AttributeReadOnly)) ClearReadOnly(target);
  if (!sink.Begin(target, req.size, StatusRemoteFileError, &why)) return AnswerFailure(req.type, why);
  if (!Answer(req.type, wire::Reply{})) return false;
  std::uint64_t received = 0;
  bool writeFailed = false;
  wire::FrameHeader h;
  std::vector<std::uint8_t> payload;
  if (req.size >= kThreadedTransferFrom) m_ch.SetReceiving(true);
  for (;;) {
    if (!m_ch.Receive(&h, &payload)) return false;  // sink aborts: the target is untouched
    if (h.type == FrameType::Data) {
      received += payload.size();
      // Tested before the sink takes the bytes: with 1000 announced, frames of 600 and 600 bring
      // the count to 1200, and the second frame is never written.
      if (received > req.size) {
        AnswerFailure(req.type, {StatusProtocolError, "Transport Error:Read failed (more data than announced)"});
        return false;
      }
      // After a failed write the remaining data is still read and discarded, so the refusal comes
      // after DataEnd, where the partner expects a reply, and the connection stays in step.
      if (!writeFailed && !sink.Take(&payload)) writeFailed = true;
      continue;
    }
    if (h.type != FrameType::DataEnd) {
      AnswerFailure(req.type, {StatusProtocolError, "Transport Error:Read failed (unexpected frame)"});
      return false;
    }
    m_ch.SetReceiving(false);
    break;
  }
  wire::DataEnd end;
  if (!wire::DecodeDataEnd(payload.data(), payload.size(), &end)) {
    AnswerFailure(req.type, {StatusProtocolError, "Transport Error:Read failed (malformed data end)"});
    return false;
  }
  // The sender reports its own failure here; its status and text are sent back to it and the
  // target is not replaced.
  if (end.status != StatusOk) {
    sink.Abort();
    return AnswerFailure(req.type, {end.status, end.text});
  }
  // An excess was caught in the loop, so a difference here means too few bytes.
  if (received != req.size) {
    sink.Abort();
    return AnswerFailure(req.type, {StatusProtocolError, "Transport Error:Read failed (file cut short)"});
  }
  if (writeFailed) {
    sink.Abort();
    return AnswerFailure(req.type, {StatusRemoteFileError, "File Error:Unable to write to " + target.dos});
  }
  // The sink gets the sender's digest to check before the file is put in place. On this and every
  // earlier failure the pending status is kept, so a repeated PutFile on this connection still
  // finds it.
  if (!sink.Commit(end.digest, &why)) return AnswerFailure(req.type, why);
  if (pending != m_pendingStatus.end()) {
    ApplyStatus(target, pending->second);
    m_pendingStatus.erase(pending);
  }
  // Reported before the final reply is sent, so a reply that cannot be delivered does not suppress
  // the receipt.
  m_core.ReportReceived(ReceivedFile{target.dos, req.size, DigestHex(sink.digest()), m_peer});
  return Answer(req.type, wire::Reply{});
}

bool RequestServer::SetFileStatus(const wire::Request& req) {
  FileTarget target;
  net::Failure why;
  if (!ResolveServed(req.path, m_core.Area(), &target, &why)) return AnswerFailure(req.type, why);
  // Bounded: a partner cannot grow this map without sending files.
  if (m_pendingStatus.size() >= 64) m_pendingStatus.clear();
  // Only remembered, not applied yet; a second status for the same path replaces the first.
  m_pendingStatus[target.dos] = req.status;
  return Answer(req.type, wire::Reply{});
}

bool RequestServer::GetFileStatus(const wire::Request& req) {
  FileTarget target;
  net::Failure why;
  wire::Reply r;
  if (!ResolveServed(req.path, m_core.Area(), &target, &why) ||
      !StatTarget(target, &r.file, StatusRemoteFileError, &why))
    return AnswerFailure(req.type, why);
  return Answer(req.type, r);
}

bool RequestServer::DeleteFile(const wire::Request& req) {
  FileTarget target;
  net::Failure why;
  if (!ResolveServed(req.path, m_core.Area(), &target, &why) || !DeleteTarget(target, StatusRemoteFileError, &why))
    return AnswerFailure(req.type, why);
  return Answer(req.type, wire::Reply{});
}

bool RequestServer::ExecuteMethod(const wire::Request& req) {
  MethodHandler handler = m_core.Methods();
  if (!handler) return AnswerFailure(req.type, {StatusRefused, "Method failed: " + req.method + " (no batch object here)"});
  // The handler's status goes back unchanged, and a non-zero one does not end the connection.
  MethodAnswer a = handler(MethodCall{req.object, req.method, req.text, m_peer});
  wire::Reply r;
  r.status = a.status;
  r.text = a.reply;
  return Answer(req.type, r);
}

bool RequestServer::GetName(const wire::Request& req) {
  // The same refusal as the caller's own: a name the record cannot hold whole is never assigned.
  if (req.name.size() > kMaxStationName) return AnswerFailure(req.type, {StatusInvalidName, StationNameTooLong()});
  NameHandler handler = m_core.Names();
  if (!handler) return AnswerFailure(req.type, {StatusRefused, "Method failed: GetName (no names assigned here)"});
  // The general request fields map by position: text is the install name, text2 the meter
  // directory and number the class word.
  NameAnswer a = handler(NameRequest{req.name, req.endpoint, req.text, req.text2, req.number, m_peer});
  wire::Reply r;
  r.status = a.status;
  r.text = a.reply;
  r.name = a.name;
  r.second = a.secondText;
  r.password = a.password;
  return Answer(req.type, r);
}

bool RequestServer::Event(const wire::Request& req) {
  wire::Reply r;
  // A false result closes the connection without a reply.
  if (!m_core.DeliverEvent(req.number, req.text, &r.status, &r.result)) return false;
  // The text is added only when the result is 0 as well; a refusal or busy status that comes with
  // a non-zero callback result goes back without text.
  if (r.status == StatusRefused && r.result == 0) r.text = "Transport error:no event callback on this listener";
  if (r.status == StatusBusy && r.result == 0) r.text = "Transport is busy";
  return Answer(req.type, r);
}

}  // namespace

void ServeRequests(ListenerCore& core, TlsChannel& channel, const std::string& peer, const std::string& host,
                   std::uint64_t id) {
  RequestServer(core, channel, peer, host, id).Run();
}

}  // namespace transport
