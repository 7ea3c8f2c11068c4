// Fuzz target for the frame decoders: a byte stream cut into frames as a listener reads it, each
// payload decoded as a request and as the reply to every request type.
#include <cstddef>
#include <cstdint>

#include "transport/frame.h"

namespace wire = transport::wire;

namespace {

const wire::FrameType kRequests[] = {wire::FrameType::GetFile,       wire::FrameType::PutFile,
                                     wire::FrameType::SetFileStatus, wire::FrameType::GetFileStatus,
                                     wire::FrameType::DeleteFile,    wire::FrameType::ExecuteMethod,
                                     wire::FrameType::GetName,       wire::FrameType::Event};

void DecodePayload(wire::FrameType type, const std::uint8_t* p, std::size_t n) {
  if (auto req = wire::DecodeRequest(type, p, n)) {
    // What decodes must encode back to the same bytes: nothing was skipped or invented.
    std::vector<std::uint8_t> again = wire::EncodeRequest(*req);
    if (again.size() != n || !std::equal(again.begin(), again.end(), p)) __builtin_trap();
  }
  for (wire::FrameType answering : kRequests) (void)wire::DecodeReply(answering, p, n);
  wire::DataEnd end;
  if (wire::DecodeDataEnd(p, n, &end)) {
    std::vector<std::uint8_t> again = wire::EncodeDataEnd(end);
    if (again.size() != n || !std::equal(again.begin(), again.end(), p)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= wire::kBannerSize) {
    wire::BannerState state;
    (void)wire::DecodeBanner(data, &state);
  }
  std::size_t pos = 0;
  while (size - pos >= wire::kHeaderSize) {
    wire::FrameHeader h;
    if (wire::DecodeHeader(data + pos, &h) != wire::HeaderResult::Ok) break;
    pos += wire::kHeaderSize;
    if (h.length > wire::MaxPayload(h.type)) __builtin_trap();
    std::size_t n = h.length < size - pos ? h.length : size - pos;  // a cut frame is still decoded
    DecodePayload(h.type, data + pos, n);
    pos += n;
  }
  return 0;
}
