// The listener's acceptor, connection threads and event thread.
#include "transport/listener_core.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "transport/frame.h"
#include "transport/library_settings.h"
#include "transport/request_server.h"
#include "transport/thread_start.h"
#include "transport/tls_channel.h"

namespace transport {

namespace {

constexpr int kBacklog = 512;
// Strangers may hold at most this part of the slots; the rest stays for admitted partners.
constexpr unsigned kReservedShare = 4;  // a quarter

unsigned StrangerLimit(unsigned maxConnections) {
  return std::max(1u, maxConnections - maxConnections / kReservedShare);
}

void AnswerBusy(int fd) {
  // Told "busy" in the clear banner and closed; the partner retries.
  std::uint8_t banner[wire::kBannerSize];
  wire::EncodeBanner(wire::BannerBusy, banner);
  (void)!::send(fd, banner, sizeof banner, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void JoinOrLet(std::thread& t) {
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id()) t.detach();
  else t.join();
}

bool TextEvent(std::uint32_t event) { return event == 128 || event == 130 || event == 133; }

}  // namespace

ListenerCore::~ListenerCore() { Stop(); }

bool ListenerCore::Open(const std::string& name, const std::string& siteKey,
                        std::optional<std::uint32_t> linkPassword, net::Failure* why) {
  if (!net::Listen(m_kind, name, kBacklog, &m_socket, why)) return false;
  m_siteKey = siteKey;
  m_linkPassword = linkPassword;
  m_wake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  return true;
}

bool ListenerCore::Run(net::Failure* why) {
  if (StartThread("transport acceptor", &m_acceptor, [this] { AcceptLoop(); })) return true;
  net::CloseListener(&m_socket);
  *why = {StatusUnreachable, "Transport error:Listen failed: no thread can be started"};
  return false;
}

void ListenerCore::Wake() {
  if (!m_wake) return;
  std::uint64_t one = 1;
  (void)!::write(m_wake.get(), &one, sizeof one);
}

void ListenerCore::Stop() {
  if (m_stopping.exchange(true)) {
    // A second Stop (the destructor after the owner's) has nothing left but the event thread.
    JoinOrLet(m_eventThread);
    return;
  }
  Wake();
  JoinOrLet(m_acceptor);
  net::CloseListener(&m_socket);
  std::map<std::uint64_t, Connection> connections;
  {
    std::lock_guard<std::mutex> l(m_lock);
    m_waiting.clear();
    for (auto& [id, c] : m_connections)
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
  }
  m_eventCv.notify_all();
  {
    std::lock_guard<std::mutex> l(m_lock);
    connections.swap(m_connections);
  }
  for (auto& [id, c] : connections) JoinOrLet(c.thread);
  m_eventCv.notify_all();
  JoinOrLet(m_eventThread);
}

void ListenerCore::Detach(const CRemote& owner) {
  std::lock_guard<std::mutex> l(m_lock);
  m_owner = nullptr;
  // Only the event thread may read the status its callback writes; elsewhere the event is
  // answered after the owner is gone, with 0.
  if (m_eventThread.get_id() == std::this_thread::get_id()) m_detachedStatus = owner.m_status;
}

void ListenerCore::SetCallback(EventCallback cb) {
  std::lock_guard<std::mutex> l(m_lock);
  m_callback = cb;
}

void ListenerCore::SetLocks(const std::vector<std::string>& locks) {
  std::lock_guard<std::mutex> l(m_lock);
  m_area.locks = locks;
}

void ListenerCore::SetFlags(std::uint32_t flags) {
  std::lock_guard<std::mutex> l(m_lock);
  m_area.flags = flags;
}

void ListenerCore::SetOwnPassword(std::uint32_t value) {
  std::lock_guard<std::mutex> l(m_lock);
  m_ownPassword = value;
}

void ListenerCore::SetRoot(const std::string& hostDir) {
  std::lock_guard<std::mutex> l(m_lock);
  m_area.root = hostDir;
}

void ListenerCore::SetMethodHandler(MethodHandler h) {
  std::lock_guard<std::mutex> l(m_lock);
  m_methods = std::move(h);
}

void ListenerCore::SetNameHandler(NameHandler h) {
  std::lock_guard<std::mutex> l(m_lock);
  m_names = std::move(h);
}

void ListenerCore::SetRefusalHandler(RefusalHandler h) {
  std::lock_guard<std::mutex> l(m_lock);
  m_refusalHandler = std::move(h);
  m_refusalHandlerSet = true;
}

void ListenerCore::SetReceiptHandler(ReceiptHandler h) {
  std::lock_guard<std::mutex> l(m_lock);
  m_receipts = std::move(h);
}

bool ListenerCore::PasswordAccepted(std::uint32_t password) {
  if (password == 0) return false;
  {
    std::lock_guard<std::mutex> l(m_lock);
    if (m_ownPassword == password || m_linkPassword == password) return true;
  }
  return detail::IsGlobalPassword(password);
}

AreaConfig ListenerCore::Area() {
  std::lock_guard<std::mutex> l(m_lock);
  return m_area;
}

MethodHandler ListenerCore::Methods() {
  std::lock_guard<std::mutex> l(m_lock);
  return m_methods;
}

NameHandler ListenerCore::Names() {
  std::lock_guard<std::mutex> l(m_lock);
  return m_names;
}

void ListenerCore::Refused(const std::string& host, const std::string& what) {
  Refusal r = m_refusals.Note(host.empty() ? "lan" : host, what);
  RefusalHandler handler;
  {
    std::lock_guard<std::mutex> l(m_lock);
    // Without a handler of the owner the station's event log hears of it.
    if (!m_refusalHandlerSet) {
      m_refusalHandler = EventLogRefusals(m_socket.address);
      m_refusalHandlerSet = true;
    }
    handler = m_refusalHandler;
  }
  if (handler) handler(r);
}

void ListenerCore::ReportReceived(const ReceivedFile& file) {
  ReceiptHandler handler;
  {
    std::lock_guard<std::mutex> l(m_lock);
    handler = m_receipts;
  }
  if (handler) handler(file);
}

void ListenerCore::ReapFinished() {
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> l(m_lock);
    for (auto it = m_connections.begin(); it != m_connections.end();) {
      if (it->second.finished) {
        done.push_back(std::move(it->second.thread));
        it = m_connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& t : done) t.join();
}

unsigned ListenerCore::StrangersOf(const std::string& host) const {
  auto it = m_strangersByHost.find(host);
  return it == m_strangersByHost.end() ? 0 : it->second;
}

void ListenerCore::LeaveStrangers(Connection& c) {
  if (!c.stranger) return;
  c.stranger = false;
  --m_strangers;
  if (!c.host.empty()) {
    auto it = m_strangersByHost.find(c.host);
    if (it != m_strangersByHost.end() && --it->second == 0) m_strangersByHost.erase(it);
  }
}

void ListenerCore::CutOffLate(Clock::time_point now) {
  for (auto& [id, c] : m_connections) {
    if (c.fd < 0 || c.cut != Connection::Cut::No || c.deadline > now) continue;
    // The partner's blocked read or write ends at once; its thread then ends the connection.
    ::shutdown(c.fd, SHUT_RDWR);
    c.cut = Connection::Cut::Deadline;
  }
  while (!m_waiting.empty() && now - m_waiting.front().since >= std::chrono::milliseconds(m_handshakeDeadlineMs)) {
    AnswerBusy(m_waiting.front().fd.get());
    m_waiting.pop_front();
  }
}

bool ListenerCore::MakeRoomForStranger() {
  // The stranger that has been one the longest goes: a partner with the site key and a password
  // is past this point within moments, while one that dribbles holds on until its deadline.
  Connection* oldest = nullptr;
  for (auto& [id, c] : m_connections) {
    if (c.stranger && c.counted && c.cut == Connection::Cut::No && c.fd >= 0 && (!oldest || c.since < oldest->since))
      oldest = &c;
  }
  if (!oldest) return false;
  ::shutdown(oldest->fd, SHUT_RDWR);
  oldest->cut = Connection::Cut::ForRoom;
  LeaveStrangers(*oldest);
  oldest->counted = false;
  --m_served;
  m_eventCv.notify_all();  // it may be waiting out its delay
  return true;
}

bool ListenerCore::Launch(net::UniqueFd& fd, const std::string& host) {
  std::uint64_t id = m_nextId++;
  Connection& c = m_connections[id];
  c.fd = fd.get();
  c.host = host;
  c.since = Clock::now();
  int raw = fd.get();
  if (!StartThread("transport connection", &c.thread,
                   [this, id, raw, host] { ServeConnection(id, net::UniqueFd(raw), host); })) {
    m_connections.erase(id);
    return false;
  }
  fd.Release();  // the thread owns it now
  ++m_served;
  ++m_strangers;
  if (!host.empty()) ++m_strangersByHost[host];
  return true;
}

void ListenerCore::Admit(net::UniqueFd fd, std::string host) {
  bool answerBusy = false;
  // The acceptor is the only thread that spends busy answers.
  if (m_busyAnswers.load() > 0) {
    m_busyAnswers.fetch_sub(1);
    answerBusy = true;
  }
  if (!answerBusy && !host.empty() && StrangersOf(host) >= m_strangersPerAddress) {
    // One address has its share of strangers: the next wait, without a thread, for one of them
    // to be admitted or to end; a burst of honest partners from one address is served in turn.
    if (m_waiting.size() < 2 * static_cast<std::size_t>(m_maxConnections)) {
      m_waiting.push_back({std::move(fd), std::move(host), Clock::now()});
      return;
    }
    answerBusy = true;
  }
  if (!answerBusy && (m_served >= m_maxConnections || m_strangers >= StrangerLimit(m_maxConnections)))
    answerBusy = !MakeRoomForStranger();
  // A thread that cannot be had is a busy answer, never the end of the process.
  if (!answerBusy && !Launch(fd, host)) answerBusy = true;
  if (answerBusy) AnswerBusy(fd.get());
}

void ListenerCore::AdmitWaiting() {
  for (auto it = m_waiting.begin(); it != m_waiting.end();) {
    if (!it->host.empty() && StrangersOf(it->host) >= m_strangersPerAddress) {
      ++it;
      continue;
    }
    if (m_served >= m_maxConnections || m_strangers >= StrangerLimit(m_maxConnections)) return;
    if (!Launch(it->fd, it->host)) AnswerBusy(it->fd.get());
    it = m_waiting.erase(it);
  }
}

void ListenerCore::AcceptLoop() {
  while (!m_stopping) {
    // Deadlines are kept to within a quarter of the shortest one (at most a second late).
    int pollMs = std::clamp(std::min<int>(m_handshakeDeadlineMs, m_requestDeadlineMs) / 4, 10, 1000);
    pollfd p[2] = {{m_socket.fd.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
    int n = ::poll(p, 2, pollMs);
    if (n > 0 && (p[1].revents & POLLIN)) {
      std::uint64_t count;
      (void)!::read(m_wake.get(), &count, sizeof count);
    }
    ReapFinished();
    if (m_stopping) break;
    {
      std::lock_guard<std::mutex> l(m_lock);
      CutOffLate(Clock::now());
      AdmitWaiting();
    }
    if (n <= 0 || !(p[0].revents & POLLIN)) continue;
    net::UniqueFd fd(::accept4(m_socket.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) {
      // Out of descriptors: the partner stays in the backlog until some are free again.
      if (errno == EMFILE || errno == ENFILE) ::poll(nullptr, 0, 50);
      continue;
    }
    net::SetTimeouts(fd.get(), m_timeoutMs);
    if (m_kind == net::Kind::Tcp) net::SetNoDelay(fd.get());
    std::string host = m_kind == net::Kind::Tcp ? net::PeerHost(fd.get()) : std::string();
    std::lock_guard<std::mutex> l(m_lock);
    Admit(std::move(fd), std::move(host));
  }
}

void ListenerCore::ArmHandshakeDeadline(std::uint64_t id) {
  std::lock_guard<std::mutex> l(m_lock);
  auto it = m_connections.find(id);
  if (it != m_connections.end()) it->second.deadline = Clock::now() + std::chrono::milliseconds(m_handshakeDeadlineMs);
}

void ListenerCore::ArmRequestDeadline(std::uint64_t id) {
  std::lock_guard<std::mutex> l(m_lock);
  auto it = m_connections.find(id);
  if (it != m_connections.end() && !it->second.stranger)
    it->second.deadline = Clock::now() + std::chrono::milliseconds(m_requestDeadlineMs);
}

bool ListenerCore::Disarm(std::uint64_t id) {
  std::lock_guard<std::mutex> l(m_lock);
  auto it = m_connections.find(id);
  if (it == m_connections.end() || it->second.cut != Connection::Cut::No) return false;
  if (!it->second.stranger) it->second.deadline = Clock::time_point::max();
  return true;
}

bool ListenerCore::Admitted(std::uint64_t id) {
  {
    std::lock_guard<std::mutex> l(m_lock);
    auto it = m_connections.find(id);
    // Decided under the lock the acceptor cuts with: once admitted, it is no stranger to cut.
    if (it == m_connections.end() || it->second.cut != Connection::Cut::No) return false;
    if (!it->second.stranger) return true;
    LeaveStrangers(it->second);
    it->second.deadline = Clock::time_point::max();
  }
  Wake();  // a waiting partner of the same address may have its turn
  return true;
}

bool ListenerCore::MissedDeadline(std::uint64_t id) {
  std::lock_guard<std::mutex> l(m_lock);
  auto it = m_connections.find(id);
  return it != m_connections.end() && it->second.cut == Connection::Cut::Deadline;
}

void ListenerCore::Finished(std::uint64_t id) {
  {
    std::lock_guard<std::mutex> l(m_lock);
    auto it = m_connections.find(id);
    if (it == m_connections.end()) return;
    Connection& c = it->second;
    if (c.counted) {
      LeaveStrangers(c);
      c.counted = false;
      --m_served;
    }
    c.fd = -1;
    c.finished = true;
  }
  Wake();
}

void ListenerCore::ServeConnection(std::uint64_t id, net::UniqueFd fd, std::string host) {
  // A partner that keeps failing waits before anything is spent on it.
  std::chrono::milliseconds delay = m_refusals.DelayFor(host.empty() ? "lan" : host);
  if (delay.count() > 0) {
    std::unique_lock<std::mutex> l(m_lock);
    m_eventCv.wait_for(l, delay, [&] {
      auto it = m_connections.find(id);
      return m_stopping.load() || it == m_connections.end() || it->second.cut != Connection::Cut::No;
    });
  }
  ArmHandshakeDeadline(id);
  std::string peer = net::PeerText(fd.get());
  std::uint8_t banner[wire::kBannerSize];
  wire::EncodeBanner(wire::BannerReady, banner);
  if (net::WriteExact(fd.get(), banner, sizeof banner)) {
    net::Failure why;
    // A failed handshake leaves the socket with us, so it closes only once it is no longer
    // announced to the acceptor (which shuts down late or crowded-out partners by number).
    std::unique_ptr<TlsChannel> ch = TlsChannel::Open(&fd, TlsChannel::Role::Server, m_siteKey, &why);
    if (ch) {
      ServeRequests(*this, *ch, peer, host, id);
      ch->Close();
      if (MissedDeadline(id)) Refused(host, "deadline");
    } else if (MissedDeadline(id) || why.status == StatusTimedOut) {
      Refused(host, "deadline");
    } else if (why.status == StatusSecurityFailure) {
      Refused(host, "handshake");
    }
    std::lock_guard<std::mutex> l(m_lock);
    auto it = m_connections.find(id);
    if (it != m_connections.end()) it->second.fd = -1;
    // The fd is no longer announced before it closes, so Stop never shuts down a reused number.
    ch.reset();
    fd.Reset();
  }
  Finished(id);
}

bool ListenerCore::EnsureEventThread() {
  // Called with m_lock held. The thread keeps the core alive, so a callback may destroy the
  // endpoint that owns it.
  if (m_eventThread.joinable() || m_stopping) return true;
  return StartThread("transport events", &m_eventThread, [self = shared_from_this()] { self->EventLoop(); });
}

bool ListenerCore::Enqueue(const std::shared_ptr<EventJob>& job) {
  std::lock_guard<std::mutex> l(m_lock);
  if (!EnsureEventThread()) return false;
  m_events.push_back(job);
  m_eventCv.notify_all();
  return true;
}

void ListenerCore::PostFailureEvent() {
  auto job = std::make_shared<EventJob>();
  job->event = 1;
  job->keepStatus = true;
  (void)Enqueue(job);  // without an event thread the creator still has the status
}

bool ListenerCore::DeliverEvent(std::uint32_t event, const std::string& text, std::uint8_t* status,
                                std::int32_t* result) {
  auto job = std::make_shared<EventJob>();
  job->event = event;
  job->text = text;
  if (!Enqueue(job)) {
    // No thread for the callback now: the partner is told to try again.
    *status = StatusBusy;
    *result = 0;
    return true;
  }
  std::unique_lock<std::mutex> l(m_lock);
  m_eventCv.wait(l, [&] { return job->done || m_stopping; });
  if (!job->done) return false;
  *status = job->status;
  *result = job->result;
  return true;
}

void ListenerCore::RunEvent(EventJob& job) {
  CRemote* owner;
  EventCallback cb;
  {
    std::lock_guard<std::mutex> l(m_lock);
    owner = m_owner;
    cb = m_callback;
  }
  if (!owner || !cb) {
    job.status = StatusRefused;
    return;
  }
  if (!job.keepStatus) owner->m_status = StatusOk;
  if (job.event == 1 && !job.keepStatus) owner->m_signal = 1;
  void* pointer = TextEvent(job.event) ? static_cast<void*>(job.text.data()) : static_cast<void*>(owner);
  job.result = cb(job.event, pointer);
  // The callback may have destroyed the endpoint; its last status was kept by Detach.
  std::lock_guard<std::mutex> l(m_lock);
  job.status = m_owner == owner ? owner->m_status.load() : m_detachedStatus;
}

void ListenerCore::EventLoop() {
  for (;;) {
    std::shared_ptr<EventJob> job;
    {
      std::unique_lock<std::mutex> l(m_lock);
      m_eventCv.wait(l, [&] { return !m_events.empty() || m_stopping; });
      if (m_events.empty()) return;
      job = m_events.front();
      m_events.pop_front();
    }
    RunEvent(*job);
    {
      std::lock_guard<std::mutex> l(m_lock);
      job->done = true;
    }
    m_eventCv.notify_all();
  }
}

}  // namespace transport
