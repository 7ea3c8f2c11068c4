// StartThread: a new thread, or false when the system has none to give. std::thread throws
// std::system_error then (under a memory or task limit, for example); the library answers with a
// status instead of ending the process. The fault table's "CreateThread" entries, matched
// against what, make it fail on purpose in tests.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

#include "platform/faults.h"

namespace transport {

template <class F>
bool StartThread(const char* what, std::thread* out, F&& body) {
  if (win::faults::Fires("CreateThread", what)) return false;
  try {
    *out = std::thread(std::forward<F>(body));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace transport
