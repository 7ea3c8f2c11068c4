// What a listener refuses as the target of a file operation: drive roots and directories, files
// larger than the free space, and the texts of the refusals; GetName's name limit at both ends.
#include <filesystem>

#include "tests/transport/transport_fixture.h"
#include "transport/frame.h"
#include "transport/net_endpoint.h"
#include "transport/tls_channel.h"

namespace transporttest {
namespace {

using transport::TlsChannel;
namespace net = transport::net;
namespace wire = transport::wire;

// m_manager serves a temporary directory as its drives and is called with kLink; m_station works
// on the station's own paths and is called with kCurrent. A client made with the other listener's
// password would test the password check instead of the file rules.
class FileTargetsTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    m_served = testsupport::MakeTempDir("served");
    m_manager = std::unique_ptr<CRemote>(new CRemote("XPTCP.DLL"));
    // The root is set before Listen, so no partner can send a request while the listener still
    // lacks it.
    m_manager->SetOption(transport::OptionServeRoot, m_served.c_str(), 0);
    ASSERT_EQ(m_manager->Listen("*127.0.0.1:0", nullptr, 0), 0) << m_manager->m_reply;
    m_station = TcpListener();
  }
  void TearDown() override {
    // The listener goes before its directory, so nothing is still serving the tree while it is
    // removed.
    m_manager.reset();
    testsupport::RemoveTree(m_served);
    TransportTest::TearDown();
  }

  // A TLS connection to a listener that sends requests as a partner of our own making would.
  static std::unique_ptr<TlsChannel> Raw(CRemote& listener) {
    net::UniqueFd fd;
    net::Failure why;
    EXPECT_TRUE(net::Connect(net::Kind::Tcp, AddressOf(listener), 10000, &fd, &why)) << why.text;
    std::uint8_t banner[wire::kBannerSize];
    bool timedOut;
    // The banner comes in plain bytes ahead of TLS. Left unread, it would be taken for the start
    // of the handshake answer.
    EXPECT_TRUE(net::ReadExact(fd.get(), banner, sizeof banner, &timedOut));
    auto ch = TlsChannel::Open(std::move(fd), TlsChannel::Role::Client, kSiteKey, &why);
    EXPECT_TRUE(ch) << why.text;
    return ch;
  }
  // Sends one frame and waits for one. A failed send, a lost link, a frame that is no Reply and an
  // undecodable payload all give nullopt. The request's type is needed again for decoding, as the
  // reply's layout depends on it.
  static std::optional<wire::Reply> Ask(TlsChannel& ch, const wire::Request& req) {
    wire::FrameHeader h;
    std::vector<std::uint8_t> payload;
    if (!ch.Send(req.type, wire::EncodeRequest(req)) || !ch.Receive(&h, &payload) || h.type != wire::FrameType::Reply)
      return std::nullopt;
    return wire::DecodeReply(req.type, payload.data(), payload.size());
  }

  std::string m_served;
  std::unique_ptr<CRemote> m_manager, m_station;
};

TEST_F(FileTargetsTest, DriveRootsAndDirectoriesAreNoFileTargets) {
  WriteText("C:\\OUT\\A.TXT", "a");
  WriteText("C:\\DIST\\KEEP.TXT", "k");
  std::filesystem::create_directories(m_served + "/C/DIST");
  // Row 2 puts a partner name before the path and writes the drive in lower case, yet expects the
  // text of row 1: the refusal quotes the path after the name is removed and the drive letter
  // raised.
  struct Row {
    int n;
    bool served;  // the manager's served root, else the station's own paths
    const char* path;
    const char* text;
  } rows[] = {
      {1, true, "C:\\", "File Error:Unable to create C:\\ (a drive root)"},
      {2, true, "\\\\MGR\\\\c:\\", "File Error:Unable to create C:\\ (a drive root)"},
      {3, true, "C:\\DIST", "File Error:Unable to create C:\\DIST (a directory)"},
      {4, false, "C:\\", "File Error:Unable to create C:\\ (a drive root)"},
      {5, false, "C:\\DIST", "File Error:Unable to create C:\\DIST (a directory)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    auto c = Client(row.served ? *m_manager : *m_station, row.served ? kLink : kCurrent);
    EXPECT_EQ(c->PutFile("C:\\OUT\\A.TXT", row.path, nullptr, 0, 0), transport::StatusRemoteFileError);
    EXPECT_STREQ(c->m_reply, row.text);
  }
  // No file "C" took the drive's place: later puts under C: still work.
  EXPECT_FALSE(std::filesystem::exists(m_served + "/C") && !std::filesystem::is_directory(m_served + "/C"));
  auto c = Client(*m_manager, kLink);
  EXPECT_EQ(c->PutFile("C:\\OUT\\A.TXT", "C:\\DIST\\A.TXT", nullptr, 0, 0), 0) << c->m_reply;
  EXPECT_TRUE(std::filesystem::is_regular_file(m_served + "/C/DIST/A.TXT"));
  // Row 5 aimed a put at this very directory; the file in it shows that the directory was neither
  // replaced nor emptied.
  EXPECT_TRUE(Exists("C:\\DIST\\KEEP.TXT"));
}

TEST_F(FileTargetsTest, DeleteRefusalsSayWhatFailed) {
  WriteText("C:\\DIST\\RO.TXT", "r");
  // Only the owner's read bit remains. The host itself would still allow the delete, which depends
  // on the directory's permissions, so the refusal has to come from the listener's own check.
  std::filesystem::permissions(Host("C:\\DIST\\RO.TXT"), std::filesystem::perms::owner_read);
  auto c = Client(*m_station);
  struct Row {
    int n;
    const char* path;
    const char* text;
  } rows[] = {
      {1, "C:\\DIST", "File Error:Unable to delete C:\\DIST (a directory)"},
      {2, "C:\\DIST\\RO.TXT", "File Error:Unable to delete C:\\DIST\\RO.TXT (read-only)"},
      {3, "C:\\", "File Error:Unable to delete C:\\ (a drive root)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(c->DeleteFile(row.path, 0, nullptr, 0, 0), transport::StatusRemoteFileError);
    EXPECT_STREQ(c->m_reply, row.text);
  }
  EXPECT_TRUE(Exists("C:\\DIST\\RO.TXT"));
}

TEST_F(FileTargetsTest, APutLargerThanTheFreeSpaceIsRefusedBeforeAnyByte) {
  auto ch = Raw(*m_manager);
  ASSERT_TRUE(ch);
  // The directory has to exist beforehand: is_empty below throws for a missing path.
  std::filesystem::create_directories(m_served + "/C/IN");
  wire::Request put;
  put.type = wire::FrameType::PutFile;
  put.password = kLink;
  put.path = "C:\\IN\\HUGE.BIN";
  // All bits set is 2^64 - 1, the 18446744073709551615 of the expected text. Adding even one byte
  // wraps it to 0, so a space check that adds before it compares would let it through.
  put.size = ~std::uint64_t{0};
  std::optional<wire::Reply> r = Ask(*ch, put);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, transport::StatusRemoteFileError);
  EXPECT_EQ(r->text, "File Error:Not enough space for C:\\IN\\HUGE.BIN (18446744073709551615 bytes, error 112)");
  EXPECT_TRUE(std::filesystem::is_empty(m_served + "/C/IN"));  // not even a temporary file
  // The connection stays usable: a small file goes through.
  put.size = 3;
  // Only the request is sent, with no data after it, so status 0 means that the announced size was
  // accepted.
  r = Ask(*ch, put);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 0) << r->text;
}

TEST_F(FileTargetsTest, GetNameRefusesANameTheRecordCannotHoldAtBothEnds) {
  int calls = 0;
  m_manager->SetNameHandler([&](const transport::NameRequest& r) {
    ++calls;
    return transport::NameAnswer{0, "", r.stationName, r.meterDir, "1z"};
  });
  // The limit is the 105 quoted in the refusal, so these names have 105 and 106 characters, one on
  // each side of it.
  const std::string longest(transport::kMaxStationName, 'N'), tooLong(transport::kMaxStationName + 1, 'N');
  auto c = Client(*m_manager, kLink);
  ASSERT_EQ(c->GetName(longest.c_str(), "WS17", "", "C:\\M", 0, nullptr, 0, 0), 0) << c->m_reply;
  EXPECT_EQ(std::string(c->m_reply), longest);  // whole, not cut
  EXPECT_EQ(c->GetName(tooLong.c_str(), "WS17", "", "C:\\M", 0, nullptr, 0, 0), transport::StatusInvalidName);
  EXPECT_STREQ(c->m_reply, "Method failed: GetName (the station name is longer than 105 characters)");
  // A partner that sends one anyway gets the same answer, and the handler never sees it.
  auto ch = Raw(*m_manager);
  ASSERT_TRUE(ch);
  wire::Request req;
  req.type = wire::FrameType::GetName;
  req.password = kLink;
  // Over the name limit, yet still a request that the decoder must accept: the partner is owed a
  // reply with a status, not a dropped frame.
  req.name = std::string(200, 'X');
  req.endpoint = "WS17";
  std::optional<wire::Reply> r = Ask(*ch, req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, transport::StatusInvalidName);
  EXPECT_EQ(r->text, "Method failed: GetName (the station name is longer than 105 characters)");
  // The one call is the longest name's; neither refused name got as far as the handler.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace transporttest
