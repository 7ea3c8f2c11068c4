// CRemote: one endpoint of the transport library, listening or connected to one partner.
//
// Every result is 16-bit and equals the m_status the operation leaves (see remote_status.h);
// m_reply holds the failure text or the result. Connections are TLS 1.3 keyed by the site key
// (SetSiteKey); every request carries the SetPassword value, which the partner's listener
// checks against its global passwords, its own password and the fixed link password.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transport/file_status.h"
#include "transport/refusal_log.h"
#include "transport/remote_status.h"

class CRemote;

// The listener's event callback: the event number and, for events 128, 130 and 133, the text
// sent with the event, for every other event the listener endpoint. It runs on the listener's
// event thread, one event at a time; the status it leaves in the endpoint's m_status (0 unless
// it writes one, such as 5) and its return value go back to the partner that raised the event.
using EventCallback = int (*)(std::uint32_t event, void* pointer);

// Progress of GetFile and PutFile: the caller's value, bytes done, bytes in all. A non-zero
// return stops the transfer (status 17). Called only when the operation's flag is non-zero.
using ProgressCallback = int (*)(std::uintptr_t value, std::uint64_t done, std::uint64_t total);

namespace transport {

namespace detail {
struct EndpointState;
}

// A method call that reached a listener, for its method handler.
struct MethodCall {
  std::string object, method, arguments;
  std::string partner;  // peer address, for records
};
struct MethodAnswer {
  std::uint8_t status = 0;  // 0, or 2 busy, 9, 4 refused, ...
  std::string reply;        // result text (cut to 399 bytes)
};
using MethodHandler = std::function<MethodAnswer(const MethodCall&)>;

// A GetName request that reached a listener, for its name handler.
struct NameRequest {
  std::string stationName, nodeName, installName, meterDir;
  std::uint32_t classWord = 0;
  std::string partner;
};
struct NameAnswer {
  std::uint8_t status = 0;
  std::string reply;                    // failure text
  std::string name, secondText, password;  // the record's three fields
};
using NameHandler = std::function<NameAnswer(const NameRequest&)>;

// A file a partner put on a listener, after its SHA-256 matched the sender's, for the receipt
// handler.
struct ReceivedFile {
  std::string path;  // DOS path at the listener
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hexadecimal
  std::string partner;
};
using ReceiptHandler = std::function<void(const ReceivedFile&)>;

// Option numbers of SetOption and SetGlobalOption.
enum : int {
  OptionPathForm = 2,        // value 4: partner paths use the "::SERVER::path" form
  OptionMaxConnections = 5,  // listener: concurrent connections served (0: 256)
  OptionDialConnection = 7,  // data: dial-up connection the endpoint's traffic uses
  OptionServeRoot = 8,       // listener data: host directory served as the file root (null: station)
  OptionTimeout = 20,        // milliseconds an endpoint waits for its partner (0: default)
  // Listener admission (0: the default each time):
  OptionHandshakeDeadline = 21,    // ms from connect to a partner's first accepted request (20 s)
  OptionRequestDeadline = 22,      // ms a begun request frame may take to arrive whole (60 s)
  OptionStrangersPerAddress = 23,  // partners of one address served before their first request (16)
  OptionRefusalDelay = 24,         // ms, the longest wait of a partner that keeps failing (10 s)
  GlobalNetBiosAdapter = 6,
  GlobalDialUser = 11,
  GlobalDialPassword = 12,
};

// Flags of SetFlags.
enum : std::uint32_t { FlagDisableNetwork = 1, FlagConfirmRemoteChanges = 2 };

// Layout of the GetName record in m_reply.
constexpr std::size_t kNameRecordSecondText = 106;
constexpr std::size_t kNameRecordPassword = 371;
// The longest station name a GetName may ask for: what the record's first field holds with its
// NUL. Both ends refuse a longer one (7) rather than cut it.
constexpr std::size_t kMaxStationName = kNameRecordSecondText - 1;
std::string StationNameTooLong();

}  // namespace transport

class CRemote {
 public:
  // Endpoints come from the class's own allocation and go back through its own deallocation.
  static void* operator new(std::size_t size);
  static void operator delete(void* p) noexcept;

  // A client endpoint for a transport module name ("XPTCP.DLL", "XPNBIOS.DLL", ...). An unknown
  // name leaves status 14; every later operation then fails the same way.
  explicit CRemote(const char* transport);
  // A listener (mode 6) under name. Status 7: invalid name; 8: name held by a live endpoint;
  // 12: no site key; 14: unknown transport or mode. value, flag and extra are reserved (0, 1, 0).
  CRemote(const char* transport, int mode, const char* name, EventCallback callback, std::uintptr_t value, int flag,
          int extra);
  ~CRemote();
  CRemote(const CRemote&) = delete;
  CRemote& operator=(const CRemote&) = delete;

  // Turns this endpoint into a listener under name (after SetOption 8 and 5 when wanted). A
  // failure also reaches callback as event 1 on the event thread, with the status in m_status.
  std::uint16_t Listen(const char* name, EventCallback callback, std::uintptr_t value);
  // Connects to a partner name or address; on 0 m_partnerName is the partner as given.
  // 1 unreachable, 2 busy, 7 invalid address, 12 TLS refused or no site key, 13 timed out.
  std::uint16_t Connect(const char* partner, ProgressCallback progress = nullptr, std::uintptr_t value = 0, int flag = 0);

  // Options (numbers above). The result is 0 or 14 for an unknown option; m_status is untouched.
  std::uint16_t SetOption(int option, long value);
  std::uint16_t SetOption(int option, const void* data, std::size_t length);
  static std::uint16_t SetGlobalOption(int option, long value);
  static std::uint16_t SetGlobalOption(int option, const void* data, std::size_t length);

  // The passwords every listener of the process accepts (current and previous).
  static void SetGlobalPassword(std::uint32_t current, std::uint32_t previous);
  // Client: the password sent with every later request. Listener: one more accepted password.
  void SetPassword(std::uint32_t value);
  // Listener: directories whose files are refused to partners; flags FlagDisableNetwork etc.
  void SetLocks(const std::vector<std::string>& locks);
  void SetFlags(std::uint32_t flags);

  // File operations on the partner. Partner paths may carry a leading "\\SERVER\\" or
  // "::SERVER::"; local paths are the station's DOS paths.
  std::uint16_t GetFile(const char* remote, const char* local, ProgressCallback progress, std::uintptr_t value, int flag);
  // Not supported yet (status 14): they need the archive and versioned-install engines.
  std::uint16_t GetArchive(const char* remote, const char* local, ProgressCallback progress, std::uintptr_t value, int flag);
  std::uint16_t VerGetFile(const char* remote, const char* local, ProgressCallback progress, std::uintptr_t value, int flag);
  // The status (attributes, times) the partner gives the file of the next PutFile to remote.
  std::uint16_t SetFileStatus(const char* remote, const CFileStatus& status, ProgressCallback progress,
                              std::uintptr_t value, int flag);
  std::uint16_t PutFile(const char* local, const char* remote, ProgressCallback progress, std::uintptr_t value, int flag);
  // On 0 the first 280 bytes of m_reply are a CFileStatus.
  std::uint16_t GetFileStatus(const char* remote, ProgressCallback progress, std::uintptr_t value, int flag);
  std::uint16_t DeleteFile(const char* remote, std::uint32_t flags, ProgressCallback progress, std::uintptr_t value, int flag);
  // On 0 m_reply holds the method's result text.
  std::uint16_t ExecuteMethod(const char* object, const char* method, const char* arguments, ProgressCallback progress,
                              std::uintptr_t value, int flag);
  // On 0 m_reply holds the name record: name at 0, second text at 106, password text at 371.
  std::uint16_t GetName(const char* name, const char* endpoint, const char* installName, const char* meterDir,
                        std::uint32_t classWord, ProgressCallback progress, std::uintptr_t value, int flag);
  // Raises an event at the partner listener; m_status is the status its callback left.
  std::uint16_t RaiseEvent(std::uint32_t event, const char* text = nullptr);

  // Listener: the address partners reach it under. Non-zero when written (cut to size).
  int GetAddress(char* buffer, std::size_t size);

  // Listener: what partners' methods and GetName requests get (called on connection threads,
  // concurrently); without a handler they are refused with 4.
  void SetMethodHandler(transport::MethodHandler handler);
  void SetNameHandler(transport::NameHandler handler);
  // Listener: told of every file a partner put here once it is in place (connection threads).
  void SetReceiptHandler(transport::ReceiptHandler handler);
  // Listener: the next n connection attempts are answered busy (2).
  void SetBusyAnswers(unsigned n);
  // Listener: told of every refused handshake, password, malformed request and missed deadline
  // (on connection threads, concurrently). Without one they go to the station's event log; a
  // null handler drops them.
  void SetRefusalHandler(transport::RefusalHandler handler);

  // The site's pre-shared key and the fixed link password: settings of the caller, taken by
  // each endpoint when it connects or listens. Without a site key nothing connects (12).
  static void SetSiteKey(const std::string& key);
  static void SetLinkPassword(std::uint32_t value);

  // Set to 1 when a partner raises event 1 at this listener; the owner clears it.
  // m_signal and m_status are single bytes that the listener's event thread writes (and its
  // callback may write) while the owner reads them: atomic, so every access is ordered. They read
  // and assign like the plain bytes they stand for.
  std::atomic<unsigned char> m_signal{0};
  std::atomic<unsigned char> m_status{0};
  char m_reply[400] = {};
  char m_localAddress[260] = {};
  char m_partnerName[260] = {};

 private:
  friend struct transport::detail::EndpointState;
  std::uint16_t Finish(std::uint8_t status, const std::string& text);
  std::uint16_t StartListening(const char* name, EventCallback callback, bool announceFailure);
  std::unique_ptr<transport::detail::EndpointState> m_state;
};
