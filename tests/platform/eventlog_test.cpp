// Event log: records with every field, escaping, handles, faults and concurrent writers.
#include "platform/eventlog.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/faults.h"
#include "tests/support/station_test.h"

namespace {

using namespace win;

// Writes records through the event log calls and reads them back with ReadEventLog, in the order
// written. One test also reads the log's text file directly, to pin the escaped form on disk. A
// report needs a live handle from RegisterEventSourceA; one refused for a closed handle or an
// armed fault must leave no record.
class EventLogTest : public testsupport::StationTest {};

TEST_F(EventLogTest, RecordsCarryEveryField) {
  HEVENTSOURCE source = RegisterEventSourceA("", "Vantorix Workstation Service");
  ASSERT_NE(source, nullptr);
  // Each string strains a tab-separated line in its own way: backslashes, a tab, a line break, and
  // an empty last field that must not be dropped.
  const std::vector<std::string> strings = {"C:\\AGENT\\DESKWD32.EXE", "tab\there", "two\r\nlines", ""};
  ASSERT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 3, 0xC0000066u, "S-1-5-21-1-2-3-1000", strings));
  ASSERT_TRUE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 100, "", {}));
  EXPECT_TRUE(DeregisterEventSource(source));

  std::vector<EventRecord> records = ReadEventLog();
  ASSERT_EQ(records.size(), 2u);
  const EventRecord& r = records[0];
  EXPECT_EQ(r.source, "Vantorix Workstation Service");
  EXPECT_EQ(r.type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(r.category, 3);
  EXPECT_EQ(r.eventId, 0xC0000066u);
  EXPECT_EQ(r.computer, "WS17");
  EXPECT_EQ(r.userSid, "S-1-5-21-1-2-3-1000");
  EXPECT_EQ(r.strings, strings);
  EXPECT_GE(r.time.wYear, 2020);
  EXPECT_EQ(records[1].type, EVENTLOG_INFORMATION_TYPE);
  EXPECT_EQ(records[1].eventId, 100u);
  EXPECT_TRUE(records[1].strings.empty());

  // One line per record, whatever the strings held.
  std::ifstream in(m_root + "/eventlog/Application.log");
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  // Left raw, the line break in the third string would make this 3.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2);
  // The event id is written as unsigned decimal: 0xC0000066 is 3221225472 + 102 = 3221225574.
  EXPECT_NE(all.find("\tError\t3\t3221225574\tWS17\t"), std::string::npos) << all;
  // The tab just before the newline is the separator ahead of the empty fourth string, which is
  // how four strings are told from three.
  EXPECT_NE(all.find("C:\\\\AGENT\\\\DESKWD32.EXE\ttab\\there\ttwo\\r\\nlines\t\n"), std::string::npos) << all;
}

TEST_F(EventLogTest, HandlesAndServers) {
  // A source that nobody registered still reports, as on Windows.
  HEVENTSOURCE local = RegisterEventSourceA("\\\\ws17", "Unregistered");
  ASSERT_NE(local, nullptr);
  EXPECT_TRUE(ReportEventA(local, EVENTLOG_WARNING_TYPE, 0, 7, "", {"x"}));
  EXPECT_TRUE(DeregisterEventSource(local));
  EXPECT_FALSE(DeregisterEventSource(local));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReportEventA(local, EVENTLOG_WARNING_TYPE, 0, 7, "", {}));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  EXPECT_EQ(RegisterEventSourceA("\\\\OTHERPC", "Agent"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
  // Neither the report through the closed handle nor the refused server added a record.
  ASSERT_EQ(ReadEventLog().size(), 1u);
  EXPECT_EQ(ReadEventLog()[0].source, "Unregistered");
  EXPECT_EQ(EventTypeName(EVENTLOG_AUDIT_FAILURE), "AuditFailure");
  // A type without a name comes back as its decimal value.
  EXPECT_EQ(EventTypeName(0x40), "64");
}

TEST_F(EventLogTest, FailedWriteReportsItsError) {
  HEVENTSOURCE source = RegisterEventSourceA("", "Agent");
  ASSERT_NE(source, nullptr);
  faults::FailNext("ReportEvent", "Agent", ERROR_DISK_FULL);
  EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1, "", {"lost"}));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_TRUE(ReadEventLog().empty());
  DeregisterEventSource(source);
}

// Processes reporting at once never mix inside a record.
TEST_F(EventLogTest, ConcurrentProcessesKeepRecordsWhole) {
  constexpr int kChildren = 4, kRecords = 100;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      HEVENTSOURCE source = RegisterEventSourceA("", "Child" + std::to_string(c));
      bool ok = source != nullptr;
      // Two such strings make a record over 10,000 bytes, so one written in pieces could be split
      // by another child's.
      const std::string big(5000, static_cast<char>('a' + c));
      for (int i = 0; ok && i < kRecords; ++i) {
        ok = ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, static_cast<DWORD>(i), "", {big, big});
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<EventRecord> records = ReadEventLog();
  ASSERT_EQ(records.size(), static_cast<size_t>(kChildren * kRecords));
  // Children may interleave, but each one's ids must run 0, 1, 2 up to 99, so a lost, repeated or
  // reordered record breaks the count.
  std::vector<int> next(kChildren, 0);
  for (const EventRecord& r : records) {
    // "Child2" gives 2; one digit is read, so this holds for at most ten children.
    int c = r.source.back() - '0';
    ASSERT_TRUE(c >= 0 && c < kChildren) << r.source;
    EXPECT_EQ(r.eventId, static_cast<DWORD>(next[c]++));
    ASSERT_EQ(r.strings.size(), 2u);
    EXPECT_EQ(r.strings[0], std::string(5000, static_cast<char>('a' + c)));
  }
}

}  // namespace
