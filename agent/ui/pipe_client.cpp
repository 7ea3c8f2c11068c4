// ClientRequest: one exchange with the meter's pipe server, traced under [PipeClient].
#include <algorithm>

#include "agent/link/administrator_logon.h"
#include "agent/log/trace_log.h"
#include "agent/ui/meter_link.h"
#include "platform/pipe.h"
#include "platform/sysinfo.h"

namespace agent {

namespace {

// Pauses the administrator impersonation on NT so the pipe is opened in the agent's own account.
class OwnAccount {
 public:
  OwnAccount() : m_nt(OnWindowsNt()) {
    if (m_nt) TheAdministratorLogon().PauseImpersonation();
  }
  ~OwnAccount() { End(); }
  // Clearing the flag makes a second call do nothing, so an explicit End followed by the
  // destructor resumes the impersonation once.
  void End() {
    if (m_nt) TheAdministratorLogon().ResumeImpersonation();
    m_nt = false;
  }
  OwnAccount(const OwnAccount&) = delete;
  OwnAccount& operator=(const OwnAccount&) = delete;

 private:
  bool m_nt;
};

// Shared exit for failures before the read. Callers trace GetLastError and close the pipe first,
// because closing could replace the error; the impersonation resumes here, before the operation
// trace ends.
int Failed(std::string* reply, OwnAccount& ownAccount) {
  reply->clear();
  ownAccount.End();
  EndOperationTrace("");
  return 0;
}

}  // namespace

bool OnWindowsNt() {
  // A failed version query counts as the 95 family.
  win::OSVERSIONINFO info;
  return win::GetVersionEx(&info) && info.dwPlatformId == win::VER_PLATFORM_WIN32_NT;
}

int ClientRequest(const std::string& pipeName, const std::string& request, size_t length, std::string* reply,
                  size_t replySize) {
  BeginOperationTrace("PipeClient", "ClientRequest\n");
  OwnAccount ownAccount;
  TraceWrite("Opening pipe, %s\n", pipeName.c_str());
  win::HPIPE pipe = win::CreateFileA(pipeName, win::PIPE_GENERIC_READ | win::PIPE_GENERIC_WRITE, 0,
                                     win::PIPE_OPEN_EXISTING);
  if (!pipe) {
    TraceWrite("Open pipe failed, error = %lu\n", static_cast<unsigned long>(win::GetLastError()));
    return Failed(reply, ownAccount);
  }
  TraceWrite("The pipe connected; change to message-read mode\n");
  // A client handle starts in byte-read mode, where message boundaries are lost; the read loop
  // needs them to know when the reply is complete.
  const win::DWORD mode = win::PIPE_READMODE_MESSAGE;
  if (!win::SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
    TraceWrite("SetNamedPipeHandleState failed, error = %lu\n", static_cast<unsigned long>(win::GetLastError()));
    win::CloseHandle(pipe);
    return Failed(reply, ownAccount);
  }
  TraceWrite("Write to the pipe server\n");
  std::string message = request.substr(0, std::min(length, request.size()));
  // With length 12 and a 10-byte request, three zeros are added, making 13 bytes.
  message.resize(length + 1, '\0');
  win::DWORD written = 0;
  if (!win::WriteFile(pipe, message.data(), static_cast<win::DWORD>(message.size()), &written, nullptr)) {
    TraceWrite("WriteFile failed, error = %lu\n", static_cast<unsigned long>(win::GetLastError()));
    win::CloseHandle(pipe);
    return Failed(reply, ownAccount);
  }
  TraceWrite("Read from the pipe for responses.\n");
  reply->clear();
  char piece[kPipeReadPiece];
  while (true) {
    win::DWORD got = 0;
    const bool complete = win::ReadFile(pipe, piece, sizeof piece, &got, nullptr);
    const win::DWORD error = complete ? 0 : win::GetLastError();
    // ERROR_MORE_DATA means the piece was filled and the message continues, so its bytes are kept.
    // Any other error ends the loop, yet the result is still 1 with the pieces gathered so far.
    if (!complete && error != win::ERROR_MORE_DATA) {
      TraceWrite("ReadFile failed, error = %lu\n", static_cast<unsigned long>(error));
      break;
    }
    // With replySize 600, the first full piece adds 512 bytes and the second at most 88. Later
    // pieces add nothing but are still read, up to the end of the message.
    const size_t room = replySize > reply->size() ? replySize - reply->size() : 0;
    reply->append(piece, std::min<size_t>(got, room));
    if (complete) break;
  }
  win::CloseHandle(pipe);
  ownAccount.End();
  TraceWrite("Returning from ClientRequest.\n");
  EndOperationTrace("");
  return 1;
}

}  // namespace agent
