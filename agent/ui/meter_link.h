// The agent's side of the application meter (the program in the logged-on user's context): the
// pipe it serves on Windows NT, the window it owns on the 95 family. docs/user-side.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace agent {

inline constexpr char kMeterPipeName[] = "\\\\.\\pipe\\VantxTrnsit32ToAgent32";
inline constexpr char kMeterWindowTitle[] = "Vantorix Application Meter";
// The copy-data words of the 95 family's two requests.
inline constexpr std::uintptr_t kCopyDataUserDistribution = static_cast<std::uintptr_t>(-2);
inline constexpr std::uintptr_t kCopyDataPromptExit = 0xFFFFFFFCu;
inline constexpr size_t kPipeReadPiece = 512;

// True on Windows NT; false on the 95 family.
bool OnWindowsNt();

// One request and its reply over the meter's pipe: request[0, length) and a terminating zero
// (bytes of request past its end count as zero) as one message, then the reply read in pieces of
// kPipeReadPiece bytes, at most replySize of it kept. 1 on success; 0 with *reply empty when the
// pipe cannot be opened, switched to message reads or written. The operation trace [PipeClient]
// follows each step; on NT the administrator impersonation is paused around it.
int ClientRequest(const std::string& pipeName, const std::string& request, size_t length, std::string* reply,
                  size_t replySize);

// Sends the copy-data record (word, bytes) to the meter's window and gives its answer; -1 when the
// window is missing or disabled (the caller's "nothing delivered").
long SendToMeterWindow(std::uintptr_t word, const std::string& bytes);

}  // namespace agent
