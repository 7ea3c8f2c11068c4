// The wire frames inside a TLS connection: header, field coding and the typed messages.
//
// Every frame is an 8-byte header (magic "DW", version, type, payload length as 32-bit big
// endian) and a payload of at most kMaxControlPayload bytes (kMaxDataPayload for data frames).
// Payload fields: u8, u32, u64 and i64 big endian; a text is a u16 length and its bytes. The
// decoders check every length against what is left and against the field's own cap.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace transport::wire {

constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kMaxControlPayload = 64 * 1024;
constexpr std::size_t kMaxDataPayload = 256 * 1024;
constexpr std::size_t kMaxPath = 259;         // DOS path limit without the NUL
constexpr std::size_t kMaxName = 255;         // object, method, names
constexpr std::size_t kMaxText = 32 * 1024;   // method arguments, event texts
constexpr std::size_t kMaxReply = 399;        // fits m_reply with its NUL
constexpr std::size_t kMaxSecondText = 264;   // the second text of the GetName record

// The banner a listener sends in the clear on accept, before TLS: "DWTP", version, state.
constexpr std::size_t kBannerSize = 8;
enum BannerState : std::uint8_t { BannerReady = 0, BannerBusy = 2 };
void EncodeBanner(BannerState state, std::uint8_t out[kBannerSize]);
// False when the bytes are not a banner of this version.
bool DecodeBanner(const std::uint8_t in[kBannerSize], BannerState* state);

enum class FrameType : std::uint8_t {
  GetFile = 0x10,
  PutFile = 0x11,
  SetFileStatus = 0x12,
  GetFileStatus = 0x13,
  DeleteFile = 0x14,
  ExecuteMethod = 0x15,
  GetName = 0x16,
  Event = 0x17,
  Reply = 0x80,
  Data = 0x90,
  DataEnd = 0x91,
};

struct FrameHeader {
  FrameType type = FrameType::Reply;
  std::uint32_t length = 0;
};

enum class HeaderResult { Ok, BadMagic, BadVersion, UnknownType, TooLong };
HeaderResult DecodeHeader(const std::uint8_t in[kHeaderSize], FrameHeader* out);
void EncodeHeader(FrameType type, std::uint32_t length, std::uint8_t out[kHeaderSize]);
// The payload cap of a frame type.
std::size_t MaxPayload(FrameType type);

// Builds a payload field by field.
class FieldWriter {
 public:
  void U8(std::uint8_t v) { m_bytes.push_back(v); }
  void U32(std::uint32_t v);
  void U64(std::uint64_t v);
  void I64(std::int64_t v) { U64(static_cast<std::uint64_t>(v)); }
  // Texts longer than cap are cut to cap (the callers cap their inputs before).
  void Text(std::string_view s, std::size_t cap);
  void Bytes(const std::uint8_t* data, std::size_t n) { m_bytes.insert(m_bytes.end(), data, data + n); }
  const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

 private:
  std::vector<std::uint8_t> m_bytes;
};

// Reads fields; every read fails (false) on a short payload or a text over its cap, and the
// reader stays failed.
class FieldReader {
 public:
  FieldReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  bool U8(std::uint8_t* v);
  bool U32(std::uint32_t* v);
  bool U64(std::uint64_t* v);
  bool I64(std::int64_t* v);
  bool Text(std::string* s, std::size_t cap);
  bool Bytes(std::uint8_t* out, std::size_t n);
  // True when every byte was consumed and no read failed.
  bool Done() const { return m_ok && m_pos == m_size; }

 private:
  bool Need(std::size_t n);
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
  bool m_ok = true;
};

// File status fields as they travel (64-bit, so large files keep their size on the wire).
struct WireFileStatus {
  std::int64_t ctime = 0, mtime = 0, atime = 0;
  std::uint64_t size = 0;
  std::uint8_t attribute = 0;
  std::string fullName;
};

// A request from a client. Which fields matter depends on type.
struct Request {
  FrameType type = FrameType::GetFile;
  std::uint32_t password = 0;
  std::string path;        // GetFile, PutFile, SetFileStatus, GetFileStatus, DeleteFile
  std::uint64_t size = 0;  // PutFile
  std::uint32_t number = 0;  // DeleteFile flags, GetName class word, Event number
  WireFileStatus status;   // SetFileStatus
  std::string object, method, text;     // ExecuteMethod (text = arguments), Event (text)
  std::string name, endpoint, text2;    // GetName (text = install name, text2 = meter dir)
};

// The answer to a request.
struct Reply {
  std::uint8_t status = 0;
  std::string text;            // failure text or method result
  WireFileStatus file;         // GetFile, GetFileStatus
  std::string name, second, password;  // GetName
  std::int32_t result = 0;     // Event: the callback's return value
};

std::vector<std::uint8_t> EncodeRequest(const Request& r);
// Nullopt when the payload does not hold exactly a request of this type.
std::optional<Request> DecodeRequest(FrameType type, const std::uint8_t* data, std::size_t size);

// Replies are coded according to the request type they answer.
std::vector<std::uint8_t> EncodeReply(FrameType answering, const Reply& r);
std::optional<Reply> DecodeReply(FrameType answering, const std::uint8_t* data, std::size_t size);

// The SHA-256 of a file's bytes, as they were read by the sender.
constexpr std::size_t kDigestSize = 32;
using Digest = std::array<std::uint8_t, kDigestSize>;

// The end of a data stream: status 0 when every byte was sent, else why it stopped, and the
// digest of the bytes sent (all zero when the stream stopped).
struct DataEnd {
  std::uint8_t status = 0;
  std::string text;
  Digest digest{};
};
std::vector<std::uint8_t> EncodeDataEnd(const DataEnd& end);
bool DecodeDataEnd(const std::uint8_t* data, std::size_t size, DataEnd* out);

}  // namespace transport::wire
