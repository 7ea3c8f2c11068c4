// `station eventlog`: prints the records of the station's event log, oldest first.
#include <cstdio>

#include "platform/eventlog.h"
#include "platform/tools/station/command.h"

namespace station {

namespace {

// The event log keeps only an event's number; the texts of the numbers the agent's service frame
// reports are supplied here, as a message file would supply them.
const char* EventText(win::DWORD eventId) {
  switch (eventId) {
    case 100: return "service installed";
    case 101: return "service removed";
    case 102: return "the service could not be removed";
    case 103: return "the control handler could not be registered";
    case 104: return "the service could not be initialised";
    case 106: return "control code not handled";
    case 108: return "stop or shutdown requested";
    default: return "";
  }
}

std::string FormatRecord(const win::EventRecord& r) {
  char time[64];
  std::snprintf(time, sizeof time, "%04u-%02u-%02u %02u:%02u:%02u", r.time.wYear, r.time.wMonth, r.time.wDay,
                r.time.wHour, r.time.wMinute, r.time.wSecond);
  std::string line = std::string(time) + " " + win::EventTypeName(r.type) + " " + r.source + " " +
                     std::to_string(r.eventId & 0xFFFF);
  if (*EventText(r.eventId & 0xFFFF)) line += std::string(" ") + EventText(r.eventId & 0xFFFF);
  line += " (category " + std::to_string(r.category) + ")";
  for (size_t i = 0; i < r.strings.size(); ++i) line += (i == 0 ? ": " : " | ") + r.strings[i];
  return line;
}

int RunEventLog(const std::vector<std::string>& args) {
  if (!args.empty()) return Error(kUsage, "usage: station eventlog");
  if (!LoadStationOrComplain()) return kUsage;
  const std::vector<win::EventRecord> records = win::ReadEventLog();
  if (records.empty()) std::printf("the event log is empty\n");
  for (const win::EventRecord& r : records) std::printf("%s\n", FormatRecord(r).c_str());
  return kOk;
}

StationCommand g_eventlog({"eventlog", "", "prints the event log records", RunEventLog});

}  // namespace

}  // namespace station
