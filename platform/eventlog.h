// The station's event log: sources report records that are appended to eventlog/Application.log.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/systime.h"

namespace win {

struct EventSource__;
using HEVENTSOURCE = EventSource__*;

enum : WORD {
  EVENTLOG_SUCCESS = 0x0000,
  EVENTLOG_ERROR_TYPE = 0x0001,
  EVENTLOG_WARNING_TYPE = 0x0002,
  EVENTLOG_INFORMATION_TYPE = 0x0004,
  EVENTLOG_AUDIT_SUCCESS = 0x0008,
  EVENTLOG_AUDIT_FAILURE = 0x0010,
};

// Opens a source for reporting. server empty (or this computer's name, with or without "\\")
// means this station; another server fails with ERROR_BAD_NETPATH (53). As on Windows, a source
// need not be registered under HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application.
// Null with the last error on failure.
HEVENTSOURCE RegisterEventSourceA(const std::string& server, const std::string& source);

// Appends one record: type (EVENTLOG_*), category, event id, the reporting account's SID (empty:
// none) and the insertion strings. False with the last error: ERROR_INVALID_HANDLE (6) for a
// handle that is not open, ERROR_NOT_READY (21) without a station, or the write's error.
bool ReportEventA(HEVENTSOURCE source, WORD type, WORD category, DWORD eventId, const std::string& userSid,
                  const std::vector<std::string>& strings);

// Closes a source; false with ERROR_INVALID_HANDLE for a handle that is not open.
bool DeregisterEventSource(HEVENTSOURCE source);

struct EventRecord {
  SYSTEMTIME time;  // local time it was reported, to the millisecond
  std::string source;
  WORD type = 0;
  WORD category = 0;
  DWORD eventId = 0;
  std::string computer;
  std::string userSid;
  std::vector<std::string> strings;
};

// The records of the station's event log, oldest first; empty when there are none. Lines that
// are not records (a file edited by hand) are skipped.
std::vector<EventRecord> ReadEventLog();

// "Error", "Warning", "Information", "AuditSuccess", "AuditFailure", "Success" or the number.
std::string EventTypeName(WORD type);

}  // namespace win
