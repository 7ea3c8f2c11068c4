// The listener's acceptor, connection threads and event thread.
#include "transport/listener_core.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "transport/frame.h"
#include "transport/library_settings.h"
#include "transport/request_server.h"
#include "transport/tls_channel.h"

namespace transport {

namespace {

constexpr int kBacklog = 512;

void JoinOrLet(std::thread& t) {
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id()) t.detach();
  else t.join();
}

bool TextEvent(std::uint32_t event) { return event == 128 || event == 130 || event == 133; }

}  // namespace

ListenerCore::~ListenerCore() { Stop(); }

bool ListenerCore::Start(const std::string& name, const std::string& siteKey,
                         std::optional<std::uint32_t> linkPassword, net::Failure* why) {
  if (!net::Listen(m_kind, name, kBacklog, &m_socket, why)) return false;
  m_siteKey = siteKey;
  m_linkPassword = linkPassword;
  m_wake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  m_acceptor = std::thread([this] { AcceptLoop(); });
  return true;
}

void ListenerCore::Stop() {
  if (m_stopping.exchange(true)) {
    // A second Stop (the destructor after the owner's) has nothing left but the event thread.
    JoinOrLet(m_eventThread);
    return;
  }
  if (m_wake) {
    std::uint64_t one = 1;
    (void)!::write(m_wake.get(), &one, sizeof one);
  }
  JoinOrLet(m_acceptor);
  net::CloseListener(&m_socket);
  std::map<std::uint64_t, Connection> connections;
  {
    std::lock_guard<std::mutex> l(m_lock);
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

void ListenerCore::AcceptLoop() {
  while (!m_stopping) {
    pollfd p[2] = {{m_socket.fd.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
    int n = ::poll(p, 2, 1000);
    ReapFinished();
    if (m_stopping) break;
    if (n <= 0 || !(p[0].revents & POLLIN)) continue;
    net::UniqueFd fd(::accept4(m_socket.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) continue;
    net::SetTimeouts(fd.get(), m_timeoutMs);
    if (m_kind == net::Kind::Tcp) net::SetNoDelay(fd.get());
    std::lock_guard<std::mutex> l(m_lock);
    std::size_t active = m_connections.size();
    bool answerBusy = active >= m_maxConnections;
    // The acceptor is the only thread that spends busy answers.
    if (!answerBusy && m_busyAnswers.load() > 0) {
      m_busyAnswers.fetch_sub(1);
      answerBusy = true;
    }
    if (answerBusy) {
      // Extra connections are told "busy" in the clear banner and closed; the partner retries.
      std::uint8_t banner[wire::kBannerSize];
      wire::EncodeBanner(wire::BannerBusy, banner);
      (void)!::send(fd.get(), banner, sizeof banner, MSG_DONTWAIT | MSG_NOSIGNAL);
      continue;
    }
    std::uint64_t id = m_nextId++;
    Connection& c = m_connections[id];
    c.fd = fd.get();
    c.thread = std::thread([this, id, f = std::move(fd)]() mutable { ServeConnection(id, std::move(f)); });
  }
}

void ListenerCore::ServeConnection(std::uint64_t id, net::UniqueFd fd) {
  std::string peer = net::PeerText(fd.get());
  std::uint8_t banner[wire::kBannerSize];
  wire::EncodeBanner(wire::BannerReady, banner);
  if (net::WriteExact(fd.get(), banner, sizeof banner)) {
    net::Failure why;
    std::unique_ptr<TlsChannel> ch = TlsChannel::Open(std::move(fd), TlsChannel::Role::Server, m_siteKey, &why);
    if (ch) {
      ServeRequests(*this, *ch, peer);
      ch->Close();
    }
    std::lock_guard<std::mutex> l(m_lock);
    auto it = m_connections.find(id);
    if (it != m_connections.end()) it->second.fd = -1;
    // The fd is no longer announced before it closes, so Stop never shuts down a reused number.
    ch.reset();
  }
  std::lock_guard<std::mutex> l(m_lock);
  auto it = m_connections.find(id);
  if (it != m_connections.end()) {
    it->second.fd = -1;
    it->second.finished = true;
  }
}

void ListenerCore::EnsureEventThread() {
  // Called with m_lock held. The thread keeps the core alive, so a callback may destroy the
  // endpoint that owns it.
  if (m_eventThread.joinable() || m_stopping) return;
  m_eventThread = std::thread([self = shared_from_this()] { self->EventLoop(); });
}

void ListenerCore::Enqueue(const std::shared_ptr<EventJob>& job) {
  std::lock_guard<std::mutex> l(m_lock);
  EnsureEventThread();
  m_events.push_back(job);
  m_eventCv.notify_all();
}

void ListenerCore::PostFailureEvent() {
  auto job = std::make_shared<EventJob>();
  job->event = 1;
  job->keepStatus = true;
  Enqueue(job);
}

bool ListenerCore::DeliverEvent(std::uint32_t event, const std::string& text, std::uint8_t* status,
                                std::int32_t* result) {
  auto job = std::make_shared<EventJob>();
  job->event = event;
  job->text = text;
  Enqueue(job);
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
  job.status = m_owner == owner ? owner->m_status : m_detachedStatus;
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
