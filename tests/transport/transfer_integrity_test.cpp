// End-to-end integrity of file transfers: every file carries the SHA-256 its sender computed
// while reading it, and a receiver whose bytes do not hash the same puts nothing in place. Also
// the pieces under the streams: the DataEnd frame, the reading side and the receiving pump.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "platform/faults.h"
#include "tests/transport/transport_fixture.h"
#include "transport/file_area.h"
#include "transport/frame.h"
#include "transport/read_ahead.h"
#include "transport/receive_pump.h"
#include "transport/remote_status.h"
#include "transport/sha256.h"

namespace transporttest {
namespace {

namespace wire = transport::wire;

std::string RandomBytes(std::size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Files left in a host directory, temporary ones included.
std::vector<std::string> Entries(const std::string& hostDir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(hostDir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DataEndFrame, CarriesTheDigestAndRefusesAnyOtherLength) {
  wire::DataEnd end;
  end.status = 0;
  for (std::size_t i = 0; i < end.digest.size(); ++i) end.digest[i] = static_cast<std::uint8_t>(i * 7 + 1);
  std::vector<std::uint8_t> bytes = wire::EncodeDataEnd(end);
  wire::DataEnd back;
  ASSERT_TRUE(wire::DecodeDataEnd(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(back.digest, end.digest);
  EXPECT_EQ(back.status, 0);
  // A cut digest and a byte past it are both malformed.
  EXPECT_FALSE(wire::DecodeDataEnd(bytes.data(), bytes.size() - 1, &back));
  bytes.push_back(0);
  EXPECT_FALSE(wire::DecodeDataEnd(bytes.data(), bytes.size(), &back));
  // A stop carries its reason and a digest of zeros.
  wire::DataEnd stop{15, "File Error:Unable to read from C:\\X", {}};
  bytes = wire::EncodeDataEnd(stop);
  ASSERT_TRUE(wire::DecodeDataEnd(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(back.status, 15);
  EXPECT_EQ(back.text, stop.text);
}

TEST(Sha256, KnownDigests) {
  transport::Sha256 empty;
  EXPECT_EQ(transport::DigestHex(*empty.Finish()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  transport::Sha256 abc;  // in two pieces: the running digest is that of the whole
  abc.Update("a", 1);
  abc.Update("bc", 2);
  EXPECT_EQ(transport::DigestHex(*abc.Finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

class ReadAheadTest : public TransportTest {};

// Reading hands out every byte once, in order, in blocks with room for the frame header, and its
// digest is that of the file, on the caller's thread (small files) and on its own (large).
TEST_F(ReadAheadTest, BlocksJoinToTheFileAndItsDigest) {
  const std::size_t sizes[] = {0, 1, transport::kStreamPayload, transport::kStreamPayload + 1, 3 * 1024 * 1024 + 5};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string bytes = RandomBytes(size);
    WriteText("C:\\SRC.BIN", bytes);
    transport::FileTarget target;
    transport::FileSource source;
    transport::net::Failure why;
    ASSERT_TRUE(transport::ResolveLocal("C:\\SRC.BIN", &target, &why));
    ASSERT_TRUE(source.Open(target, transport::StatusLocalFileError, &why)) << why.text;
    transport::ReadAhead reader(source, size);
    std::string joined;
    std::vector<std::uint8_t> buf;
    while (reader.Next(&buf)) {
      ASSERT_GT(buf.size(), wire::kHeaderSize);
      ASSERT_LE(buf.size() - wire::kHeaderSize, transport::kStreamPayload);
      joined.append(reinterpret_cast<const char*>(buf.data()) + wire::kHeaderSize, buf.size() - wire::kHeaderSize);
    }
    wire::DataEnd end = reader.End(transport::StatusLocalFileError);
    EXPECT_EQ(end.status, 0);
    EXPECT_TRUE(joined == bytes);
    EXPECT_EQ(transport::DigestHex(end.digest), Sha256Of(Host("C:\\SRC.BIN")));
  }
}

TEST_F(ReadAheadTest, AFileShorterThanAnnouncedEndsWithTheReason) {
  for (std::uint64_t size : {std::uint64_t{1000}, std::uint64_t{2 * 1024 * 1024}}) {
    SCOPED_TRACE(size);
    WriteText("C:\\SHORT.BIN", RandomBytes(static_cast<std::size_t>(size)));
    transport::FileTarget target;
    transport::FileSource source;
    transport::net::Failure why;
    ASSERT_TRUE(transport::ResolveLocal("C:\\SHORT.BIN", &target, &why));
    ASSERT_TRUE(source.Open(target, transport::StatusLocalFileError, &why));
    transport::ReadAhead reader(source, size + 10);  // as if the file shrank after its size was sent
    std::vector<std::uint8_t> buf;
    while (reader.Next(&buf)) {
    }
    wire::DataEnd end = reader.End(transport::StatusRemoteFileError);
    EXPECT_EQ(end.status, transport::StatusRemoteFileError);
    EXPECT_NE(end.text.find("Unable to read from C:\\SHORT.BIN"), std::string::npos) << end.text;
    EXPECT_EQ(end.digest, wire::Digest{});
  }
}

// A consumer that gives up after one block (the partner went away) leaves the reader and the
// hasher blocked on full queues; ending the ReadAhead must wake and join them both.
TEST_F(ReadAheadTest, AnAbandonedLargeReadEndsItsThreads) {
  const std::size_t size = 40 * transport::kStreamPayload + 7;
  WriteText("C:\\SRC.BIN", RandomBytes(size));
  for (int taken : {0, 1, 20}) {
    SCOPED_TRACE(taken);
    transport::FileTarget target;
    transport::FileSource source;
    transport::net::Failure why;
    ASSERT_TRUE(transport::ResolveLocal("C:\\SRC.BIN", &target, &why));
    ASSERT_TRUE(source.Open(target, transport::StatusLocalFileError, &why)) << why.text;
    auto reader = std::make_unique<transport::ReadAhead>(source, size);
    std::vector<std::uint8_t> buf;
    for (int i = 0; i < taken; ++i) ASSERT_TRUE(reader->Next(&buf));
    reader.reset();  // must return: a hang here fails the test by its time-out
  }
}

// The receiving side of a socket: bytes come out whole and in order whether the thread reads or
// the caller does, switching in the middle; the partner's close and the time-out are reported.
TEST(ReceivePump, DeliversEveryByteInOrderAcrossSwitches) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  transport::net::UniqueFd mine(sv[0]), theirs(sv[1]);
  std::string bytes = RandomBytes(9 * 1024 * 1024 + 321, 11);
  std::thread writer([&] {
    std::mt19937 gen(5);
    std::size_t done = 0;
    while (done < bytes.size()) {
      std::size_t n = std::min<std::size_t>(bytes.size() - done, 1 + gen() % (300 * 1024));
      ASSERT_TRUE(transport::net::WriteExact(theirs.get(), bytes.data() + done, n));
      done += n;
    }
    theirs.Reset();
  });
  transport::ReceivePump pump(mine.get());
  std::string got;
  std::mt19937 gen(9);
  std::vector<char> buf(70 * 1024);
  int reads = 0;
  for (;;) {
    if (++reads % 97 == 0) pump.SetStreaming(reads % 2 == 0);
    int n = pump.Read(buf.data(), 1 + gen() % buf.size());
    ASSERT_GE(n, 0) << errno;
    if (n == 0) break;
    got.append(buf.data(), static_cast<std::size_t>(n));
  }
  writer.join();
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes);
  EXPECT_EQ(pump.Pending(), 0u);
  EXPECT_EQ(pump.Read(buf.data(), buf.size()), 0);  // the close is met again, not a hang
}

TEST(ReceivePump, ATimedOutStreamFailsWithEagain) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  transport::net::UniqueFd mine(sv[0]), theirs(sv[1]);
  transport::net::SetTimeouts(mine.get(), 150);
  for (bool streaming : {false, true}) {
    SCOPED_TRACE(streaming);
    transport::ReceivePump pump(mine.get());
    pump.SetStreaming(streaming);
    char c;
    errno = 0;
    EXPECT_EQ(pump.Read(&c, 1), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
  }
}

// Transfers between a client and a listener of this station. The fault "CorruptSentData" on the
// sender's file changes one byte after it was hashed, as a fault on the way would.
class IntegrityTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    Listen(TcpListener());
    m_client = Client(*m_listener);
  }
  void Listen(std::unique_ptr<CRemote> listener) {
    m_listener = std::move(listener);
    m_listener->SetReceiptHandler([this](const transport::ReceivedFile& f) {
      std::lock_guard<std::mutex> l(m_lock);
      m_receipts.push_back(f);
    });
  }
  void TearDown() override {
    win::faults::Clear();
    TransportTest::TearDown();
  }
  std::vector<transport::ReceivedFile> Receipts() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_receipts;
  }

  std::unique_ptr<CRemote> m_listener, m_client;
  std::mutex m_lock;
  std::vector<transport::ReceivedFile> m_receipts;
};

TEST_F(IntegrityTest, TransfersAreVerifiedAndReceiptsCarryTheDigest) {
  for (std::size_t size : {std::size_t{0}, std::size_t{70000}, std::size_t{6 * 1024 * 1024 + 3}}) {
    SCOPED_TRACE(size);
    WriteText("C:\\OUT\\APP.EXE", RandomBytes(size, static_cast<unsigned>(size)));
    WriteText("C:\\BACK\\KEEP", "");
    WriteText("C:\\DIST\\KEEP", "");
    ASSERT_EQ(m_client->PutFile("C:\\OUT\\APP.EXE", "C:\\DIST\\APP.EXE", nullptr, 0, 0), 0) << m_client->m_reply;
    std::string sha = Sha256Of(Host("C:\\OUT\\APP.EXE"));
    EXPECT_EQ(Sha256Of(Host("C:\\DIST\\APP.EXE")), sha);
    std::vector<transport::ReceivedFile> receipts = Receipts();
    ASSERT_FALSE(receipts.empty());
    EXPECT_EQ(receipts.back().path, "C:\\DIST\\APP.EXE");
    EXPECT_EQ(receipts.back().size, size);
    EXPECT_EQ(receipts.back().sha256, sha);
    EXPECT_NE(receipts.back().partner, "");
    ASSERT_EQ(m_client->GetFile("C:\\DIST\\APP.EXE", "C:\\BACK\\APP.EXE", nullptr, 0, 0), 0) << m_client->m_reply;
    EXPECT_EQ(Sha256Of(Host("C:\\BACK\\APP.EXE")), sha);
  }
}

// The LAN emulation streams over local sockets through the same threads.
TEST_F(IntegrityTest, LanTransfersAreVerifiedToo) {
  m_client.reset();
  Listen(std::unique_ptr<CRemote>(new CRemote("XPNBIOS.DLL", 6, "_WS17", nullptr, 0, 1, 0)));
  ASSERT_EQ(m_listener->m_status, 0) << m_listener->m_reply;
  CRemote client("XPNBIOS.DLL");
  ASSERT_EQ(client.Connect("_WS17"), 0) << client.m_reply;
  client.SetPassword(kCurrent);
  WriteText("C:\\OUT\\LAN.BIN", RandomBytes(6 * 1024 * 1024 + 9, 3));
  WriteText("C:\\DIST\\KEEP", "");
  WriteText("C:\\BACK\\KEEP", "");
  std::string sha = Sha256Of(Host("C:\\OUT\\LAN.BIN"));
  ASSERT_EQ(client.PutFile("C:\\OUT\\LAN.BIN", "C:\\DIST\\LAN.BIN", nullptr, 0, 0), 0) << client.m_reply;
  ASSERT_EQ(client.GetFile("C:\\DIST\\LAN.BIN", "C:\\BACK\\LAN.BIN", nullptr, 0, 0), 0) << client.m_reply;
  EXPECT_EQ(Sha256Of(Host("C:\\BACK\\LAN.BIN")), sha);
  ASSERT_EQ(Receipts().size(), 1u);
  EXPECT_EQ(Receipts()[0].sha256, sha);
}

TEST_F(IntegrityTest, ADamagedTransferFailsAndPutsNothingInPlace) {
  struct Row {
    bool put;
    std::size_t size;  // inline and on threads
    bool targetExisted;
  };
  const Row rows[] = {{true, 50000, false}, {true, 5 * 1024 * 1024, true},
                      {false, 50000, true}, {false, 5 * 1024 * 1024, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.put ? "put " : "get ") + std::to_string(row.size));
    std::string source = row.put ? "C:\\OUT\\SRC.BIN" : "C:\\DIST\\SRC.BIN";
    std::string target = row.put ? "C:\\DIST\\DST.BIN" : "C:\\BACK\\DST.BIN";
    WriteText(source, RandomBytes(row.size));
    WriteText("C:\\DIST\\KEEP", "");
    WriteText("C:\\BACK\\KEEP", "");
    std::filesystem::remove(Host(target));
    if (row.targetExisted) WriteText(target, "old");
    std::vector<std::string> before = Entries(Host(row.put ? "C:\\DIST" : "C:\\BACK"));
    std::size_t receipts = Receipts().size();

    win::faults::FailNext("CorruptSentData", source, win::ERROR_GEN_FAILURE);
    std::uint16_t st = row.put ? m_client->PutFile(source.c_str(), target.c_str(), nullptr, 0, 0)
                               : m_client->GetFile(source.c_str(), target.c_str(), nullptr, 0, 0);
    EXPECT_EQ(st, row.put ? transport::StatusRemoteFileError : transport::StatusLocalFileError);
    std::string reply = m_client->m_reply;
    EXPECT_NE(reply.find(target + " arrived damaged (SHA-256 differs from the sender's)"), std::string::npos) << reply;
    // Nothing in place, no temporary file left, the old target untouched, no receipt.
    EXPECT_EQ(Entries(Host(row.put ? "C:\\DIST" : "C:\\BACK")), before);
    if (row.targetExisted) EXPECT_EQ(ReadText(target), "old");
    else EXPECT_FALSE(Exists(target));
    EXPECT_EQ(Receipts().size(), receipts);

    // The link carries the next transfer, which is whole.
    st = row.put ? m_client->PutFile(source.c_str(), target.c_str(), nullptr, 0, 0)
                 : m_client->GetFile(source.c_str(), target.c_str(), nullptr, 0, 0);
    ASSERT_EQ(st, 0) << m_client->m_reply;
    EXPECT_EQ(Sha256Of(Host(target)), Sha256Of(Host(source)));
  }
}

}  // namespace
}  // namespace transporttest
