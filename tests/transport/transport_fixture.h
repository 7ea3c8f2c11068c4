// TransportTest: a fresh station, a private LAN directory, the site key and the passwords, and
// helpers that make listeners and connected clients over loopback.
#pragma once

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/station_test.h"
#include "transport/remote.h"
#include "transport/remote_dial.h"

namespace transporttest {

constexpr std::uint32_t kCurrent = 0x1111, kPrevious = 0x2222, kLink = 0x4C494E4B;
constexpr char kSiteKey[] = "test-site-key";

// What the event callback saw; the callback is a plain function, so the record is global.
struct EventLog {
  std::mutex lock;
  std::vector<std::pair<std::uint32_t, std::string>> seen;  // event, text (or "<endpoint>")
  std::vector<int> statusSeen;                             // the endpoint's status on entry
  std::atomic<int> answer{0};                              // status the callback writes
  void Clear() {
    std::lock_guard<std::mutex> l(lock);
    seen.clear();
    statusSeen.clear();
    answer = 0;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> l(lock);
    return seen.size();
  }
  // Waits (bounded) until n events were seen.
  bool WaitFor(std::size_t n) {
    for (int i = 0; i < 1000 && Count() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Count() >= n;
  }
};
inline EventLog& Events() {
  static EventLog log;
  return log;
}

inline int RecordEvent(std::uint32_t event, void* pointer) {
  bool text = event == 128 || event == 130 || event == 133;
  {
    std::lock_guard<std::mutex> l(Events().lock);
    Events().seen.emplace_back(event, text ? std::string(static_cast<const char*>(pointer)) : "<endpoint>");
    Events().statusSeen.push_back(text ? -1 : static_cast<CRemote*>(pointer)->m_status.load());
  }
  if (!text) static_cast<CRemote*>(pointer)->m_status = static_cast<unsigned char>(Events().answer.load());
  return static_cast<int>(event) + 1000;
}

inline std::string Sha256Of(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string bytes = s.str();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  char hex[2 * SHA256_DIGEST_LENGTH + 1];
  for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

class TransportTest : public testsupport::StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    m_lan = testsupport::MakeTempDir("lan");
    ::setenv("DESKWARD_LAN_DIR", m_lan.c_str(), 1);
    CRemote::SetSiteKey(kSiteKey);
    CRemote::SetGlobalPassword(kCurrent, kPrevious);
    CRemote::SetLinkPassword(kLink);
    Events().Clear();
  }
  void TearDown() override {
    ::unsetenv("DESKWARD_LAN_DIR");
    CRemote::SetSiteKey(kSiteKey);
    testsupport::RemoveTree(m_lan);
    StationTest::TearDown();
  }

  // A TCP listener on a loopback port of the kernel's choice, with the recording callback.
  std::unique_ptr<CRemote> TcpListener(const char* host = "127.0.0.1") {
    std::string name = std::string("*") + host + ":0";
    if (std::string(host).find(':') != std::string::npos) name = std::string("*[") + host + "]:0";
    auto l = std::unique_ptr<CRemote>(new CRemote("XPTCP.DLL", 6, name.c_str(), RecordEvent, 0, 1, 0));
    EXPECT_EQ(l->m_status, 0) << l->m_reply;
    return l;
  }
  static std::string AddressOf(CRemote& listener) {
    char buf[128] = {};
    EXPECT_NE(listener.GetAddress(buf, sizeof buf), 0);
    return buf;
  }
  // A client connected to the listener, with the current global password.
  static std::unique_ptr<CRemote> Client(CRemote& listener, std::uint32_t password = kCurrent,
                                         const char* transport = "XPTCP.DLL") {
    auto c = std::unique_ptr<CRemote>(new CRemote(transport));
    std::string address = AddressOf(listener);
    EXPECT_EQ(c->Connect(address.c_str()), 0) << c->m_reply;
    c->SetPassword(password);
    return c;
  }

  std::string m_lan;
};

}  // namespace transporttest
