// ListenerCore: the threads and state of one listening endpoint. An acceptor thread takes
// connections and decides who gets a slot (see Admit below), each connection is served on its
// own thread, and partner events reach the owner's callback on one event thread, one after
// another. The acceptor also keeps the deadlines: a partner that has not finished what it sends
// in time is cut off, however slowly it dribbles.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "transport/file_area.h"
#include "transport/net_endpoint.h"
#include "transport/refusal_log.h"
#include "transport/remote.h"

namespace transport {

constexpr unsigned kDefaultMaxConnections = 256;
constexpr int kDefaultServerTimeoutMs = 120000;
constexpr int kDefaultHandshakeDeadlineMs = 20000;
constexpr int kDefaultRequestDeadlineMs = 60000;
constexpr unsigned kDefaultStrangersPerAddress = 16;

class ListenerCore : public std::enable_shared_from_this<ListenerCore> {
 public:
  ListenerCore(CRemote* owner, net::Kind kind) : m_owner(owner), m_kind(kind) {}
  ~ListenerCore();

  // Opens the socket; nothing is accepted before Run. siteKey and linkPassword are taken now.
  bool Open(const std::string& name, const std::string& siteKey, std::optional<std::uint32_t> linkPassword,
            net::Failure* why);
  // Starts the acceptor; false (status 1 in *why, the socket closed) when no thread can be had.
  bool Run(net::Failure* why);
  // Stops every thread; safe from the event callback (that thread is then let go).
  void Stop();
  // The owner is going away: events after this are answered without it. When that happens inside
  // the callback, the status the owner holds now is the event's answer.
  void Detach(const CRemote& owner);

  void SetCallback(EventCallback cb);
  // Delivers event 1 to the callback with the owner's current (failure) status.
  void PostFailureEvent();

  // Settings; each may change while connections are served.
  void SetLocks(const std::vector<std::string>& locks);
  void SetFlags(std::uint32_t flags);
  void SetOwnPassword(std::uint32_t value);
  void SetRoot(const std::string& hostDir);
  void SetMaxConnections(unsigned n) { m_maxConnections = n ? n : kDefaultMaxConnections; }
  void SetTimeout(int ms) { m_timeoutMs = ms > 0 ? ms : kDefaultServerTimeoutMs; }
  void SetHandshakeDeadline(int ms) { m_handshakeDeadlineMs = ms > 0 ? ms : kDefaultHandshakeDeadlineMs; }
  void SetRequestDeadline(int ms) { m_requestDeadlineMs = ms > 0 ? ms : kDefaultRequestDeadlineMs; }
  void SetStrangersPerAddress(unsigned n) { m_strangersPerAddress = n ? n : kDefaultStrangersPerAddress; }
  void SetLongestRefusalDelay(int ms) { m_refusals.SetLongestDelay(std::chrono::milliseconds(ms)); }
  void SetRefusalHandler(RefusalHandler h);
  void SetMethodHandler(MethodHandler h);
  void SetNameHandler(NameHandler h);
  void SetReceiptHandler(ReceiptHandler h);
  void SetBusyAnswers(unsigned n) { m_busyAnswers = n; }

  const std::string& address() const { return m_socket.address; }

  // For the request server of a connection.
  bool PasswordAccepted(std::uint32_t password);
  AreaConfig Area();
  MethodHandler Methods();
  NameHandler Names();
  // Tells the receipt handler, if any, of a file put in place.
  void ReportReceived(const ReceivedFile& file);
  int timeoutMs() const { return m_timeoutMs; }
  bool stopping() const { return m_stopping; }
  // The connection id's partner must have sent its whole frame within the request deadline.
  void ArmRequestDeadline(std::uint64_t id);
  // Both return false when the acceptor has already cut the connection off: a request read from
  // it after that (the socket still holds what came before the cut) must not be served, as its
  // answer cannot reach the partner, which then takes it for not done.
  bool Disarm(std::uint64_t id);
  // The connection sent a request with an accepted password: it is no longer a stranger.
  bool Admitted(std::uint64_t id);
  // Counts a refusal of the partner at host and tells the owner.
  void Refused(const std::string& host, const std::string& what);
  // Runs an event through the callback on the event thread and waits for its answer; false when
  // the listener stopped first.
  bool DeliverEvent(std::uint32_t event, const std::string& text, std::uint8_t* status, std::int32_t* result);

 private:
  struct EventJob {
    std::uint32_t event = 0;
    std::string text;
    bool keepStatus = false;  // a failure event: the owner's status is the news
    bool done = false;
    std::uint8_t status = 0;
    std::int32_t result = 0;
  };
  using Clock = std::chrono::steady_clock;
  struct Connection {
    std::thread thread;
    int fd = -1;  // -1 once the connection closed its socket
    bool finished = false;
    bool stranger = true;   // no request with an accepted password yet
    enum class Cut { No, Deadline, ForRoom } cut = Cut::No;  // shut down by the acceptor, and why
    bool counted = true;    // in m_served (and, while a stranger, in the stranger counts)
    std::string host;       // partner address without its port; empty on the LAN transports
    Clock::time_point since;
    Clock::time_point deadline = Clock::time_point::max();
  };
  // A connection whose address already has its share of strangers: no thread, no banner yet.
  struct Waiting {
    net::UniqueFd fd;
    std::string host;
    Clock::time_point since;
  };

  void AcceptLoop();
  // The acceptor's decisions, with m_lock held.
  void Admit(net::UniqueFd fd, std::string host);
  bool Launch(net::UniqueFd& fd, const std::string& host);
  void AdmitWaiting();
  void CutOffLate(Clock::time_point now);
  bool MakeRoomForStranger();
  void LeaveStrangers(Connection& c);
  unsigned StrangersOf(const std::string& host) const;
  void Wake();
  void ServeConnection(std::uint64_t id, net::UniqueFd fd, std::string host);
  void Finished(std::uint64_t id);
  bool MissedDeadline(std::uint64_t id);
  void ArmHandshakeDeadline(std::uint64_t id);
  void RunEvent(EventJob& job);
  void EventLoop();
  bool EnsureEventThread();
  void ReapFinished();
  bool Enqueue(const std::shared_ptr<EventJob>& job);

  std::mutex m_lock;
  CRemote* m_owner;
  std::uint8_t m_detachedStatus = 0;
  EventCallback m_callback = nullptr;
  net::Kind m_kind;
  net::ListenSocket m_socket;
  std::string m_siteKey;
  std::optional<std::uint32_t> m_linkPassword;
  std::optional<std::uint32_t> m_ownPassword;
  AreaConfig m_area;
  MethodHandler m_methods;
  NameHandler m_names;
  ReceiptHandler m_receipts;
  std::atomic<unsigned> m_maxConnections{kDefaultMaxConnections};
  std::atomic<int> m_timeoutMs{kDefaultServerTimeoutMs};
  std::atomic<int> m_handshakeDeadlineMs{kDefaultHandshakeDeadlineMs};
  std::atomic<int> m_requestDeadlineMs{kDefaultRequestDeadlineMs};
  std::atomic<unsigned> m_strangersPerAddress{kDefaultStrangersPerAddress};
  std::atomic<unsigned> m_busyAnswers{0};
  std::atomic<bool> m_stopping{false};
  net::UniqueFd m_wake;  // eventfd that ends the acceptor's wait
  std::thread m_acceptor;
  std::map<std::uint64_t, Connection> m_connections;
  std::uint64_t m_nextId = 0;
  unsigned m_served = 0;     // connections not finished and not cut off
  unsigned m_strangers = 0;  // of those, the ones not admitted yet
  std::map<std::string, unsigned> m_strangersByHost;
  std::deque<Waiting> m_waiting;
  RefusalLog m_refusals;
  RefusalHandler m_refusalHandler;
  bool m_refusalHandlerSet = false;

  std::condition_variable m_eventCv;
  std::deque<std::shared_ptr<EventJob>> m_events;
  std::thread m_eventThread;
};

}  // namespace transport
