// Coding and checked decoding of the wire frames.
#include "transport/frame.h"

#include <cstring>

namespace transport::wire {

namespace {

// Codes requests, replies and data stream ends into byte payloads and decodes them again, along
// with the frame header and the banner. The encoders append fields through a FieldWriter; the
// decoders read them in the same order through a FieldReader, which remembers the first failure,
// so one Done at the end judges the whole payload. Payloads carry no field names or types, so both
// sides must agree on the frame type, and a change in an encoder needs the same change in its
// decoder.
constexpr std::uint8_t kMagic0 = 'D', kMagic1 = 'W';

// A new FrameType must be added to this list, or DecodeHeader refuses its frames as UnknownType.
bool KnownType(std::uint8_t t) {
  switch (static_cast<FrameType>(t)) {
    case FrameType::GetFile:
    case FrameType::PutFile:
    case FrameType::SetFileStatus:
    case FrameType::GetFileStatus:
    case FrameType::DeleteFile:
    case FrameType::ExecuteMethod:
    case FrameType::GetName:
    case FrameType::Event:
    case FrameType::Reply:
    case FrameType::Data:
    case FrameType::DataEnd:
      return true;
  }
  return false;
}

// The field order here must stay the same as in GetFileStatusFields.
void PutFileStatus(FieldWriter& w, const WireFileStatus& s) {
  w.I64(s.ctime);
  w.I64(s.mtime);
  w.I64(s.atime);
  w.U64(s.size);
  w.U8(s.attribute);
  w.Text(s.fullName, kMaxPath);
}

bool GetFileStatusFields(FieldReader& r, WireFileStatus* s) {
  return r.I64(&s->ctime) && r.I64(&s->mtime) && r.I64(&s->atime) && r.U64(&s->size) && r.U8(&s->attribute) &&
         r.Text(&s->fullName, kMaxPath);
}

}  // namespace

void EncodeBanner(BannerState state, std::uint8_t out[kBannerSize]) {
  std::memcpy(out, "DWTP", 4);
  out[4] = kVersion;
  out[5] = state;
  // The last two bytes are sent as zero and DecodeBanner does not look at them.
  out[6] = out[7] = 0;
}

bool DecodeBanner(const std::uint8_t in[kBannerSize], BannerState* state) {
  if (std::memcmp(in, "DWTP", 4) != 0 || in[4] != kVersion) return false;
  // The byte is checked before the cast, so a value such as 1, which names no state, is refused
  // and *state stays untouched.
  if (in[5] != BannerReady && in[5] != BannerBusy) return false;
  *state = static_cast<BannerState>(in[5]);
  return true;
}

std::size_t MaxPayload(FrameType type) { return type == FrameType::Data ? kMaxDataPayload : kMaxControlPayload; }

// Fills *out only when the result is Ok. The version is tested before type and length, whose
// meaning depends on it.
HeaderResult DecodeHeader(const std::uint8_t in[kHeaderSize], FrameHeader* out) {
  if (in[0] != kMagic0 || in[1] != kMagic1) return HeaderResult::BadMagic;
  if (in[2] != kVersion) return HeaderResult::BadVersion;
  if (!KnownType(in[3])) return HeaderResult::UnknownType;
  // The bytes 00 01 00 00 give 65536, just the cap of a control frame; 00 01 00 01 is TooLong
  // there but allowed for Data.
  std::uint32_t len = (std::uint32_t{in[4]} << 24) | (std::uint32_t{in[5]} << 16) | (std::uint32_t{in[6]} << 8) | in[7];
  FrameType type = static_cast<FrameType>(in[3]);
  if (len > MaxPayload(type)) return HeaderResult::TooLong;
  out->type = type;
  out->length = len;
  return HeaderResult::Ok;
}

// Does not check the length; the sender must keep it within MaxPayload, or the receiver's
// DecodeHeader refuses the frame.
void EncodeHeader(FrameType type, std::uint32_t length, std::uint8_t out[kHeaderSize]) {
  out[0] = kMagic0;
  out[1] = kMagic1;
  out[2] = kVersion;
  out[3] = static_cast<std::uint8_t>(type);
  out[4] = static_cast<std::uint8_t>(length >> 24);
  out[5] = static_cast<std::uint8_t>(length >> 16);
  out[6] = static_cast<std::uint8_t>(length >> 8);
  out[7] = static_cast<std::uint8_t>(length);
}

void FieldWriter::U32(std::uint32_t v) {
  // The highest byte goes first: 0x01020304 is written as 01 02 03 04.
  for (int shift = 24; shift >= 0; shift -= 8) m_bytes.push_back(static_cast<std::uint8_t>(v >> shift));
}

void FieldWriter::U64(std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) m_bytes.push_back(static_cast<std::uint8_t>(v >> shift));
}

void FieldWriter::Text(std::string_view s, std::size_t cap) {
  // The length prefix has two bytes, so cap must not exceed 65535. A text of 300 bytes gets the
  // prefix 01 2C.
  std::size_t n = s.size() < cap ? s.size() : cap;
  m_bytes.push_back(static_cast<std::uint8_t>(n >> 8));
  m_bytes.push_back(static_cast<std::uint8_t>(n));
  m_bytes.insert(m_bytes.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}

bool FieldReader::Need(std::size_t n) {
  // Subtracting cannot wrap, as m_pos does not pass m_size, whereas m_pos + n could for a huge n.
  // With 10 bytes and position 8, asking for 4 fails because only 2 are left.
  if (!m_ok || m_size - m_pos < n) m_ok = false;
  return m_ok;
}

bool FieldReader::U8(std::uint8_t* v) {
  if (!Need(1)) return false;
  *v = m_data[m_pos++];
  return true;
}

bool FieldReader::U32(std::uint32_t* v) {
  if (!Need(4)) return false;
  std::uint32_t x = 0;
  for (int i = 0; i < 4; ++i) x = (x << 8) | m_data[m_pos++];
  *v = x;
  return true;
}

bool FieldReader::U64(std::uint64_t* v) {
  if (!Need(8)) return false;
  std::uint64_t x = 0;
  for (int i = 0; i < 8; ++i) x = (x << 8) | m_data[m_pos++];
  *v = x;
  return true;
}

bool FieldReader::I64(std::int64_t* v) {
  std::uint64_t x;
  if (!U64(&x)) return false;
  *v = static_cast<std::int64_t>(x);
  return true;
}

bool FieldReader::Bytes(std::uint8_t* out, std::size_t n) {
  if (!Need(n)) return false;
  std::memcpy(out, m_data + m_pos, n);
  m_pos += n;
  return true;
}

bool FieldReader::Text(std::string* s, std::size_t cap) {
  if (!Need(2)) return false;
  std::size_t n = (std::size_t{m_data[m_pos]} << 8) | m_data[m_pos + 1];
  m_pos += 2;
  // A length over the cap fails the reader even when the bytes are there; Need then returns false
  // through m_ok.
  if (n > cap) m_ok = false;
  if (!Need(n)) return false;
  s->assign(reinterpret_cast<const char*>(m_data + m_pos), n);
  m_pos += n;
  // A NUL inside a text would cut it short at the C interfaces; such a text is malformed.
  if (s->find('\0') != std::string::npos) m_ok = false;
  return m_ok;
}

std::vector<std::uint8_t> EncodeRequest(const Request& r) {
  FieldWriter w;
  // The password leads the payload of each request type, which lets DecodeRequest read it before
  // it looks at the type.
  w.U32(r.password);
  switch (r.type) {
    case FrameType::GetFile:
    case FrameType::GetFileStatus:
      w.Text(r.path, kMaxPath);
      break;
    case FrameType::PutFile:
      w.Text(r.path, kMaxPath);
      w.U64(r.size);
      break;
    case FrameType::SetFileStatus:
      w.Text(r.path, kMaxPath);
      PutFileStatus(w, r.status);
      break;
    case FrameType::DeleteFile:
      w.Text(r.path, kMaxPath);
      w.U32(r.number);
      break;
    case FrameType::ExecuteMethod:
      w.Text(r.object, kMaxName);
      w.Text(r.method, kMaxName);
      w.Text(r.text, kMaxText);
      break;
    case FrameType::GetName:
      w.Text(r.name, kMaxName);
      w.Text(r.endpoint, kMaxName);
      w.Text(r.text, kMaxPath);
      w.Text(r.text2, kMaxPath);
      w.U32(r.number);
      break;
    case FrameType::Event:
      w.U32(r.number);
      w.Text(r.text, kMaxText);
      break;
    // Types that are not requests get a payload of the password alone, which DecodeRequest
    // refuses.
    default:
      break;
  }
  return w.bytes();
}

std::optional<Request> DecodeRequest(FrameType type, const std::uint8_t* data, std::size_t size) {
  Request r;
  r.type = type;
  FieldReader f(data, size);
  // The result can be ignored here and below: after a failed read the reader stays failed and Done
  // returns false.
  f.U32(&r.password);
  switch (type) {
    case FrameType::GetFile:
    case FrameType::GetFileStatus:
      f.Text(&r.path, kMaxPath);
      break;
    case FrameType::PutFile:
      f.Text(&r.path, kMaxPath) && f.U64(&r.size);
      break;
    case FrameType::SetFileStatus:
      f.Text(&r.path, kMaxPath) && GetFileStatusFields(f, &r.status);
      break;
    case FrameType::DeleteFile:
      f.Text(&r.path, kMaxPath) && f.U32(&r.number);
      break;
    case FrameType::ExecuteMethod:
      f.Text(&r.object, kMaxName) && f.Text(&r.method, kMaxName) && f.Text(&r.text, kMaxText);
      break;
    case FrameType::GetName:
      f.Text(&r.name, kMaxName) && f.Text(&r.endpoint, kMaxName) && f.Text(&r.text, kMaxPath) &&
          f.Text(&r.text2, kMaxPath) && f.U32(&r.number);
      break;
    case FrameType::Event:
      f.U32(&r.number) && f.Text(&r.text, kMaxText);
      break;
    // Reply, Data and DataEnd are known frame types but not requests, so they end here.
    default:
      return std::nullopt;
  }
  // Leftover bytes are refused as well. A DeleteFile for "C:\a" takes 4 + 2 + 4 + 4 = 14 bytes,
  // and a payload of 15 is rejected.
  if (!f.Done()) return std::nullopt;
  return r;
}

// The fields that follow status and text depend on the request alone, not on success, so a failed
// GetFile still carries a file status, with whatever r.file holds.
std::vector<std::uint8_t> EncodeReply(FrameType answering, const Reply& r) {
  FieldWriter w;
  w.U8(r.status);
  w.Text(r.text, kMaxReply);
  switch (answering) {
    case FrameType::GetFile:
    case FrameType::GetFileStatus:
      PutFileStatus(w, r.file);
      break;
    case FrameType::GetName:
      w.Text(r.name, kMaxName);
      w.Text(r.second, kMaxSecondText);
      w.Text(r.password, kMaxName);
      break;
    case FrameType::Event:
      w.U32(static_cast<std::uint32_t>(r.result));
      break;
    default:
      break;
  }
  return w.bytes();
}

// answering must be the type of the request that was sent, since the payload does not name it;
// with another type the fields are misread or Done fails.
std::optional<Reply> DecodeReply(FrameType answering, const std::uint8_t* data, std::size_t size) {
  Reply r;
  FieldReader f(data, size);
  f.U8(&r.status) && f.Text(&r.text, kMaxReply);
  switch (answering) {
    case FrameType::GetFile:
    case FrameType::GetFileStatus:
      GetFileStatusFields(f, &r.file);
      break;
    case FrameType::GetName:
      f.Text(&r.name, kMaxName) && f.Text(&r.second, kMaxSecondText) && f.Text(&r.password, kMaxName);
      break;
    case FrameType::Event: {
      std::uint32_t v = 0;
      // The cast restores a negative callback result: FFFFFFFF becomes -1.
      if (f.U32(&v)) r.result = static_cast<std::int32_t>(v);
      break;
    }
    default:
      break;
  }
  if (!f.Done()) return std::nullopt;
  return r;
}

std::vector<std::uint8_t> EncodeDataEnd(const DataEnd& end) {
  FieldWriter w;
  w.U8(end.status);
  w.Text(end.text, kMaxReply);
  // The digest has a fixed size and needs no length prefix; with an empty text the payload is 1 +
  // 2 + 32 = 35 bytes.
  w.Bytes(end.digest.data(), end.digest.size());
  return w.bytes();
}

// Fields are read straight into *out, so it may be partly filled when the result is false.
bool DecodeDataEnd(const std::uint8_t* data, std::size_t size, DataEnd* out) {
  FieldReader f(data, size);
  f.U8(&out->status) && f.Text(&out->text, kMaxReply) && f.Bytes(out->digest.data(), out->digest.size());
  return f.Done();
}

}  // namespace transport::wire
