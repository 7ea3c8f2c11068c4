// `station eventlog`: prints the records of the station's event log, oldest first.
#include <cstdio>

#include "platform/eventlog.h"
#include "platform/tools/station/command.h"

namespace station {

namespace {

std::string FormatRecord(const win::EventRecord& r) {
  char time[64];
  std::snprintf(time, sizeof time, "%04u-%02u-%02u %02u:%02u:%02u", r.time.wYear, r.time.wMonth, r.time.wDay,
                r.time.wHour, r.time.wMinute, r.time.wSecond);
  std::string line = std::string(time) + " " + win::EventTypeName(r.type) + " " + r.source + " " +
                     std::to_string(r.eventId & 0xFFFF) + " (category " + std::to_string(r.category) + ")";
  for (size_t i = 0; i < r.strings.size(); ++i) line += (i == 0 ? ": " : " | ") + r.strings[i];
  return line;
}

int RunEventLog(const std::vector<std::string>& args) {
  if (!args.empty()) return Error(kUsage, "usage: station eventlog");
  if (!LoadStationOrComplain()) return kUsage;
  for (const win::EventRecord& r : win::ReadEventLog()) std::printf("%s\n", FormatRecord(r).c_str());
  return kOk;
}

StationCommand g_eventlog({"eventlog", "", "prints the event log records", RunEventLog});

}  // namespace

}  // namespace station
