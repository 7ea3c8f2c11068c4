// Private to the POSIX family: messages sent to a thread's windows from other threads.
#pragma once

#include <functional>

#include "platform/error.h"

namespace win::detail {

// task runs on threadId inside its next PeekMessage or WaitMessageTimeout.
void SendToThread(DWORD threadId, std::function<void()> task);

}  // namespace win::detail
