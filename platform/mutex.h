// Named mutexes shared by every process of a station. A holder that ends without releasing leaves
// the mutex abandoned: the next waiter gets it with WAIT_ABANDONED instead of waiting for ever.
#pragma once

#include <string>

#include "platform/error.h"

namespace win {

struct MutexObject;
using HMUTEX = MutexObject*;

enum : DWORD {
  WAIT_OBJECT_0 = 0,
  WAIT_ABANDONED = 0x80,
  WAIT_TIMEOUT = 0x102,
  WAIT_FAILED = 0xFFFFFFFFu,
  INFINITE = 0xFFFFFFFFu,
};

// Opens the station's mutex of that name, creating it when it does not exist (the last error is
// then ERROR_ALREADY_EXISTS or ERROR_SUCCESS). initialOwner: the calling thread owns it at once
// when it is free (a busy one is simply not owned). An empty name makes a mutex of this handle
// alone. Null with the last error when the station has no mutex directory.
HMUTEX CreateMutex(const void* securityAttributes, bool initialOwner, const std::string& name);

// Waits up to ms milliseconds (INFINITE: no limit) until the calling thread owns the mutex.
// Ownership is counted: the owner may wait again and must release as often.
DWORD WaitForSingleObject(HMUTEX mutex, DWORD ms);

// Gives up one count of ownership; false with ERROR_NOT_OWNER when the thread does not own it.
bool ReleaseMutex(HMUTEX mutex);

// Closes the handle; a mutex still owned through it is abandoned.
bool CloseHandle(HMUTEX mutex);

}  // namespace win
