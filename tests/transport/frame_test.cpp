// The frame header and field decoders: every cut, oversize and unknown input is refused.
#include <gtest/gtest.h>

#include "transport/frame.h"

namespace {

namespace wire = transport::wire;
using wire::FrameType;

// A header is the two magic bytes, a version, a type and a 32-bit length with the high byte first.
// In row 5 the length 00 01 00 01 is 65537, one more than type 0x10 may carry; in row 6 00 04 00
// 00 is 262144, exactly what type 0x90 may carry. The limit therefore depends on the type.
TEST(FrameTest, HeaderChecks) {
  struct Row {
    int n;
    // Built with an explicit length of 8, as the zero bytes would otherwise end the literal early.
    std::string bytes;
    wire::HeaderResult result;
  } rows[] = {
      {1, std::string("DW\x01\x10\x00\x00\x00\x05", 8), wire::HeaderResult::Ok},
      {2, std::string("DX\x01\x10\x00\x00\x00\x05", 8), wire::HeaderResult::BadMagic},
      {3, std::string("DW\x02\x10\x00\x00\x00\x05", 8), wire::HeaderResult::BadVersion},
      {4, std::string("DW\x01\x42\x00\x00\x00\x05", 8), wire::HeaderResult::UnknownType},
      {5, std::string("DW\x01\x10\x00\x01\x00\x01", 8), wire::HeaderResult::TooLong},      // 64 KiB + 1 control
      {6, std::string("DW\x01\x90\x00\x04\x00\x00", 8), wire::HeaderResult::Ok},           // 256 KiB of data
      {7, std::string("DW\x01\x90\x00\x04\x00\x01", 8), wire::HeaderResult::TooLong},
      {8, std::string("DW\x01\x10\xff\xff\xff\xff", 8), wire::HeaderResult::TooLong},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    wire::FrameHeader h;
    EXPECT_EQ(wire::DecodeHeader(reinterpret_cast<const std::uint8_t*>(row.bytes.data()), &h), row.result);
  }
}

TEST(FrameTest, RequestsRoundTripAndEveryCutIsRefused) {
  wire::Request r;
  r.type = FrameType::GetName;
  // The top bit is set, so a password that passes through a signed or narrower type comes back
  // changed.
  r.password = 0xdeadbeef;
  r.name = "WS17";
  r.endpoint = "_JSMITH";
  r.text = "INSTALL";
  r.text2 = "\\\\MGR\\METER";
  r.number = 0x21;
  std::vector<std::uint8_t> bytes = wire::EncodeRequest(r);
  auto back = wire::DecodeRequest(FrameType::GetName, bytes.data(), bytes.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->password, 0xdeadbeefu);
  EXPECT_EQ(back->text2, r.text2);
  EXPECT_EQ(back->number, 0x21u);
  // Every prefix is tried, from the empty payload to one byte short, so each field's length has to
  // be checked before it is read.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(wire::DecodeRequest(FrameType::GetName, bytes.data(), cut)) << cut;
  bytes.push_back(0);
  EXPECT_FALSE(wire::DecodeRequest(FrameType::GetName, bytes.data(), bytes.size()));  // trailing byte
  EXPECT_FALSE(wire::DecodeRequest(FrameType::Reply, bytes.data(), bytes.size()));
}

TEST(FrameTest, TextsOverTheirCapOrWithNulAreRefused) {
  wire::FieldWriter w;
  w.U32(1);
  w.Text(std::string(300, 'p'), 300);  // a path longer than 259
  auto tooLong = wire::DecodeRequest(FrameType::GetFile, w.bytes().data(), w.bytes().size());
  EXPECT_FALSE(tooLong);
  wire::FieldWriter nul;
  nul.U32(1);
  // Six characters with the NUL as the fifth. Code that stops at a NUL would open C:\A while a
  // check on the whole text saw another path.
  nul.Text(std::string("C:\\A\0B", 6), 259);
  EXPECT_FALSE(wire::DecodeRequest(FrameType::GetFile, nul.bytes().data(), nul.bytes().size()));
}

TEST(FrameTest, BannerAndReplies) {
  std::uint8_t b[wire::kBannerSize];
  wire::EncodeBanner(wire::BannerBusy, b);
  wire::BannerState st;
  ASSERT_TRUE(wire::DecodeBanner(b, &st));
  EXPECT_EQ(st, wire::BannerBusy);
  b[5] = 7;
  EXPECT_FALSE(wire::DecodeBanner(b, &st));
  wire::Reply r;
  r.status = 5;
  r.text = std::string(1000, 'r');  // cut to what m_reply holds
  // A negative result shows that the sign survives the wire.
  r.result = -3;
  std::vector<std::uint8_t> bytes = wire::EncodeReply(FrameType::Event, r);
  auto back = wire::DecodeReply(FrameType::Event, bytes.data(), bytes.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text.size(), wire::kMaxReply);
  EXPECT_EQ(back->result, -3);
  // The same bytes are valid for an Event but not for a GetFile, so a reply must be decoded with
  // the type of its own request.
  EXPECT_FALSE(wire::DecodeReply(FrameType::GetFile, bytes.data(), bytes.size()));
}

}  // namespace
