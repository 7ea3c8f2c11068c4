// A listener faced with malformed, oversized, cut-short and silent partners, and a client faced
// with a partner that is no listener: statuses and closed connections, never a crash or a hang.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

class AbuseTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    m_listener = std::unique_ptr<CRemote>(new CRemote("XPTCP.DLL"));
    m_listener->SetOption(transport::OptionTimeout, 300L);  // silent partners are dropped soon
    ASSERT_EQ(m_listener->Listen("*127.0.0.1:0", RecordEvent, 0), 0);
    m_address = AddressOf(*m_listener);
  }

  // A plain socket past the banner, as an attacker without the site key would have it.
  net::UniqueFd RawConnection() {
    net::UniqueFd fd;
    net::Failure why;
    EXPECT_TRUE(net::Connect(net::Kind::Tcp, m_address, 10000, &fd, &why)) << why.text;
    std::uint8_t banner[wire::kBannerSize];
    bool timedOut;
    EXPECT_TRUE(net::ReadExact(fd.get(), banner, sizeof banner, &timedOut));
    return fd;
  }
  std::unique_ptr<TlsChannel> TlsConnection() {
    net::Failure why;
    auto ch = TlsChannel::Open(RawConnection(), TlsChannel::Role::Client, kSiteKey, &why);
    EXPECT_TRUE(ch) << why.text;
    return ch;
  }
  // The listener still serves a proper partner.
  void ExpectStillServing() {
    auto client = Client(*m_listener);
    EXPECT_EQ(client->RaiseEvent(38), 0) << client->m_reply;
  }

  std::unique_ptr<CRemote> m_listener;
  std::string m_address;
};

std::string Header(std::uint8_t type, std::uint32_t length) {
  std::uint8_t h[wire::kHeaderSize];
  wire::EncodeHeader(static_cast<wire::FrameType>(type), length, h);
  return std::string(reinterpret_cast<char*>(h), sizeof h);
}

TEST_F(AbuseTest, MalformedFramesAreAnsweredWith11AndClosed) {
  std::string shortGetFile = Header(0x10, 3) + std::string("\0\0\0", 3);
  std::string textPastPayload = Header(0x10, 6) + std::string("\0\0\x11\x11\xff\xff", 6);
  std::string replyAsRequest = Header(0x80, 0);
  std::string unknownType = "DW\x01\x42" + std::string("\0\0\0\0", 4);
  std::string badMagic = "XXXXXXXX";
  std::string huge = "DW\x01\x10\xff\xff\xff\xf0";
  std::string trailing = Header(0x17, 12) + std::string("\0\0\x11\x11\0\0\0\x26\0\0", 10) + "zz";
  struct Row {
    int n;
    std::string bytes;
  } rows[] = {{1, shortGetFile}, {2, textPastPayload}, {3, replyAsRequest}, {4, unknownType},
              {5, badMagic},     {6, huge},            {7, trailing}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    auto ch = TlsConnection();
    ASSERT_TRUE(ch);
    ASSERT_TRUE(ch->WriteBytes(row.bytes.data(), row.bytes.size()));
    wire::FrameHeader h;
    std::vector<std::uint8_t> payload;
    ASSERT_TRUE(ch->Receive(&h, &payload)) << ch->failure().text;
    EXPECT_EQ(h.type, wire::FrameType::Reply);
    ASSERT_FALSE(payload.empty());
    EXPECT_EQ(payload[0], transport::StatusProtocolError);
    EXPECT_FALSE(ch->Receive(&h, &payload));  // then the listener closes
  }
  EXPECT_EQ(Events().Count(), 0u);
  ExpectStillServing();
}

TEST_F(AbuseTest, CutShortAndSilentPartnersAreDroppedAfterTheTimeOut) {
  // A frame announced with 100 bytes of which 10 come: the listener stops waiting and closes.
  auto cut = TlsConnection();
  ASSERT_TRUE(cut);
  std::string partial = Header(0x15, 100) + std::string(10, 'a');
  ASSERT_TRUE(cut->WriteBytes(partial.data(), partial.size()));
  wire::FrameHeader h;
  std::vector<std::uint8_t> payload;
  cut->SetTimeout(10000);
  EXPECT_FALSE(cut->Receive(&h, &payload));
  EXPECT_EQ(cut->failure().status, transport::StatusUnreachable);  // closed, not our own time-out

  // A partner that never starts TLS, and one that speaks something else.
  for (const char* first : {"", "GET / HTTP/1.0\r\n\r\n"}) {
    net::UniqueFd raw = RawConnection();
    if (*first) {
      ASSERT_TRUE(net::WriteExact(raw.get(), first, std::strlen(first)));
    }
    net::SetTimeouts(raw.get(), 10000);
    char buf[256];
    ssize_t n;
    while ((n = ::recv(raw.get(), buf, sizeof buf, 0)) > 0) {
    }
    // Closed by the listener (a reset when our bytes were left unread), not our own time-out.
    EXPECT_TRUE(n == 0 || errno == ECONNRESET) << std::strerror(errno);
  }
  ExpectStillServing();
}

TEST_F(AbuseTest, ClientFacingNoListenerGetsAStatus) {
  net::ListenSocket fake;
  net::Failure why;
  ASSERT_TRUE(net::Listen(net::Kind::Tcp, "*127.0.0.1:0", 4, &fake, &why)) << why.text;
  CRemote client("XPTCP.DLL");
  client.SetOption(transport::OptionTimeout, 300L);
  // Accepted by the kernel but never answered: the client's time-out ends the wait.
  EXPECT_EQ(client.Connect(fake.address.c_str()), transport::StatusTimedOut) << client.m_reply;
  // Something that answers, but not with our banner.
  // The first connection taken is the one the client gave up on; the second gets junk.
  std::thread answer([&] {
    const char junk[] = "SSH-2.0-x\r\n";
    for (int i = 0; i < 2; ++i) {
      net::UniqueFd peer(::accept(fake.fd.get(), nullptr, nullptr));
      if (!peer) return;
      net::WriteExact(peer.get(), junk, sizeof junk - 1);
    }
  });
  CRemote second("XPTCP.DLL");
  second.SetOption(transport::OptionTimeout, 2000L);
  EXPECT_EQ(second.Connect(fake.address.c_str()), transport::StatusProtocolError) << second.m_reply;
  answer.join();
  net::CloseListener(&fake);
  CRemote closed("XPTCP.DLL");
  EXPECT_EQ(closed.Connect(fake.address.c_str()), transport::StatusUnreachable);
}

// Two processes: a manager-side listener serving a root in a child, a station client here.
TEST_F(AbuseTest, TwoProcessesExchangeFilesAndMethods) {
  m_listener.reset();
  std::string root = testsupport::MakeTempDir("mgr");
  std::filesystem::create_directories(root + "/C/DIST");
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(done[1]);
    int calls = 0;
    {
      CRemote manager("XPNBIOS.DLL");
      manager.SetOption(transport::OptionServeRoot, root.c_str(), 0);
      manager.SetMethodHandler([&](const transport::MethodCall& c) {
        ++calls;
        return transport::MethodAnswer{0, "child got " + c.arguments};
      });
      char ok = manager.Listen("_MGR", nullptr, 0) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      char byte;
      (void)!::read(done[0], &byte, 1);  // until the parent is finished
    }
    ::_exit(calls == 1 ? 0 : 3);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  WriteText("C:\\OUT\\APP.EXE", std::string(200000, 'x') + "end");
  CRemote client("XPNBIOS.DLL");
  ASSERT_EQ(client.Connect("_MGR"), 0) << client.m_reply;
  client.SetPassword(kLink);
  EXPECT_EQ(client.PutFile("C:\\OUT\\APP.EXE", "\\\\_MGR\\\\C:\\DIST\\APP.EXE", nullptr, 0, 0), 0) << client.m_reply;
  EXPECT_EQ(client.ExecuteMethod("Vantorix.NAS_Batch", "StatusDatabase", "WS17", nullptr, 0, 0), 0);
  EXPECT_STREQ(client.m_reply, "child got WS17");
  ::close(done[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Sha256Of(root + "/C/DIST/APP.EXE"), Sha256Of(Host("C:\\OUT\\APP.EXE")));
  ::close(ready[0]);
  testsupport::RemoveTree(root);
}

}  // namespace
}  // namespace transporttest
