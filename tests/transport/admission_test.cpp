// Who a listener serves: deadlines for dribbling partners, strangers per address, room for
// clients while the slots fill with strangers, failed thread starts, and refusals counted, slowed
// and written to the station's event log.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/eventlog.h"
#include "platform/faults.h"
#include "tests/transport/transport_fixture.h"
#include "transport/frame.h"
#include "transport/net_endpoint.h"
#include "transport/tls_channel.h"

namespace transporttest {
namespace {

using transport::TlsChannel;
namespace net = transport::net;
namespace wire = transport::wire;
using Clock = std::chrono::steady_clock;

// What a refusal handler was told.
struct SeenRefusals {
  std::mutex lock;
  std::vector<transport::Refusal> seen;
  transport::RefusalHandler Handler() {
    return [this](const transport::Refusal& r) {
      std::lock_guard<std::mutex> l(lock);
      seen.push_back(r);
    };
  }
  std::size_t Count(const std::string& what) {
    std::lock_guard<std::mutex> l(lock);
    std::size_t n = 0;
    for (const auto& r : seen) n += r.what == what;
    return n;
  }
  // Waits (bounded) until n refusals of what were seen.
  bool WaitFor(const std::string& what, std::size_t n) {
    for (int i = 0; i < 2000 && Count(what) < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Count(what) >= n;
  }
};

class AdmissionTest : public TransportTest {
 protected:
  // A listener on 127.0.0.1 with its admission options set before it listens.
  std::unique_ptr<CRemote> Listener(std::vector<std::pair<int, long>> options) {
    auto l = std::unique_ptr<CRemote>(new CRemote("XPTCP.DLL"));
    for (auto [option, value] : options) EXPECT_EQ(l->SetOption(option, value), 0);
    l->SetRefusalHandler(m_refusals.Handler());
    EXPECT_EQ(l->Listen("*127.0.0.1:0", RecordEvent, 0), 0) << l->m_reply;
    return l;
  }

  // A plain TCP connection from the loopback address source (127.0.0.x) to the listener.
  static net::UniqueFd RawFrom(CRemote& listener, const char* source) {
    std::string address = AddressOf(listener);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    net::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << std::strerror(errno);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << std::strerror(errno);
    return fd;
  }
  // The banner the listener sent within waitMs: 0 ready, 2 busy, -1 none (yet).
  static int BannerOf(int fd, int waitMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) != 1) return -1;
    std::uint8_t banner[wire::kBannerSize];
    bool timedOut = false;
    net::SetTimeouts(fd, 10000);
    if (!net::ReadExact(fd, banner, sizeof banner, &timedOut)) return -1;
    wire::BannerState state;
    if (!wire::DecodeBanner(banner, &state)) return -1;
    return state;
  }
  // True when the listener closed the connection within waitMs (bytes it sent are skipped).
  static bool ClosedWithin(int fd, int waitMs) {
    auto end = Clock::now() + std::chrono::milliseconds(waitMs);
    char buf[512];
    while (Clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    }
    return false;
  }

  SeenRefusals m_refusals;
};

TEST_F(AdmissionTest, DribblingPartnersAreCutOffAtTheirDeadline) {
  auto listener = Listener({{transport::OptionHandshakeDeadline, 600L}, {transport::OptionRequestDeadline, 600L}});
  // One byte of a ClientHello every 100 ms: well inside the time-out between bytes (120 s), never
  // a whole handshake.
  net::UniqueFd dribbler = RawFrom(*listener, "127.0.0.1");
  ASSERT_EQ(BannerOf(dribbler.get(), 10000), 0);
  bool closed = false;
  const std::uint8_t hello[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03};
  for (int i = 0; i < 300 && !closed; ++i) {
    if (::send(dribbler.get(), &hello[i % sizeof hello], 1, MSG_NOSIGNAL) != 1) break;
    closed = ClosedWithin(dribbler.get(), 100);
  }
  EXPECT_TRUE(closed || ClosedWithin(dribbler.get(), 5000));
  EXPECT_TRUE(m_refusals.WaitFor("deadline", 1));

  // An admitted partner that starts a frame and then trickles it is cut off the same way.
  net::Failure why;
  net::UniqueFd fd = RawFrom(*listener, "127.0.0.1");
  ASSERT_EQ(BannerOf(fd.get(), 10000), 0);
  auto ch = TlsChannel::Open(std::move(fd), TlsChannel::Role::Client, kSiteKey, &why);
  ASSERT_TRUE(ch) << why.text;
  wire::Request event;
  event.type = wire::FrameType::Event;
  event.password = kCurrent;
  event.number = 38;
  ASSERT_TRUE(ch->Send(wire::FrameType::Event, wire::EncodeRequest(event)));
  wire::FrameHeader h;
  std::vector<std::uint8_t> payload;
  ASSERT_TRUE(ch->Receive(&h, &payload)) << ch->failure().text;
  std::vector<std::uint8_t> frame = wire::EncodeRequest(event);
  std::uint8_t head[wire::kHeaderSize];
  wire::EncodeHeader(wire::FrameType::Event, static_cast<std::uint32_t>(frame.size()), head);
  bool cut = false;
  for (std::size_t i = 0; i < sizeof head && !cut; ++i) {
    cut = !ch->WriteBytes(&head[i], 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  ch->SetTimeout(10000);
  EXPECT_FALSE(ch->Receive(&h, &payload));
  EXPECT_TRUE(m_refusals.WaitFor("deadline", 2));
  EXPECT_EQ(Events().Count(), 1u);  // only the whole request reached the callback
}

TEST_F(AdmissionTest, StrangersOfOneAddressWaitTheirTurnWhileOthersAreServed) {
  auto listener = Listener({{transport::OptionStrangersPerAddress, 2L}});
  net::UniqueFd first = RawFrom(*listener, "127.0.0.2");
  net::UniqueFd second = RawFrom(*listener, "127.0.0.2");
  ASSERT_EQ(BannerOf(first.get(), 10000), 0);
  ASSERT_EQ(BannerOf(second.get(), 10000), 0);
  net::UniqueFd third = RawFrom(*listener, "127.0.0.2");
  // The third gets no banner (and no thread) while two of its address are strangers ...
  EXPECT_EQ(BannerOf(third.get(), 300), -1);
  // ... while a partner of another address is served at once.
  auto client = Client(*listener);
  EXPECT_EQ(client->RaiseEvent(38), 0) << client->m_reply;
  // When one of the two ends, the third has its turn.
  first.Reset();
  EXPECT_EQ(BannerOf(third.get(), 10000), 0);
}

TEST_F(AdmissionTest, ClientsAreServedWhileStrangersFillTheSlots) {
  // Eight slots: strangers may hold six; each comes from an address of its own.
  auto listener = Listener({{transport::OptionMaxConnections, 8L}});
  std::vector<net::UniqueFd> strangers;
  for (int i = 0; i < 6; ++i) {
    std::string source = "127.0.0." + std::to_string(10 + i);
    strangers.push_back(RawFrom(*listener, source.c_str()));
    ASSERT_EQ(BannerOf(strangers.back().get(), 10000), 0) << i;
  }
  // A client is still served: the stranger that waited longest makes room for it.
  auto client = Client(*listener);
  EXPECT_EQ(client->RaiseEvent(38), 0) << client->m_reply;
  EXPECT_TRUE(ClosedWithin(strangers[0].get(), 10000));
  EXPECT_FALSE(ClosedWithin(strangers[1].get(), 200));
  // Admitted, it counts no more among the strangers: the next client takes the freed place.
  auto another = Client(*listener);
  EXPECT_EQ(another->RaiseEvent(38), 0) << another->m_reply;
  EXPECT_FALSE(ClosedWithin(strangers[1].get(), 200));
  // Admitted clients keep their slots: both still work.
  EXPECT_EQ(client->RaiseEvent(38), 0) << client->m_reply;
  EXPECT_EQ(another->RaiseEvent(38), 0) << another->m_reply;
}

// A stranger that arrives just as a new partner's first request does crowds that partner out
// (one slot). Either the request is served and answered, or it is not served at all: a request
// still in the socket when the link is cut must not run, as its partner never hears of it and
// takes it for not done. The stranger's arrival is swept across the moment the request lands.
TEST_F(AdmissionTest, ARequestOfALinkCrowdedOutIsServedOnlyWhenAnswered) {
  auto listener = Listener({{transport::OptionMaxConnections, 1L}, {transport::OptionRefusalDelay, 1L}});
  std::mutex lock;
  std::map<std::string, int> served;
  listener->SetMethodHandler([&](const transport::MethodCall& c) {
    std::lock_guard<std::mutex> l(lock);
    ++served[c.arguments];
    return transport::MethodAnswer{0, "done"};
  });
  constexpr int kRounds = 300;
  std::vector<bool> answered(kRounds, false);
  int crowdedOut = 0;
  for (int round = 0; round < kRounds; ++round) {
    // The last round's partners may hold the slot a moment longer: a busy banner is tried again.
    net::UniqueFd fd;
    for (int tries = 0; tries < 500; ++tries) {
      fd = RawFrom(*listener, "127.0.0.1");
      if (BannerOf(fd.get(), 10000) == 0) break;
      fd.Reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(fd) << round;
    net::SetNoDelay(fd.get());  // the request goes out at once, as the library's own client sends it
    net::Failure why;
    auto ch = TlsChannel::Open(std::move(fd), TlsChannel::Role::Client, kSiteKey, &why);
    ASSERT_TRUE(ch) << why.text;
    wire::Request req;
    req.type = wire::FrameType::ExecuteMethod;
    req.password = kCurrent;
    req.object = "Vantorix.NAS_Batch";
    req.method = "StatusDatabase";
    req.text = "round " + std::to_string(round);
    ASSERT_TRUE(ch->Send(req.type, wire::EncodeRequest(req)));
    const auto spin = Clock::now() + std::chrono::microseconds(round % 100 * 2);
    while (Clock::now() < spin) {
    }
    net::UniqueFd stranger = RawFrom(*listener, "127.0.0.2");
    wire::FrameHeader h;
    std::vector<std::uint8_t> payload;
    answered[round] = ch->Receive(&h, &payload) && h.type == wire::FrameType::Reply;
    crowdedOut += !answered[round];
  }
  listener.reset();  // every connection thread has ended: what was served is known
  int wrong = 0, firstWrong = -1;
  for (int round = 0; round < kRounds; ++round) {
    auto it = served.find("round " + std::to_string(round));
    const int times = it == served.end() ? 0 : it->second;
    if (times == (answered[round] ? 1 : 0)) continue;
    if (wrong++ == 0) firstWrong = round;
  }
  EXPECT_EQ(wrong, 0) << "served, yet unanswered (or answered, yet not served once), first in round " << firstWrong
                      << "; " << crowdedOut << " of " << kRounds << " requests were crowded out";
  std::printf("%d of %d requests crowded out\n", crowdedOut, kRounds);
}

TEST_F(AdmissionTest, AThreadThatCannotBeStartedIsABusyAnswer) {
  auto listener = Listener({});
  std::string address = AddressOf(*listener);
  win::faults::FailNext("CreateThread", "transport connection", 8);
  CRemote refused("XPTCP.DLL");
  EXPECT_EQ(refused.Connect(address.c_str()), transport::StatusBusy) << refused.m_reply;
  auto client = Client(*listener);
  EXPECT_EQ(client->RaiseEvent(38), 0) << client->m_reply;

  // Without a thread for the event callback the partner is told busy, and may try again.
  auto fresh = Listener({});
  auto caller = Client(*fresh);
  win::faults::FailNext("CreateThread", "transport events", 8);
  EXPECT_EQ(caller->RaiseEvent(38), transport::StatusBusy) << caller->m_reply;
  EXPECT_EQ(caller->RaiseEvent(38), 0) << caller->m_reply;

  // Without an acceptor thread the listener fails, and its address is free again.
  win::faults::FailNext("CreateThread", "transport acceptor", 8);
  CRemote failed("XPTCP.DLL");
  EXPECT_EQ(failed.Listen("*127.0.0.1:0", nullptr, 0), transport::StatusUnreachable);
  EXPECT_STREQ(failed.m_localAddress, "");
  win::faults::Clear();
}

TEST_F(AdmissionTest, FailingPartnersAreCountedAndSlowed) {
  auto listener = Listener({{transport::OptionRefusalDelay, 400L}});
  std::string address = AddressOf(*listener);
  for (int i = 0; i < 5; ++i) {
    auto guess = Client(*listener, 0x5000 + static_cast<std::uint32_t>(i));
    EXPECT_EQ(guess->RaiseEvent(38), transport::StatusBadPassword);
  }
  CRemote::SetSiteKey("another-site-key");
  CRemote stranger("XPTCP.DLL");
  EXPECT_EQ(stranger.Connect(address.c_str()), transport::StatusSecurityFailure);
  CRemote::SetSiteKey(kSiteKey);
  ASSERT_TRUE(m_refusals.WaitFor("handshake", 1));
  {
    std::lock_guard<std::mutex> l(m_refusals.lock);
    ASSERT_EQ(m_refusals.seen.size(), 6u);
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(m_refusals.seen[i].partner, "127.0.0.1");
      EXPECT_EQ(m_refusals.seen[i].what, "password");
      EXPECT_EQ(m_refusals.seen[i].count, i + 1);
    }
  }
  // Six failures: the address's next connection waits the longest delay before it is served.
  auto start = Clock::now();
  auto client = Client(*listener);
  EXPECT_EQ(client->RaiseEvent(38), 0) << client->m_reply;
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(400));
  EXPECT_EQ(Events().Count(), 1u);
}

TEST_F(AdmissionTest, WithoutAHandlerRefusalsGoToTheStationEventLog) {
  auto listener = TcpListener();
  std::string address = AddressOf(*listener);
  for (int i = 0; i < 3; ++i) {
    auto guess = Client(*listener, 0xBAD0);
    EXPECT_EQ(guess->RaiseEvent(38), transport::StatusBadPassword);
  }
  auto guess = Client(*listener, 0xBAD0);
  EXPECT_EQ(guess->ExecuteMethod("Vantorix.NAS_Batch", "Undo", "", nullptr, 0, 0), transport::StatusBadPassword);
  // One record for the partner and kind within the minute, however many guesses came.
  std::vector<win::EventRecord> records = win::ReadEventLog();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, "TRNSIT32");
  EXPECT_EQ(records[0].type, win::EVENTLOG_AUDIT_FAILURE);
  EXPECT_EQ(records[0].strings, (std::vector<std::string>{address, "127.0.0.1", "password", "1"}));
  for (const std::string& text : records[0].strings) EXPECT_EQ(text.find("47824"), std::string::npos);  // 0xBAD0
}

TEST_F(AdmissionTest, NamesEveryTransportRefusesAreRefusedForTcpListenersToo) {
  struct Row {
    int n;
    const char* name;
  } rows[] = {{1, "bad\\name"}, {2, "what?"}, {3, "star*"}, {4, "tab\tname"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    CRemote l("XPTCP.DLL");
    EXPECT_EQ(l.Listen(row.name, nullptr, 0), transport::StatusInvalidName);
    EXPECT_EQ(std::string(l.m_reply), std::string("Transport error:Invalid name ") + row.name);
  }
}

}  // namespace
}  // namespace transporttest
