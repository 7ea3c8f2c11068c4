// fleetmgr under attack, as whole processes over loopback: slow strangers from many addresses
// while stations call, refusals shown by `fleetmgr status`, and a listener name every transport
// refuses.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "agent/link/site_settings.h"
#include "tests/e2e/manager_process.h"
#include "transport/remote.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

constexpr char kBatch[] = "Vantorix.NAS_Batch";

class LinkSiegeE2e : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    std::string err;
    ASSERT_TRUE(agent::ReadSiteSettings("C:\\WINDOWS\\DWSITE.INI", &m_site, &err)) << err;
    CRemote::SetSiteKey(m_site.siteKey);
  }

  // The lines of `fleetmgr status` that start with kind, split at tabs.
  std::vector<std::vector<std::string>> StatusLines(const std::string& kind) {
    ProgramRun run = Fleetmgr({"status", "--root", m_managerRoot});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return StatusRecords(run.out, kind);
  }

  // A plain connection to the manager from the loopback address source; -1 when it failed.
  int ConnectFrom(const std::string& source) {
    std::string address = m_manager.Address();
    sockaddr_in to{}, from{};
    to.sin_family = from.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  agent::SiteSettings m_site;
};

// Slow strangers: each reads the banner and then sends one byte of a ClientHello at a time.
struct Dribblers {
  std::vector<int> fds;
  std::vector<bool> open;
  std::atomic<int> bannersRead{0};
  std::atomic<int> closedByManager{0};

  ~Dribblers() {
    for (int fd : fds) ::close(fd);
  }
  // Reads what the manager sent; notes a close.
  void Drain(std::size_t i) {
    char buf[64];
    ssize_t n = ::recv(fds[i], buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0 && bannersRead < static_cast<int>(fds.size())) ++bannersRead;
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      open[i] = false;
      ++closedByManager;
    }
  }
  // One round of 200 ms: a byte to every open connection, then what came back. The first bytes
  // announce a record of 16 KiB, which at this pace never completes.
  void Round() {
    static const std::uint8_t hello[] = {0x16, 0x03, 0x01, 0x40, 0x00, 0x01, 0x00, 0x3f, 0xfc, 0x03, 0x03};
    auto end = Clock::now() + std::chrono::milliseconds(200);
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (open[i]) (void)::send(fds[i], &hello[sent % sizeof hello], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    ++sent;
    while (Clock::now() < end) {
      std::vector<pollfd> polls;
      for (std::size_t i = 0; i < fds.size(); ++i) polls.push_back({open[i] ? fds[i] : -1, POLLIN, 0});
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (::poll(polls.data(), polls.size(), std::max(left, 0)) <= 0) continue;
      for (std::size_t i = 0; i < fds.size(); ++i)
        if (open[i] && (polls[i].revents & (POLLIN | POLLHUP | POLLERR))) Drain(i);
    }
  }
  std::size_t sent = 0;
  bool AllClosed() const { return closedByManager == static_cast<int>(fds.size()); }
};

TEST_F(LinkSiegeE2e, SlowStrangersFromManyAddressesDoNotLockOutStations) {
  StartManager({"--handshake-deadline", "2000"});
  // 300 strangers from 30 addresses (127.0.0.10 to .39): more than all 256 slots.
  Dribblers attack;
  for (int i = 0; i < 300; ++i) {
    int fd = ConnectFrom("127.0.0." + std::to_string(10 + i % 30));
    ASSERT_GE(fd, 0) << std::strerror(errno);
    attack.fds.push_back(fd);
    attack.open.push_back(true);
  }
  std::atomic<bool> stop{false};
  std::thread attacker([&] {
    auto end = Clock::now() + std::chrono::seconds(60);
    while (!stop && !attack.AllClosed() && Clock::now() < end) attack.Round();
  });

  // Stations (from 127.0.0.1) call while the strangers dribble.
  // Each station is let in past the strangers, then keeps its connection, as the agent does.
  constexpr int kStations = 20, kCalls = 10;
  EXPECT_EQ(CallStatusFromStations(m_manager.Address(), m_site.linkPassword, kStations, kCalls), "");

  // Every stranger is cut off while it dribbles: by its deadline, or to make room for a station
  // (the 20 stations and the 108 strangers past the 192 stranger slots leave 64 to the deadline).
  attacker.join();
  stop = true;
  EXPECT_TRUE(attack.AllClosed()) << attack.closedByManager.load() << " of 300 closed";
  EXPECT_GT(attack.bannersRead.load(), 0);

  EXPECT_EQ(StatusLines("call").size(), static_cast<std::size_t>(kStations * kCalls));
  auto refusals = StatusLines("refusal");
  std::int64_t deadlines = 0;
  for (const auto& r : refusals) {
    ASSERT_EQ(r.size(), 6u);
    EXPECT_NE(r[1], "127.0.0.1") << "a station was refused: " << r[2];
    EXPECT_THAT(r[1], HasSubstr("127.0.0."));
    if (r[2] == "deadline") deadlines += std::stoll(r[3]);
  }
  EXPECT_GT(deadlines, 0);
}

TEST_F(LinkSiegeE2e, RefusalsAreCountedInTheStatusWithoutTheSecret) {
  StartManager();
  constexpr std::uint32_t kGuess = 0x7A3B9C1D;
  for (int i = 0; i < 3; ++i) {
    CRemote c("XPTCP.DLL");
    ASSERT_EQ(c.Connect(m_manager.Address().c_str()), 0) << c.m_reply;
    c.SetPassword(kGuess);
    EXPECT_EQ(c.ExecuteMethod(kBatch, "Reset", "x", nullptr, 0, 0), transport::StatusBadPassword);
  }
  CRemote::SetSiteKey("another-site-key-0123456789");
  for (int i = 0; i < 2; ++i) {
    CRemote c("XPTCP.DLL");
    EXPECT_EQ(c.Connect(m_manager.Address().c_str()), transport::StatusSecurityFailure);
  }
  CRemote::SetSiteKey(m_site.siteKey);
  // The handshake refusals are recorded once the manager has seen them through; wait (bounded).
  std::vector<std::vector<std::string>> refusals;
  for (int i = 0; i < 200; ++i) {
    refusals = StatusLines("refusal");
    if (refusals.size() == 2 && refusals[0][3] == "2") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(refusals.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(refusals[0].begin(), refusals[0].begin() + 4),
            (std::vector<std::string>{"refusal", "127.0.0.1", "handshake", "2"}));
  EXPECT_EQ(std::vector<std::string>(refusals[1].begin(), refusals[1].begin() + 4),
            (std::vector<std::string>{"refusal", "127.0.0.1", "password", "3"}));
  ProgramRun status = Fleetmgr({"status", "--root", m_managerRoot});
  EXPECT_THAT(status.out, ::testing::Not(HasSubstr(std::to_string(kGuess))));
  EXPECT_THAT(status.out, ::testing::Not(HasSubstr("7a3b9c1d")));
  EXPECT_THAT(status.out, ::testing::Not(HasSubstr("7A3B9C1D")));
  EXPECT_THAT(status.out, HasSubstr("0 calls, 0 names"));  // refused calls are no calls
}

TEST_F(LinkSiegeE2e, AListenerNameEveryTransportRefusesIsRefusedWithTheReason) {
  ManagerProcess manager;
  std::string err;
  EXPECT_FALSE(manager.Start(m_dir + "/bad.log",
                             {"--root", m_managerRoot, "--site", m_siteFile, "--address", "bad\\name"}, &err));
  EXPECT_THAT(err, HasSubstr("cannot listen on bad\\name: status 7: Transport error:Invalid name bad\\name"));
}

}  // namespace
}  // namespace e2e
