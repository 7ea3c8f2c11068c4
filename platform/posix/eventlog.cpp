// Event log records as escaped, tab-separated lines in eventlog/Application.log.
#include "platform/eventlog.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/faults.h"
#include "platform/path.h"
#include "platform/posix/append_line.h"
#include "platform/posix/posix.h"
#include "platform/station.h"
#include "platform/sysinfo.h"

namespace win {

// Appends event records to a text log and reads them back. A caller registers a source, reports
// through the handle and deregisters it; a set of live handles under one mutex decides which
// handles are valid. A record is one line of seven fixed fields (time, source, type, category,
// event id, computer, user SID) followed by its strings, so ReportEventA and ParseRecord must
// agree on that order. Escaping keeps a tab or line end inside a text from splitting the record.
struct EventSource__ {
  std::string name;
};

namespace {

std::mutex g_sourceLock;
std::set<HEVENTSOURCE> g_sources;

std::string LogPath() { return StationPath("eventlog/Application.log"); }

bool IsOpen(HEVENTSOURCE source) {
  std::lock_guard<std::mutex> lock(g_sourceLock);
  // Compares the pointer's value only, so null or an unknown handle is refused without reading
  // through it.
  return g_sources.count(source) != 0;
}

// Tabs, line ends and backslashes inside a field are written as \t, \n, \r and \\.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept as it is.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    // Each pair is consumed in one step, so an escaped backslash followed by n stays a backslash
    // and an n. Replacing one sequence after another over the whole text would turn it into a line
    // end.
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string cur;
  std::istringstream in(line);
  while (std::getline(in, cur, '\t')) fields.push_back(cur);
  // getline yields no empty field after a final tab. Without this, a record with an empty user SID
  // and no strings would count six fields and be rejected.
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

std::string FormatTime(const SYSTEMTIME& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
}

bool ParseTime(const std::string& text, SYSTEMTIME* t) {
  unsigned y, mo, d, h, mi, s, ms;
  char tail;
  // Exactly 7 conversions means nothing follows the milliseconds; a further character would fill
  // tail and make it 8. The weekday is not in the text and is set to 0.
  if (std::sscanf(text.c_str(), "%4u-%2u-%2u %2u:%2u:%2u.%3u%c", &y, &mo, &d, &h, &mi, &s, &ms, &tail) != 7) return false;
  *t = SYSTEMTIME{static_cast<WORD>(y), static_cast<WORD>(mo), 0, static_cast<WORD>(d), static_cast<WORD>(h),
                  static_cast<WORD>(mi), static_cast<WORD>(s), static_cast<WORD>(ms)};
  return true;
}

const struct {
  WORD type;
  const char* name;
} kTypeNames[] = {
    {EVENTLOG_ERROR_TYPE, "Error"},          {EVENTLOG_WARNING_TYPE, "Warning"},
    {EVENTLOG_INFORMATION_TYPE, "Information"}, {EVENTLOG_AUDIT_SUCCESS, "AuditSuccess"},
    {EVENTLOG_AUDIT_FAILURE, "AuditFailure"}, {EVENTLOG_SUCCESS, "Success"},
};

bool ParseType(const std::string& text, WORD* type) {
  for (const auto& t : kTypeNames) {
    if (text == t.name) {
      *type = t.type;
      return true;
    }
  }
  // EventTypeName writes a type outside the table as a decimal number, so that form is read back
  // here.
  char* end = nullptr;
  unsigned long n = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end || n > 0xFFFF) return false;
  *type = static_cast<WORD>(n);
  return true;
}

bool ParseNumber(const std::string& text, DWORD* out) {
  char* end = nullptr;
  unsigned long long n = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || *end || n > 0xFFFFFFFFull) return false;
  *out = static_cast<DWORD>(n);
  return true;
}

bool ParseRecord(const std::string& line, EventRecord* r) {
  std::vector<std::string> f = SplitTabs(line);
  DWORD category = 0;
  // The category is read as a DWORD and checked against 0xFFFF before it is narrowed. On failure
  // the record may be partly filled, so the caller must discard it.
  if (f.size() < 7 || !ParseTime(f[0], &r->time) || !ParseType(f[2], &r->type) || !ParseNumber(f[3], &category) ||
      category > 0xFFFF || !ParseNumber(f[4], &r->eventId)) {
    return false;
  }
  r->source = Unescape(f[1]);
  r->category = static_cast<WORD>(category);
  r->computer = Unescape(f[5]);
  r->userSid = Unescape(f[6]);
  r->strings.clear();
  for (size_t i = 7; i < f.size(); ++i) r->strings.push_back(Unescape(f[i]));
  return true;
}

bool IsThisComputer(const std::string& server) {
  // "\\PC1" is compared as "PC1"; an empty name means the local computer.
  std::string name = server.rfind("\\\\", 0) == 0 ? server.substr(2) : server;
  std::string computer;
  return name.empty() || (GetComputerName(&computer) && EqualNoCase(name, computer));
}

}  // namespace

std::string EventTypeName(WORD type) {
  for (const auto& t : kTypeNames) {
    if (t.type == type) return t.name;
  }
  return std::to_string(type);
}

HEVENTSOURCE RegisterEventSourceA(const std::string& server, const std::string& source) {
  if (!Station()) {
    detail::Fail(ERROR_NOT_READY);
    return nullptr;
  }
  if (!IsThisComputer(server)) {
    detail::Fail(ERROR_BAD_NETPATH);
    return nullptr;
  }
  auto* handle = new EventSource__{source};
  std::lock_guard<std::mutex> lock(g_sourceLock);
  g_sources.insert(handle);
  return handle;
}

bool ReportEventA(HEVENTSOURCE source, WORD type, WORD category, DWORD eventId, const std::string& userSid,
                  const std::vector<std::string>& strings) {
  if (!IsOpen(source)) return detail::Fail(ERROR_INVALID_HANDLE);
  std::string computer;
  if (!GetComputerName(&computer)) return false;
  if (faults::Fires("ReportEvent", source->name)) return false;
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::vector<std::string> fields = {FormatTime(now),        Escape(source->name),    EventTypeName(type),
                                     std::to_string(category), std::to_string(eventId), Escape(computer),
                                     Escape(userSid)};
  for (const std::string& s : strings) fields.push_back(Escape(s));
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line.push_back('\t');
    line.append(fields[i]);
  }
  line.push_back('\n');
  return detail::AppendLineAtomically(LogPath(), line);
}

bool DeregisterEventSource(HEVENTSOURCE source) {
  std::lock_guard<std::mutex> lock(g_sourceLock);
  // Only a pointer found in the set is deleted, so deregistering a handle a second time fails
  // instead of freeing it twice.
  if (!g_sources.erase(source)) return detail::Fail(ERROR_INVALID_HANDLE);
  delete source;
  return true;
}

std::vector<EventRecord> ReadEventLog() {
  std::vector<EventRecord> records;
  std::ifstream in(LogPath(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    EventRecord r;
    // Lines that do not parse are skipped. A log that cannot be opened gives an empty list.
    if (ParseRecord(line, &r)) records.push_back(std::move(r));
  }
  return records;
}

}  // namespace win
