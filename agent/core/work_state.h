// The values the main loop, the transport's event thread and the work thread share. Each is one
// atomic word: read fresh on every use, no lock around them.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/mutex.h"

namespace agent {

struct WorkState {
  std::atomic<std::int32_t> workBusy{0};             // 1 while the work thread runs
  std::atomic<std::uint32_t> scheduledStart{0};      // seconds since 1970; 0 = none
  std::atomic<std::uint32_t> lastEnquiry{0};         // time of the manager's last event 41; 0 = none
  std::atomic<std::int32_t> purgeRequest{0};         // event 43 while busy: the interpreter purges
  std::atomic<std::int32_t> exchangeBusy{0};         // the runner exchanges the master copy
  std::atomic<std::uint32_t> uniqueNameCounter{0};   // suffix of listener names already in use
  std::atomic<std::uint32_t> connectionPassword{0};  // what SetPassword gives before each connection
  std::atomic<std::uint32_t> builtInConnectionPassword{0};  // the site's
  std::atomic<std::int32_t> runningFromRemoteSource{0};     // set by the runner and agent creation
  win::HMUTEX userMutex = nullptr;                   // "WsAgentUsrMutex"
};

WorkState& TheWorkState();

// Marks the work thread busy and starts it with the request; false (nothing started) when it
// is already busy. The thread clears the flag at its end (RunWork).
bool StartWorkThread(std::uint32_t request);

// Waits up to ms for a running work thread to end; true when none runs.
bool WaitForWorkThread(std::uint32_t ms);

}  // namespace agent
