// Connecting, security, names, busy answers, events and many clients over loopback.
#include <filesystem>
#include <set>
#include <thread>

#include "transport/remote.h"
#include "tests/transport/transport_fixture.h"

namespace transporttest {
namespace {

using LinkTest = TransportTest;

TEST_F(LinkTest, ConnectSetsPartnerNameAndMethodsReachTheHandler) {
  auto listener = TcpListener();
  std::vector<transport::MethodCall> calls;
  std::mutex lock;
  // The handler locks because it belongs to the listener's side of the link. The test reads the
  // vector without the lock only after ExecuteMethod has returned, and the answer is made after
  // the push_back.
  listener->SetMethodHandler([&](const transport::MethodCall& c) {
    std::lock_guard<std::mutex> l(lock);
    calls.push_back(c);
    return transport::MethodAnswer{0, "done:" + c.arguments};
  });
  auto client = Client(*listener);
  EXPECT_EQ(std::string(client->m_partnerName), AddressOf(*listener));
  ASSERT_EQ(client->ExecuteMethod("Vantorix.NAS_Batch", "StatusDatabase", "WS17,1,OK", nullptr, 0, 0), 0)
      << client->m_reply;
  EXPECT_STREQ(client->m_reply, "done:WS17,1,OK");
  // One ExecuteMethod must give exactly one handler call. ASSERT stops here on an empty vector,
  // which the two lines below would index.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].object, "Vantorix.NAS_Batch");
  EXPECT_EQ(calls[0].method, "StatusDatabase");
}

TEST_F(LinkTest, MethodWithoutHandlerIsRefused) {
  auto listener = TcpListener();
  auto client = Client(*listener);
  EXPECT_EQ(client->ExecuteMethod("Vantorix.NAS_Batch", "Undo", "", nullptr, 0, 0), transport::StatusRefused);
  // The refusal carries readable text as well as a status, so a caller can log m_reply without
  // translating the code.
  EXPECT_NE(std::string(client->m_reply).find("Method failed"), std::string::npos);
}

TEST_F(LinkTest, ConnectsOverIpv6Loopback) {
  auto listener = std::unique_ptr<CRemote>(new CRemote("XPTCPS.DLL", 6, "*[::1]:0", RecordEvent, 0, 1, 0));
  // A machine may lack an IPv6 loopback, so a listen failure here skips the test instead of
  // failing it. The reply stays in the skip message to show the real cause.
  if (listener->m_status != 0) GTEST_SKIP() << "no IPv6 loopback: " << listener->m_reply;
  // rfind with position 0 is a "starts with" test. The port after the colon is chosen at run time
  // and can't be compared.
  EXPECT_EQ(AddressOf(*listener).rfind("*[::1]:", 0), 0u);
  auto client = Client(*listener, kCurrent, "XPTCPS.DLL");
  EXPECT_EQ(client->RaiseEvent(38), 0) << client->m_reply;
}

TEST_F(LinkTest, EventsReachTheCallbackAndItsStatusGoesBack) {
  auto listener = TcpListener();
  auto client = Client(*listener);
  Events().answer = 5;
  // The callback's answer 5 comes back as the status of RaiseEvent itself, so a non-zero result
  // here is the listener's decision and not a link error.
  EXPECT_EQ(client->RaiseEvent(41), 5) << client->m_reply;
  EXPECT_STREQ(client->m_reply, "1041");  // the callback's return value
  Events().answer = 0;
  EXPECT_EQ(client->RaiseEvent(133, "C:\\WIN\\X.DLL=C:\\WIN\\X.DL~"), 0);
  EXPECT_EQ(client->RaiseEvent(1), 0);
  std::lock_guard<std::mutex> l(Events().lock);
  ASSERT_EQ(Events().seen.size(), 3u);
  // What the callback's pointer means depends on the event: 41 is recorded with an endpoint
  // marker, 133 with the text the client sent. A callback must look at the event number before it
  // casts.
  EXPECT_EQ(Events().seen[0], std::make_pair(41u, std::string("<endpoint>")));
  EXPECT_EQ(Events().seen[1], std::make_pair(133u, std::string("C:\\WIN\\X.DLL=C:\\WIN\\X.DL~")));
  EXPECT_EQ(listener->m_signal, 1);  // event 1 marks the listener
}

TEST_F(LinkTest, AcceptedPasswordsAndRefusedOnes) {
  // Three different passwords are accepted by the same listener. An unknown one and zero are
  // refused with the same status.
  struct Row {
    int n;
    std::uint32_t password;
    std::uint8_t status;
  } rows[] = {{1, kCurrent, 0}, {2, kPrevious, 0}, {3, kLink, 0}, {4, 0x9999, transport::StatusBadPassword},
              {5, 0, transport::StatusBadPassword}};
  auto listener = TcpListener();
  int handled = 0;
  listener->SetMethodHandler([&](const transport::MethodCall&) {
    ++handled;
    return transport::MethodAnswer{};
  });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // Events are counted per row, so the record is emptied first; otherwise row 2 would already
    // see the event of row 1.
    Events().Clear();
    // The handler's counter runs on over the rows, so each row compares a difference. After the
    // three accepted rows it stands at 3, and row 4 must give 3 - 3 = 0.
    int before = handled;
    auto client = Client(*listener, row.password);
    // A wrong password shows at the first request. The event and the method call are both tried
    // because each path has to refuse on its own.
    EXPECT_EQ(client->RaiseEvent(38), row.status) << client->m_reply;
    EXPECT_EQ(client->ExecuteMethod("Vantorix.NAS_Batch", "Reset", "", nullptr, 0, 0), row.status);
    bool refused = row.status != 0;
    EXPECT_EQ(Events().Count(), refused ? 0u : 1u);  // nothing unauthenticated reaches the callback
    EXPECT_EQ(handled - before, refused ? 0 : 1);
    if (refused) {
      EXPECT_NE(std::string(client->m_reply).find("password"), std::string::npos);
    }
  }
}

TEST_F(LinkTest, ListenerAcceptsItsOwnPassword) {
  auto listener = TcpListener();
  // The password is set on the listener object after it has started listening, and the client that
  // connects afterwards must be accepted with it.
  listener->SetPassword(0x7777);
  auto client = Client(*listener, 0x7777);
  EXPECT_EQ(client->RaiseEvent(38), 0) << client->m_reply;
}

TEST_F(LinkTest, WrongSiteKeyIsRefusedAtConnect) {
  auto listener = TcpListener();
  // The site key is static, so this changes it for the whole process. The listener was created
  // before the change, and the refusal below depends on its keeping the key it started with.
  CRemote::SetSiteKey("another-site");
  CRemote client("XPTCP.DLL");
  EXPECT_EQ(client.Connect(AddressOf(*listener).c_str()), transport::StatusSecurityFailure);
  EXPECT_NE(std::string(client.m_reply).find("Security Violation"), std::string::npos);
  client.SetPassword(kCurrent);
  // A failed Connect leaves the object unconnected, and a password set afterwards doesn't alter
  // that: the request fails locally and is not turned into a new attempt to connect.
  EXPECT_EQ(client.RaiseEvent(38), transport::StatusNotConnected);
  EXPECT_EQ(Events().Count(), 0u);
  // The listener still serves partners of its own site.
  CRemote::SetSiteKey(kSiteKey);
  // The shared key had to be put back before this client is made, or it would be refused like the
  // one above.
  EXPECT_EQ(Client(*listener)->RaiseEvent(38), 0);
}

TEST_F(LinkTest, MissingSiteKeyFailsConnectAndListen) {
  auto listener = TcpListener();
  CRemote::SetSiteKey("");
  CRemote client("XPTCP.DLL");
  EXPECT_EQ(client.Connect(AddressOf(*listener).c_str()), transport::StatusSecurityFailure);
  EXPECT_NE(std::string(client.m_reply).find("no site key"), std::string::npos);
  // A constructor returns no status, so the outcome of listening is read from m_status and
  // m_reply. Connect above reports the same status as its return value.
  CRemote second("XPTCP.DLL", 6, "*127.0.0.1:0", nullptr, 0, 1, 0);
  EXPECT_EQ(second.m_status, transport::StatusSecurityFailure);
  EXPECT_NE(std::string(second.m_reply).find("no site key"), std::string::npos);
}

TEST_F(LinkTest, LanNamesInUseAndInvalid) {
  struct Row {
    int n;
    const char* transport;
    const char* name;
    std::uint8_t status;
  } rows[] = {
      {1, "XPNBIOS.DLL", "_JSMITH", 0},
      {2, "XPNBIOS.DLL", "_0123456789ABCDE", 0},   // 16 characters: "_" and 15 of a node name
      {3, "XPNBIOS.DLL", "_0123456789ABCDEF", 7},  // 17
      {4, "XPNBIOS.DLL", "", 7},
      {5, "XPNBIOS.DLL", "BAD\\NAME", 7},
      {6, "XPNBIOS.DLL", "ANNE/WS17", 0},
      {7, "XPIPX.DLL", "TWO WORDS", 7},
      {8, "XPSPX.DLL", "WS17", 0},
      {9, "XPNWARE.DLL", "WS17", 0},
      {10, "XPFTP.DLL", "WS17", 0},
      {11, "XPNBIOS.DLL", ".", 0},  // a name of the library's choice
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    CRemote first(row.transport, 6, row.name, nullptr, 0, 1, 0);
    ASSERT_EQ(first.m_status, row.status) << first.m_reply;
    // Only a row that holds a known name can be tested for a clash. A refused name has no holder,
    // and "." gives a name that the row doesn't know.
    if (row.status != 0 || std::string(row.name) == ".") continue;
    // The same name (in any case) while the first lives: 8.
    std::string other = row.name;
    // "_JSMITH" becomes "_jsmith". The cast to unsigned char is needed because tolower is
    // undefined for negative values.
    for (char& c : other) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // first lives until the end of this pass of the loop, so the name is still taken when second
    // asks for it.
    CRemote second(row.transport, 6, other.c_str(), nullptr, 0, 1, 0);
    EXPECT_EQ(second.m_status, transport::StatusNameInUse) << second.m_reply;
  }
  // A name is free again once its holder is gone.
  { CRemote held("XPNBIOS.DLL", 6, "_AGAIN", nullptr, 0, 1, 0); }
  // The holder's destructor ran at the closing brace of its own block, so this succeeds only if
  // destruction gives the name back.
  CRemote again("XPNBIOS.DLL", 6, "_AGAIN", nullptr, 0, 1, 0);
  EXPECT_EQ(again.m_status, 0) << again.m_reply;
}

TEST_F(LinkTest, LanClientReachesListenerByName) {
  CRemote listener("XPNBIOS.DLL", 6, "_WS17", RecordEvent, 0, 1, 0);
  ASSERT_EQ(listener.m_status, 0) << listener.m_reply;
  // The listener keeps its name as it was spelled, while the client below finds it under the
  // lower-case "_ws17".
  EXPECT_STREQ(listener.m_localAddress, "_WS17");
  CRemote client("XPNBIOS.DLL");
  ASSERT_EQ(client.Connect("_ws17"), 0) << client.m_reply;
  client.SetPassword(kCurrent);
  EXPECT_EQ(client.RaiseEvent(59), 0) << client.m_reply;
  CRemote nobody("XPNBIOS.DLL");
  EXPECT_EQ(nobody.Connect("_NOBODY"), transport::StatusUnreachable);
  // Names belong to one transport: "_WS17" is in use under XPNBIOS.DLL, yet it is unreachable
  // through XPIPX.DLL.
  CRemote otherTransport("XPIPX.DLL");
  EXPECT_EQ(otherTransport.Connect("_WS17"), transport::StatusUnreachable);
}

TEST_F(LinkTest, TcpPortInUseGives8) {
  auto listener = TcpListener();
  std::string address = AddressOf(*listener);
  // The address comes from the running listener and includes its actual port, so the second
  // listener asks for exactly the same one.
  CRemote second("XPTCP.DLL", 6, address.c_str(), nullptr, 0, 1, 0);
  EXPECT_EQ(second.m_status, transport::StatusNameInUse) << second.m_reply;
  // 99999 is above 65535, the highest TCP port, so the address is rejected as a name and not as a
  // port in use.
  CRemote bad("XPTCP.DLL", 6, "*127.0.0.1:99999", nullptr, 0, 1, 0);
  EXPECT_EQ(bad.m_status, transport::StatusInvalidName);
  // An unknown transport is noted in the constructor, and later calls on the object keep returning
  // that status.
  CRemote unknown("XPBOGUS.DLL");
  EXPECT_EQ(unknown.m_status, transport::StatusNotSupported);
  EXPECT_EQ(unknown.Connect("x"), transport::StatusNotSupported);
}

TEST_F(LinkTest, ListenFailureAlsoArrivesAsEvent1) {
  // The holder has no callback, so it adds nothing to the recorded events that are counted below.
  CRemote holder("XPNBIOS.DLL", 6, "_TAKEN", nullptr, 0, 1, 0);
  ASSERT_EQ(holder.m_status, 0);
  auto late = std::unique_ptr<CRemote>(new CRemote("XPNBIOS.DLL"));
  late->SetOption(transport::OptionServeRoot, nullptr, 0);
  late->SetOption(transport::OptionMaxConnections, 0L);
  // Listen gives the failure twice: at once as its return value, and as event 1 through the
  // callback. The event can arrive later, hence the wait before the record is read.
  EXPECT_EQ(late->Listen("_TAKEN", RecordEvent, 0), transport::StatusNameInUse);
  ASSERT_TRUE(Events().WaitFor(1));
  {
    std::lock_guard<std::mutex> l(Events().lock);
    EXPECT_EQ(Events().seen[0].first, 1u);
    EXPECT_EQ(Events().statusSeen[0], transport::StatusNameInUse);
  }
  // The constructor form reports at once only: its creator reads the status right away.
  late.reset();
  auto direct = std::unique_ptr<CRemote>(new CRemote("XPNBIOS.DLL", 6, "_TAKEN", RecordEvent, 0, 1, 0));
  EXPECT_EQ(direct->m_status, transport::StatusNameInUse);
  direct.reset();  // joins its event thread, had one been started
  // The count is still the single event of the two-step Listen. It is checked after direct is
  // destroyed, so an event on its way would have been counted.
  EXPECT_EQ(Events().Count(), 1u);
}

// The agent replaces its listener from inside the callback; the library must survive that.
std::atomic<CRemote*> g_selfDeleting{nullptr};
// Deletes the endpoint that called it. The pointer is compared only for event 1, because other
// events may pass text, and only the listener stored in g_selfDeleting is deleted.
int DeleteSelf(std::uint32_t event, void* pointer) {
  auto* endpoint = static_cast<CRemote*>(pointer);
  if (event == 1 && endpoint == g_selfDeleting.load()) {
    // Cleared before the delete, so that a further event 1 can't match a pointer to an object that
    // is already gone.
    g_selfDeleting = nullptr;
    delete endpoint;
  }
  return 0;
}

TEST_F(LinkTest, CallbackMayDestroyItsListener) {
  // A plain pointer, because the callback is the owner that deletes it; a smart pointer here would
  // delete it a second time.
  auto* listener = new CRemote("XPTCP.DLL", 6, "*127.0.0.1:0", DeleteSelf, 0, 1, 0);
  ASSERT_EQ(listener->m_status, 0);
  // Set once the listener is known to be up. Until then DeleteSelf matches nothing and simply
  // returns 0.
  g_selfDeleting = listener;
  auto client = Client(*listener);
  // The listener is gone while the event is answered; the partner gets an answer or a closed link.
  std::uint16_t st = client->RaiseEvent(1);
  EXPECT_TRUE(st == 0 || st == transport::StatusUnreachable) << st << " " << client->m_reply;
  // The null pointer shows that the callback took the deleting branch, which the two permitted
  // statuses alone would not prove.
  EXPECT_EQ(g_selfDeleting.load(), nullptr);
}

TEST_F(LinkTest, BusyAnswersAndConnectionLimit) {
  auto listener = TcpListener();
  // The next two connects are turned away, and the count is then used up: the loop takes answers 1
  // and 2, and the third client gets in.
  listener->SetBusyAnswers(2);
  std::string address = AddressOf(*listener);
  for (int i = 0; i < 2; ++i) {
    CRemote c("XPTCP.DLL");
    EXPECT_EQ(c.Connect(address.c_str()), transport::StatusBusy);
    EXPECT_STREQ(c.m_reply, "Transport is busy");
  }
  CRemote third("XPTCP.DLL");
  EXPECT_EQ(third.Connect(address.c_str()), 0) << third.m_reply;

  // With room for one connection, a second partner is told busy while the first is connected.
  CRemote small("XPTCP.DLL");
  small.SetOption(transport::OptionMaxConnections, 1L);
  ASSERT_EQ(small.Listen("*127.0.0.1:0", RecordEvent, 0), 0);
  std::string smallAddress = AddressOf(small);
  auto first = Client(small);
  ASSERT_EQ(first->RaiseEvent(38), 0);  // served: the connection is counted now
  CRemote second("XPTCP.DLL");
  // first is still in scope and holds the only place, so this must be refused even though first is
  // idle.
  EXPECT_EQ(second.Connect(smallAddress.c_str()), transport::StatusBusy);
}

TEST_F(LinkTest, ClientReconnectsWhenTheListenerDroppedAnIdleLink) {
  CRemote listener("XPTCP.DLL");
  // The sleep below is four times this limit, which leaves slack for a slow machine to notice the
  // idle link and close it.
  listener.SetOption(transport::OptionTimeout, 100L);
  ASSERT_EQ(listener.Listen("*127.0.0.1:0", RecordEvent, 0), 0);
  auto client = Client(listener);
  ASSERT_EQ(client->RaiseEvent(38), 0);
  // Longer than the listener's time-out: it has closed the idle connection by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // The client meets the closed link inside RaiseEvent and connects anew. The test doesn't set the
  // password again, so the object has to present it by itself.
  EXPECT_EQ(client->RaiseEvent(38), 0) << client->m_reply;
  // Two calls, two events: the reconnect must neither lose the event nor deliver it twice.
  EXPECT_EQ(Events().Count(), 2u);
}

TEST_F(LinkTest, DialUpLinesFollowThePhoneBook) {
  // An ofstream doesn't create directories, so this comes first. The block around the stream
  // closes the file before Dial reads it.
  std::filesystem::create_directories(m_root + "/phonebook");
  {
    std::ofstream book(m_root + "/phonebook/VANTORIX.pbk");
    book << "; lines of the site\nOFFICE=5551234\n";
  }
  char message[260] = {};
  EXPECT_EQ(CRemoteDial::Dial("*", message), 0);
  // HOME isn't in the phone book, so Dial returns 1 and names the line in the message.
  EXPECT_EQ(CRemoteDial::Dial("HOME", message), 1);
  EXPECT_NE(std::string(message).find("HOME"), std::string::npos);
  auto listener = TcpListener();
  CRemote client("XPTCP.DLL");
  client.SetOption(transport::OptionDialConnection, "office", 0);
  // The listener is running, but the client is bound to a line that is down, so Connect fails
  // until OFFICE is dialled. The option says "office": line names match in either case.
  EXPECT_EQ(client.Connect(AddressOf(*listener).c_str()), transport::StatusUnreachable);
  EXPECT_EQ(CRemoteDial::Dial("OFFICE", message), 0);
  EXPECT_EQ(client.Connect(AddressOf(*listener).c_str()), 0) << client.m_reply;
  CRemoteDial::Hangup("OFFICE");
  // The state of a line is kept outside the client objects, so it is asked through static calls.
  EXPECT_FALSE(CRemoteDial::IsLineUp("OFFICE"));
  EXPECT_EQ(CRemoteDial::SetPhoneBook("..\\ELSEWHERE"), 1);
}

TEST_F(LinkTest, TwoHundredClientsFiftyCallsEachAllRecordedOnce) {
  auto listener = TcpListener();
  std::mutex lock;
  // A multiset keeps duplicates. A call that was run twice would show as a count of 2, which a set
  // would hide.
  std::multiset<std::string> recorded;
  listener->SetMethodHandler([&](const transport::MethodCall& c) {
    std::lock_guard<std::mutex> l(lock);
    recorded.insert(c.arguments);
    return transport::MethodAnswer{0, "ok"};
  });
  std::string address = AddressOf(*listener);
  constexpr int kClients = 200, kCalls = 50;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    // i is captured by value because the loop goes on changing it. Everything else is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      CRemote c("XPTCP.DLL");
      if (c.Connect(address.c_str()) != 0) {
        ++failures;
        return;
      }
      c.SetPassword(kCurrent);
      for (int j = 0; j < kCalls; ++j) {
        // Each argument occurs once in the whole run, for example "WS17,3" for the fourth call of
        // client 17, so a lost or repeated call can be named.
        std::string args = "WS" + std::to_string(i) + "," + std::to_string(j);
        if (c.ExecuteMethod("Vantorix.NAS_Batch", "StatusDatabase", args.c_str(), nullptr, 0, 0) != 0 ||
            std::string(c.m_reply) != "ok")
          ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::lock_guard<std::mutex> l(lock);
  // 200 * 50 = 10000 entries. With every expected text found exactly once below, this total also
  // rules out entries that no client sent.
  ASSERT_EQ(recorded.size(), static_cast<std::size_t>(kClients * kCalls));
  for (int i = 0; i < kClients; ++i)
    for (int j = 0; j < kCalls; ++j)
      ASSERT_EQ(recorded.count("WS" + std::to_string(i) + "," + std::to_string(j)), 1u) << i << "," << j;
}

}  // namespace
}  // namespace transporttest
