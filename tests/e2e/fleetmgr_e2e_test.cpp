// fleetmgr as a whole process: its batch object and record, security, busy answers, names, events,
// authoring, and many concurrent clients.
#include <gmock/gmock.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "agent/link/credential_scrambler.h"
#include "agent/link/site_settings.h"
#include "agent/script/script_line.h"
#include "agent/script/seal_seed.h"
#include "tests/e2e/manager_process.h"
#include "transport/remote.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;

// The object name passed with each ExecuteMethod call in these tests; the method name beside it
// selects the work.
constexpr char kBatch[] = "Vantorix.NAS_Batch";

// Each test starts its own manager, with the options it needs, after SetUp has read the station's
// site settings. The tests then act as stations through CRemote in this process, and read the
// record back by running fleetmgr as a separate program.
class FleetmgrE2e : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    std::string err;
    ASSERT_TRUE(agent::ReadSiteSettings("C:\\WINDOWS\\DWSITE.INI", &m_site, &err)) << err;
    // The site key belongs to the class CRemote, not to one connection, so it is set before the
    // first client and a test that changes it must put it back.
    CRemote::SetSiteKey(m_site.siteKey);
  }
  void TearDown() override {
    // The seal settings are global to the process; clearing them keeps one test's radix and seed
    // from reaching the next.
    agent::ClearSealSettings();
    ManagerTest::TearDown();
  }

  // A client of the running manager with the fixed link password, as the agent's link has it.
  std::unique_ptr<CRemote> Client(std::uint16_t* status = nullptr) {
    auto c = std::unique_ptr<CRemote>(new CRemote("XPTCP.DLL"));
    std::uint16_t s = c->Connect(m_manager.Address().c_str());
    // A caller that passes status expects that the connection may fail and checks it itself;
    // without it a failed connection fails the test. The client is returned in both cases, so its
    // m_reply can be read.
    if (status)
      *status = s;
    else
      EXPECT_EQ(s, 0) << c->m_reply;
    c->SetPassword(m_site.linkPassword);
    return c;
  }

  // The "call" lines of `fleetmgr status`, split at tabs.
  std::vector<std::vector<std::string>> RecordedCalls(const std::string& method = "") {
    // The listing comes from a second process that reads the same root while the manager is still
    // serving. An empty method leaves the filter out and lists every call.
    std::vector<std::string> args = {"status", "--root", m_managerRoot};
    if (!method.empty()) args.insert(args.end(), {"--method", method});
    ProgramRun run = Fleetmgr(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return StatusCallLines(run.out);
  }

  agent::SiteSettings m_site;
};

// The status listing writes a backslash of a recorded text as two.
std::string BackslashesDoubled(const std::string& text) {
  // For example C:\TREE.INI becomes C:\\TREE.INI, which is how the listing prints it.
  std::string out;
  for (char ch : text) out += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
  return out;
}

// Fields of a status "call" line.
enum { kId = 1, kAt, kPartner, kMethod, kStatus, kArguments, kReply };

TEST_F(FleetmgrE2e, BatchMethodsAnswerAndAreRecorded) {
  // The user name on the first line, the password on the second.
  WriteHostFile(m_dir + "/admin.txt", "CORP\\deploy\ns3cret pass\n");
  StartManager({"--admin", m_dir + "/admin.txt"});
  auto c = Client();
  struct Row {
    int n;
    const char* method;
    const char* arguments;
    int status;
    const char* reply;
  } rows[] = {
      {1, "StatusDatabase", "Setup, 17, WS17, WS17, FLEET, 0, 0, 0", 0, "Status recorded"},
      {2, "ChangedPassword", "WS17,j.smith", 0, "ChangedPassword recorded"},
      {3, "SetKeyName", "WS17,OFFICE,1", 0, "SetKeyName recorded; no master copy of station WS17 was found"},
      {4, "InstallServiceAgent", "WS17,C:\\DESKWARD\\DESKWD32.EXE", 0, "InstallServiceAgent recorded"},
      {5, "Undo", "C:\\TREE.INI, NoOnly, 17, x, C:\\TREE.INI, Workstation, Setup", 0, "Undo recorded"},
      {6, "Reset", "C:\\TREE.INI", 0, "Reset recorded"},
      {7, "StatusDatabase", "too, few", 4, "StatusDatabase needs 8 fields, got 2"},
      {8, "DropTables", "x'); DROP TABLE calls; --", 4, "Unknown method DropTables"},
  };
  // All rows go over one connection. The last two are refused with status 4 and are recorded all
  // the same; the quote and the SQL in row 8 must come back from the record as plain text.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(c->ExecuteMethod(kBatch, row.method, row.arguments, nullptr, 0, 0), row.status);
    EXPECT_STREQ(c->m_reply, row.reply);
  }
  // The credentials travel scrambled and come back with the agent's unscrambling.
  ASSERT_EQ(c->ExecuteMethod(kBatch, "GetAdminLogin", "", nullptr, 0, 0), 0) << c->m_reply;
  std::string reply = c->m_reply;
  EXPECT_EQ(reply.find("deploy"), std::string::npos);
  // Without this check a reply with no '|' would go unnoticed: npos + 1 wraps to 0 and the whole
  // reply would be taken as the password.
  ASSERT_NE(reply.find('|'), std::string::npos);
  std::string user = reply.substr(0, reply.find('|')), password = reply.substr(reply.find('|') + 1);
  agent::UnscrambleCredential(user, m_site);
  agent::UnscrambleCredential(password, m_site);
  EXPECT_EQ(user, "CORP\\deploy");
  EXPECT_EQ(password, "s3cret pass");

  auto calls = RecordedCalls();
  // Eight rows and the GetAdminLogin call make nine. ASSERT, because the loop indexes the lines,
  // which are expected in the order of the calls.
  ASSERT_EQ(calls.size(), std::size(rows) + 1);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].n);
    EXPECT_EQ(calls[i][kMethod], rows[i].method);
    EXPECT_EQ(calls[i][kArguments], BackslashesDoubled(rows[i].arguments));
    EXPECT_EQ(calls[i][kStatus], std::to_string(rows[i].status));
    EXPECT_THAT(calls[i][kPartner], HasSubstr("127.0.0.1"));
  }
  // The record says that credentials went out, never what they were.
  EXPECT_EQ(calls.back()[kMethod], "GetAdminLogin");
  EXPECT_EQ(calls.back()[kReply], "(credentials sent)");
  // Searches the raw bytes of the database, so a password kept in a column the listing does not
  // show would be found too.
  EXPECT_EQ(testsupport::ReadHostFile(m_managerRoot + "/fleetmgr.db").find("s3cret"), std::string::npos);
  // Rows 1 and 7: the filter goes by method, whatever the status.
  EXPECT_EQ(RecordedCalls("StatusDatabase").size(), 2u);
}

TEST_F(FleetmgrE2e, WrongSiteKeyAndWrongPasswordAreRefusedAndNotRecorded) {
  StartManager();
  // A wrong site key fails the connection itself, while a wrong link password, tried below, lets
  // the connection open and fails the request. Neither may leave a record.
  CRemote::SetSiteKey("another-site-key-0123456789");
  std::uint16_t status = 0;
  auto stranger = Client(&status);
  EXPECT_EQ(status, transport::StatusSecurityFailure);
  EXPECT_THAT(stranger->m_reply, HasSubstr("Security Violation"));
  CRemote::SetSiteKey(m_site.siteKey);
  auto c = Client();
  // Flipping the lowest bit gives a value that surely differs from the right password.
  c->SetPassword(m_site.linkPassword ^ 0x1);
  EXPECT_EQ(c->ExecuteMethod(kBatch, "StatusDatabase", "a, b, c, d, e, 0, 0, 0", nullptr, 0, 0),
            transport::StatusBadPassword);
  EXPECT_TRUE(RecordedCalls().empty());
  // The connection password the agents use is accepted as well.
  auto agentLink = Client();
  agentLink->SetPassword(m_site.connectionPassword);
  EXPECT_EQ(agentLink->ExecuteMethod(kBatch, "Reset", "C:\\T.INI", nullptr, 0, 0), 0) << agentLink->m_reply;
  EXPECT_EQ(RecordedCalls().size(), 1u);
}

TEST_F(FleetmgrE2e, BusyOnPurposeGivesTwo) {
  StartManager({"--busy", "2", "--busy-connections", "1"});
  std::uint16_t status = 0;
  // Passing status keeps Client from failing the test on the refused connection; the client itself
  // is dropped at once.
  Client(&status);
  EXPECT_EQ(status, transport::StatusBusy);  // the first connection gets the busy banner
  auto c = Client();
  // Reset "1" and GetName use up the two busy answers of --busy 2, so the limit counts requests of
  // different kinds together; Reset "3" is then served on the same connection.
  EXPECT_EQ(c->ExecuteMethod(kBatch, "Reset", "1", nullptr, 0, 0), transport::StatusBusy);
  EXPECT_EQ(c->GetName("WS17", "WS17", "", "C:\\DESKWARD", 0x140, nullptr, 0, 0), transport::StatusBusy);
  EXPECT_EQ(c->ExecuteMethod(kBatch, "Reset", "3", nullptr, 0, 0), 0) << c->m_reply;
  auto calls = RecordedCalls();
  // Requests answered busy are recorded as well, the name request included. The connection turned
  // away by the banner made no request and leaves no line.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0][kStatus], "2");
  EXPECT_EQ(calls[1][kStatus], "2");
  EXPECT_EQ(calls[2][kStatus], "0");
}

TEST_F(FleetmgrE2e, NamesAreAssignedOncePerNode) {
  StartManager();
  auto c = Client();
  ASSERT_EQ(c->GetName("ANNE", "WS17", "INST", "\\\\FLEET\\METER", 0x150, nullptr, 0, 0), 0) << c->m_reply;
  EXPECT_STREQ(c->m_reply, "ANNE");
  // The reply is one record in a single buffer: the name at the start, the other texts at fixed
  // offsets, each read here as a zero-terminated string.
  EXPECT_STREQ(c->m_reply + transport::kNameRecordSecondText, "\\\\FLEET\\METER");
  // FormatSeed writes with the radix of the seal settings, so they must be set before the
  // comparison.
  agent::SetSealSettings({m_site.sealRadix, m_site.defaultSeed});
  EXPECT_EQ(agent::FormatSeed(m_site.defaultSeed), c->m_reply + transport::kNameRecordPassword);
  // The same node may ask again; another node gets no name (the agent exists).
  ASSERT_EQ(c->GetName("anne", "WS17", "INST", "\\\\FLEET\\METER", 0x150, nullptr, 0, 0), 0);
  EXPECT_STREQ(c->m_reply, "anne");
  // The call succeeds although the name is taken; the refusal is the empty name. A caller must
  // look at the text, not just at the status.
  ASSERT_EQ(c->GetName("ANNE", "WS99", "INST", "\\\\FLEET\\METER", 0x150, nullptr, 0, 0), 0);
  EXPECT_STREQ(c->m_reply, "");
  ProgramRun status = Fleetmgr({"status", "--root", m_managerRoot});
  // The first spelling and node stay in the record: "anne" from WS17 added no second name.
  // \\FLEET\METER is printed with each backslash doubled.
  EXPECT_THAT(status.out, HasSubstr("name\tANNE\tWS17\tINST\t\\\\\\\\FLEET\\\\METER\t0x150\n"));
  EXPECT_THAT(status.out, HasSubstr("3 calls, 1 names"));
}

TEST_F(FleetmgrE2e, ListenerNameInUseGivesEight) {
  StartManager({"--transport", "XPNBIOS.DLL", "--address", "FLEETMGR"});
  EXPECT_EQ(m_manager.Address(), "FLEETMGR");
  // The lower-case spelling must collide with the manager's FLEETMGR, which shows that names are
  // compared without regard to case.
  CRemote taken("XPNBIOS.DLL", 6, "fleetmgr", nullptr, 0, 1, 0);
  EXPECT_EQ(taken.m_status, transport::StatusNameInUse) << taken.m_reply;
  ManagerProcess second;
  std::string err;
  // The second manager has a root of its own, so the name is the one thing the two share and the
  // start can fail on nothing but that.
  EXPECT_FALSE(second.Start(
      m_dir + "/second.log",
      {"--root", m_dir + "/root2", "--site", m_siteFile, "--transport", "XPNBIOS.DLL", "--address", "FLEETMGR"}, &err));
  EXPECT_THAT(err, HasSubstr("status 8"));
  // Stations reach the manager under its LAN name.
  CRemote c("XPNBIOS.DLL");
  ASSERT_EQ(c.Connect("FLEETMGR"), 0) << c.m_reply;
  c.SetPassword(m_site.linkPassword);
  EXPECT_EQ(c.ExecuteMethod(kBatch, "Reset", "x", nullptr, 0, 0), 0) << c.m_reply;
}

TEST_F(FleetmgrE2e, FilesAreServedFromTheRootOnly) {
  StartManager();
  WriteHostFile(ManagerFile("C:\\SCRIPTS\\WS17.INI"), "[Commands]\r\n");
  auto c = Client();
  EXPECT_EQ(c->GetFile("C:\\SCRIPTS\\WS17.INI", "C:\\WS17.INI", nullptr, 0, 0), 0) << c->m_reply;
  EXPECT_EQ(ReadText("C:\\WS17.INI"), "[Commands]\r\n");
  // The path climbs toward fleetmgr.db at the top of the manager's root, a file that exists, so
  // the answer must be a refusal and not "not found". No local copy may be left either.
  EXPECT_EQ(c->GetFile("C:\\..\\..\\fleetmgr.db", "C:\\DB", nullptr, 0, 0), transport::StatusSecurityViolation);
  EXPECT_FALSE(Exists("C:\\DB"));
}

TEST_F(FleetmgrE2e, MissingSecretIsAClearStartError) {
  // A key that is present but empty counts as missing.
  WriteHostFile(m_siteFile, SiteFileWith("LinkPassword", ""));
  ManagerProcess manager;
  std::string err;
  EXPECT_FALSE(manager.Start(m_dir + "/bad.log", {"--root", m_managerRoot, "--site", m_siteFile}, &err));
  EXPECT_THAT(err, HasSubstr("[Site] LinkPassword is missing"));
  // The message may name the entry at fault but must not print other secrets of the same file.
  EXPECT_THAT(err, ::testing::Not(HasSubstr(m_site.siteKey)));
}

TEST_F(FleetmgrE2e, AdministratorLoginMustFitOneReply) {
  // User, separator and password come to 5 + 1 + 399 = 405 characters. The manager must refuse
  // this at its start, not when the first station asks.
  WriteHostFile(m_dir + "/admin.txt", "admin\n" + std::string(399, 'p') + "\n");
  ManagerProcess manager;
  std::string err;
  EXPECT_FALSE(manager.Start(m_dir + "/admin.log",
                             {"--root", m_managerRoot, "--site", m_siteFile, "--admin", m_dir + "/admin.txt"}, &err));
  EXPECT_THAT(err, HasSubstr("longer than a reply can carry"));
  EXPECT_THAT(err, ::testing::Not(HasSubstr("ppppp")));
}

// What a station's listener saw of the manager's events.
struct SeenEvents {
  // Guards events, which the listener's thread appends to while the test may read; answer is
  // atomic and needs no lock.
  std::mutex lock;
  std::vector<std::uint32_t> events;
  std::atomic<int> answer{0};  // set by the test, read by the listener's event thread
};
// RecordEvent is a plain function with no access to the fixture, so what it saw lives in one
// object for the whole process. Nothing empties it, and the test compares the full list, so
// another test that used it would have to clear it first.
SeenEvents& Seen() {
  static SeenEvents seen;
  return seen;
}
int RecordEvent(std::uint32_t event, void* endpoint) {
  std::lock_guard<std::mutex> l(Seen().lock);
  Seen().events.push_back(event);
  // The station's answer travels in the endpoint's m_status, not in the return value; the sender
  // gets it as its status.
  static_cast<CRemote*>(endpoint)->m_status = static_cast<unsigned char>(Seen().answer);
  return 0;
}

TEST_F(FleetmgrE2e, EventsReachTheStationListener) {
  CRemote::SetLinkPassword(m_site.linkPassword);
  // Port 0 lets the system choose a free port, so the real address has to be asked for before
  // events can be sent. The link password is set first, as the one the listener will check.
  CRemote listener("XPTCP.DLL", 6, "*127.0.0.1:0", RecordEvent, 0, 1, 0);
  ASSERT_EQ(listener.m_status, 0) << listener.m_reply;
  char address[128] = {};
  listener.GetAddress(address, sizeof address);
  const std::vector<std::string> base = {"event", "--root", m_managerRoot, "--site", m_siteFile, "--to", address};
  for (const char* event : {"1", "38", "43", "59"}) {
    std::vector<std::string> args = base;
    args.insert(args.end(), {"--event", event});
    ProgramRun run = Fleetmgr(args);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  }
  Seen().answer = 5;  // the station is exchanging its master copy
  std::vector<std::string> enquiry = base;
  enquiry.insert(enquiry.end(), {"--event", "41"});
  ProgramRun run = Fleetmgr(enquiry);
  // The program's exit code is the status the station answered, here the 5 set above.
  EXPECT_EQ(run.exitCode, 5);
  EXPECT_THAT(run.out, HasSubstr("event 41: status 5"));
  std::vector<std::string> wrongPassword = enquiry;
  wrongPassword.insert(wrongPassword.end(), {"--password", "7"});
  // Refused before the callback runs, so this second 41 does not appear in the list checked at the
  // end.
  EXPECT_EQ(Fleetmgr(wrongPassword).exitCode, transport::StatusBadPassword);
  std::vector<std::string> unknown = base;
  unknown.insert(unknown.end(), {"--event", "99"});
  // Event 99 is rejected as a typing mistake and is not sent.
  EXPECT_EQ(Fleetmgr(unknown).exitCode, 2);
  // The listener is still open here, so the list is read under the lock. Being declared later, the
  // lock is released before the listener is destroyed.
  std::lock_guard<std::mutex> l(Seen().lock);
  EXPECT_EQ(Seen().events, (std::vector<std::uint32_t>{1, 38, 43, 59, 41}));
}

TEST_F(FleetmgrE2e, SealAndInsertAuthorScriptsTheAgentAccepts) {
  agent::SetSealSettings({m_site.sealRadix, m_site.defaultSeed});
  // Mixed line endings and a blank line, to show that sealing copes with both.
  WriteHostFile(m_dir + "/plain.txt", "COPYFILE, C:\\A, C:\\B\n\nLOG, hello\r\n");
  ProgramRun sealed =
      Fleetmgr({"seal", "--root", m_managerRoot, "--site", m_siteFile, "--in", m_dir + "/plain.txt", "--seed", "abc"});
  ASSERT_EQ(sealed.exitCode, 0) << sealed.err;
  std::istringstream lines(sealed.out);
  std::vector<std::string> texts;
  std::string line;
  uint32_t seed = 0;
  ASSERT_TRUE(agent::ParseSeed("abc", &seed));
  // Verifying needs the seed the line was sealed with, so the test switches from the default seed
  // to "abc".
  agent::SetSealSeed(seed);
  while (std::getline(lines, line)) {
    std::string text;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      // Blank lines carry no seal and stay in place, so the output matches the input line for
      // line.
      texts.push_back("");
      continue;
    }
    EXPECT_TRUE(agent::VerifySeal(line, &text)) << line;
    texts.push_back(text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"COPYFILE, C:\\A, C:\\B", "", "LOG, hello"}));

  const std::string script = ManagerFile("C:\\SCRIPTS\\WS17.INI");
  // The empty Password entry is what insert has to fill in; the check at the end expects the
  // default seed there.
  WriteHostFile(script, "[Control]\r\nPassword=\r\n[Commands]\r\n");
  WriteHostFile(ManagerFile("C:\\NEW\\SETUP.TXT"), "COPYFILE, C:\\A, C:\\B\r\n");
  ProgramRun insert =
      Fleetmgr({"insert", "--root", m_managerRoot, "--site", m_siteFile, "--script", script, "--lines",
                ManagerFile("C:\\NEW\\SETUP.TXT"), "--id", "17", "--name", "Setup", "--time", "202601010000"});
  ASSERT_EQ(insert.exitCode, 0) << insert.err;
  // insert was given no --seed, so its lines carry the default seed; with "abc" still set they
  // would not verify.
  agent::SetSealSeed(m_site.defaultSeed);
  std::istringstream in(testsupport::ReadHostFile(script));
  std::vector<std::string> commands;
  bool inCommands = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "[Commands]")
      inCommands = true;
    else if (inCommands && !line.empty()) {
      std::string text;
      EXPECT_TRUE(agent::VerifySeal(line, &text)) << line;
      commands.push_back(agent::KeywordOf(text));
    }
  }
  // The single COPYFILE line of SETUP.TXT arrives behind two lines that insert adds itself.
  EXPECT_EQ(commands, (std::vector<std::string>{"COPYMARK", "START_DISTRIBUTION", "COPYFILE"}));
  EXPECT_THAT(testsupport::ReadHostFile(script),
              HasSubstr("Password=" + agent::FormatSeed(m_site.defaultSeed) + "\r\n"));
  // A script outside the root's files is refused.
  ProgramRun outside =
      Fleetmgr({"insert", "--root", m_managerRoot, "--site", m_siteFile, "--script", m_dir + "/plain.txt", "--lines",
                ManagerFile("C:\\NEW\\SETUP.TXT"), "--id", "1", "--name", "X"});
  EXPECT_EQ(outside.exitCode, 1);
  EXPECT_THAT(outside.err, HasSubstr("must lie under the root's files directory"));
}

TEST_F(FleetmgrE2e, TwoHundredClientsOfFiftyStatusCallsAreAllRecordedOnce) {
  StartManager();
  constexpr int kClients = 200, kCalls = 50;
  // Returns an empty text when every call succeeded, otherwise what went wrong. 200 stations of 50
  // calls make 10000.
  std::string failure = CallStatusFromStations(m_manager.Address(), m_site.linkPassword, kClients, kCalls);
  ASSERT_EQ(failure, "");
  std::map<std::string, int> seen;
  for (const auto& call : RecordedCalls("StatusDatabase")) {
    EXPECT_EQ(call[kStatus], "0");
    ++seen[call[kArguments]];
  }
  // 10000 different argument texts rule out foreign calls once the loops below find each expected
  // one; a count of 1 rules out a call recorded twice. This works because each station and call
  // number has its own arguments.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kClients * kCalls));
  for (int t = 0; t < kClients; ++t) {
    for (int i = 0; i < kCalls; ++i) {
      auto it = seen.find(StationStatusArguments(t, i));
      ASSERT_NE(it, seen.end()) << t << "/" << i;
      ASSERT_EQ(it->second, 1) << t << "/" << i;
    }
  }
}

}  // namespace
}  // namespace e2e
