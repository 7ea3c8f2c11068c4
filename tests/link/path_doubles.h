// Test doubles of the path operations' seams: the workstation side and the error sink.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "agent/link/manager_method.h"
#include "agent/link/path_operations.h"
#include "agent/log/message_catalogue.h"
#include "platform/path.h"

namespace linktest {

// The workstation side: drive-letter paths and the transport form naming this station are local
// (as the drive mapping resolves them); the engines record what they were asked.
class FakeLocal : public agent::LocalPathOperations {
 public:
  // A path that splits into server and server path is local when the server equals localName,
  // ignoring case. It is then cut down in place, so for station WS17 "\\WS17\\C:\A.TXT" becomes
  // "C:\A.TXT". With another server the answer is false and the path stays as it was.
  bool ResolveLocal(std::string* path, const std::string& localName) override {
    agent::RemotePath parts;
    if (agent::SplitRemotePath(*path, &parts)) {
      if (!win::EqualNoCase(parts.server, localName)) return false;
      *path = parts.serverPath;
      return true;
    }
    // The size test comes first because it keeps the two index reads in bounds. "C:\" just passes
    // with three characters; "RELATIVE.TXT" and "\\MGR\SHARE\X" fail.
    return path->size() >= 3 && (*path)[1] == ':' && (*path)[2] == '\\';
  }
  // Flags and notification target are left out of the record, so tests see the route and the paths
  // but not what else was passed.
  bool Copy(agent::FileErrorSink&, const std::string& s, const std::string& d, std::uint32_t,
            const agent::NotifyTarget&) override {
    return Record("Copy " + s + ">" + d);
  }
  bool ExpandArchive(agent::FileErrorSink&, const std::string& a, const std::string& d, std::uint32_t,
                     const agent::NotifyTarget&) override {
    return Record("ExpandArchive " + a + ">" + d);
  }
  bool InstallVersion(agent::FileErrorSink&, const std::string& s, const std::string& d, std::uint32_t,
                      const agent::NotifyTarget&) override {
    return Record("InstallVersion " + s + ">" + d);
  }
  bool Delete(agent::FileErrorSink&, const std::string& p, std::uint32_t, const agent::LockedDirectoryList*,
              const agent::NotifyTarget&) override {
    return Record("Delete " + p);
  }
  bool Status(const std::string& p, CFileStatus* status) override {
    // A fixed size, not read from disk, so a local answer can be told from the manager's.
    status->m_size = 7;
    return Record("Status " + p);
  }
  bool MakeDirectory(agent::FileErrorSink&, const std::string& p, const agent::NotifyTarget&) override {
    return Record("MakeDirectory " + p);
  }
  bool SetAttributes(agent::FileErrorSink&, const std::string& p, std::uint32_t, std::uint32_t,
                     const agent::NotifyTarget&) override {
    return Record("SetAttributes " + p);
  }
  bool Compress(agent::FileErrorSink&, const std::string& s, const std::string& d, std::uint32_t) override {
    return Record("Compress " + s + ">" + d);
  }
  bool Expand(agent::FileErrorSink&, const std::string& s, const std::string& d, std::uint32_t) override {
    return Record("Expand " + s + ">" + d);
  }
  bool IsInUse(const std::string& p) override { return Record("IsInUse " + p); }
  // Works apart from Record: a notice goes to notified even when it is refused, and answer has no
  // influence on it.
  std::int32_t Notify(const agent::NotifyTarget&, std::int32_t code, const std::string& text) override {
    notified.push_back(std::to_string(code) + " " + text);
    return code == refuseCode ? 1 : 0;
  }

  // The call is noted before the answer is given, so engine calls that fail are listed too, in
  // their order.
  bool Record(const std::string& call) {
    calls.push_back(call);
    return answer;
  }
  std::vector<std::string> calls, notified;
  bool answer = true;
  std::int32_t refuseCode = 0;  // Notify answers 1 (refused) for this code
};

// Keeps the last error only. SetWinFileError alone writes winError, so an older value survives the
// other two setters; tests assign a fresh object between rows.
class RecordedErrors : public agent::FileErrorSink {
 public:
  void SetError(std::int32_t c, unsigned detailMessage) override {
    code = c;
    detail = detailMessage;
    text = agent::LoadMessage(detailMessage);
  }
  void SetErrorText(std::int32_t c, const std::string& t) override {
    code = c;
    detail = 0;
    text = t;
  }
  void SetWinFileError(std::int32_t c, const std::string& t, std::uint32_t error) override {
    code = c;
    detail = 0;
    text = t;
    winError = error;
  }
  std::int32_t code = 0;
  unsigned detail = 0;
  std::uint32_t winError = 0;
  std::string text;
};

// Takes the place of WaitRetry's waiting while it lives and records the seconds asked for.
class RecordedWaits {
 public:
  // The waiter captures this, which is why the class cannot be copied.
  RecordedWaits() {
    agent::SetRetryWaiter([this](unsigned seconds) {
      std::lock_guard<std::mutex> l(m_lock);
      m_waits.push_back(seconds);
    });
  }
  // Takes the waiter away before the lock and the list it uses are destroyed.
  ~RecordedWaits() { agent::SetRetryWaiter({}); }
  RecordedWaits(const RecordedWaits&) = delete;
  RecordedWaits& operator=(const RecordedWaits&) = delete;
  std::vector<unsigned> Waits() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_waits;
  }

 private:
  std::mutex m_lock;
  std::vector<unsigned> m_waits;
};

}  // namespace linktest
