// Named pipes in message mode, "\\.\pipe\NAME", shared by the processes of a station: the server
// makes instances and waits for clients, a client opens one with CreateFileA. Each WriteFile is one
// message; a reader whose buffer is shorter than the message gets it in pieces, every piece but
// the last with ERROR_MORE_DATA. docs/user-side.md.
#pragma once

#include <string>

#include "platform/error.h"

namespace win {

struct PipeObject;
using HPIPE = PipeObject*;

inline HPIPE const INVALID_PIPE_HANDLE = nullptr;

enum : DWORD {
  PIPE_ACCESS_DUPLEX = 0x3,
  PIPE_TYPE_BYTE = 0x0,
  PIPE_TYPE_MESSAGE = 0x4,
  PIPE_READMODE_BYTE = 0x0,
  PIPE_READMODE_MESSAGE = 0x2,
  PIPE_WAIT = 0x0,
  PIPE_UNLIMITED_INSTANCES = 255,
};

// Access and disposition of CreateFileA on a pipe (the values of the file functions).
enum : DWORD { PIPE_GENERIC_READ = 0x80000000u, PIPE_GENERIC_WRITE = 0x40000000u, PIPE_OPEN_EXISTING = 3 };

// Server side. Makes one instance of the pipe; the first instance of a name in the station owns
// it until it is closed (ERROR_ACCESS_DENIED for a name another process serves, ERROR_INVALID_NAME
// for a name that is not "\\.\pipe\..."). The buffer sizes and time-out are accepted and unused.
HPIPE CreateNamedPipeA(const std::string& name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                       DWORD outBufferSize, DWORD inBufferSize, DWORD defaultTimeout, const void* securityAttributes);

// Waits until a client opens the pipe; true when one is connected to this instance.
bool ConnectNamedPipe(HPIPE pipe, void* overlapped);

// Ends the connection of this instance; the instance may then connect the next client.
bool DisconnectNamedPipe(HPIPE pipe);

// Client side: opens the pipe of that name (pipe names only; files go through file.h).
// ERROR_FILE_NOT_FOUND when no server has the name, ERROR_INVALID_NAME for a name that is not a
// pipe's; share is accepted and unused; disposition must be PIPE_OPEN_EXISTING.
HPIPE CreateFileA(const std::string& pipeName, DWORD access, DWORD share, DWORD disposition);

// mode: PIPE_READMODE_MESSAGE or PIPE_READMODE_BYTE; the other arguments must be null.
bool SetNamedPipeHandleState(HPIPE pipe, const DWORD* mode, const DWORD* maxCollection, const DWORD* timeout);

// Sends size bytes as one message (nothing is sent for size 0). ERROR_NO_DATA when the other end
// has closed, ERROR_PIPE_NOT_CONNECTED on an instance without a client.
bool WriteFile(HPIPE pipe, const void* buffer, DWORD size, DWORD* written, void* overlapped);

// Reads the next message or the rest of one. In message read mode a message longer than size
// gives size bytes and false with ERROR_MORE_DATA, the next read goes on with the rest; in byte
// mode no more-data status is given. ERROR_BROKEN_PIPE when the other end has closed.
bool ReadFile(HPIPE pipe, void* buffer, DWORD size, DWORD* read, void* overlapped);

// Closes a client handle or a server instance (the last instance gives up the name).
bool CloseHandle(HPIPE pipe);

}  // namespace win
