// DriveMapping over real shares of a test station: the tables, the transport form, StreetTalk
// and NetWare names, drives already connected, new connections, credentials, server sessions
// and the release of the agent's drives.
#include "agent/methods/drive_mapping.h"

#include "platform/drive.h"
#include "platform/faults.h"
#include "platform/path.h"
#include "platform/sysinfo.h"
#include "platform/wnet.h"
#include "tests/support/family_test.h"

namespace {

using agent::DriveMapping;
using agent::LetterState;

// Checks the translation of network names to drive letters and back on a station whose shares are
// directories under the test root. The ToLetter and FromLetter helpers fold the returned flag and
// the path into one string, so one comparison covers both. Drives made with Connect play the part
// of someone else's, while letters the mapping connects itself are the ones DisconnectAgentDrives
// gives back. Settings and tables are read once per mapping, so a test writes its INI files before
// it uses the DriveMapping.
class DriveMappingTest : public testsupport::FamilyTest {
 protected:
  void Configure(win::StationConfig& cfg) override {
    FamilyTest::Configure(cfg);
    for (const char* unc : {"\\\\SRV\\DATA", "\\\\SRV\\SHARE", "\\\\SRV\\APPS", "\\\\NW1\\SYS", "\\\\APPS@SALES@ORG"}) {
      // The list's current size names the directory. It grows with each push_back, so the shares
      // added here do not end up in the same place.
      cfg.shares.push_back({unc, m_root + "/shares/" + std::to_string(cfg.shares.size()), "", ""});
    }
    // The only share added here with a user name and password; a connection without them fails.
    cfg.shares.push_back({"\\\\SECURE\\VAULT", m_root + "/shares/vault", "alice", "s3cret"});
  }
  void TearDown() override {
    win::SetCurrentDirectoryDos("C:\\");
    FamilyTest::TearDown();
  }
  void ManagerFile(const std::string& text) { WriteText("C:\\WINDOWS\\FLEETMGR.INI", text); }
  // MapToLetter rewrites the path in place, so it works on a copy. A failure gives "false:" plus
  // whatever the path holds then, which also shows that a refused path was left unchanged.
  static std::string ToLetter(DriveMapping& m, const std::string& path, bool mayConnect = true,
                              const std::string& station = "") {
    std::string p = path;
    return m.MapToLetter(&p, station, mayConnect) ? p : "false:" + p;
  }
  static std::string FromLetter(DriveMapping& m, const std::string& path, const std::string& station = "") {
    std::string p = path;
    return m.MapFromLetter(&p, station) ? p : "false:" + p;
  }
  // An empty result means that the query failed, as it does for a letter with no connection.
  static std::string RemoteOf(char letter) {
    std::string remote;
    win::DWORD length = 260;
    return win::WNetGetConnectionA(std::string(1, letter) + ":", &remote, &length) == 0 ? remote : "";
  }
  // ASSERT_EQ needs a function returning void, and its failure leaves only this helper, not the
  // calling test. An empty local name opens a session without a drive letter.
  static void Connect(const std::string& local, const std::string& remote) {
    win::NETRESOURCE r;
    r.lpLocalName = local;
    r.lpRemoteName = remote;
    ASSERT_EQ(win::WNetAddConnection2A(r, nullptr, nullptr, 0), 0u) << local << " " << remote;
  }
  static bool SessionExists(const std::string& server) {
    // Cancelling is the probe: it succeeds only for an existing session (and removes it).
    return win::WNetCancelConnection2A(server, 0, true) == win::ERROR_SUCCESS;
  }
};

DESKWARD_PER_FAMILY(DriveMappingTest);

TEST_P(DriveMappingTest, ToLetterTableMapsWithoutLookingAtDrives) {
  // Only the first line is a usable entry, and its leading blanks are dropped. A line without an
  // equals sign and one with an empty key are ignored, so the table has one entry.
  ManagerFile("[MapToLetter]\r\n  \\\\SRV\\APPS=G:\\\r\nno equals sign\r\n=X:\\\r\n");
  DriveMapping m;
  EXPECT_EQ(ToLetter(m, "\\\\srv\\apps\\word\\x.exe", false), "G:\\word\\x.exe");
  ASSERT_EQ(m.ToLetterTable().size(), 1u);
  EXPECT_EQ(m.ToLetterTable()[0].key, "\\\\SRV\\APPS");
  // Bit 0 is A:, so bit 2 alone means that only C: exists.
  EXPECT_EQ(win::GetLogicalDrives(), 1u << 2);  // nothing was connected
  EXPECT_EQ(m.Letter('G'), LetterState::Free);
}

TEST_P(DriveMappingTest, FromLetterTableGivesTheNetworkName) {
  ManagerFile("[MapFromLetter]\r\nG:=\\\\SRV\\APPS\r\nK:=L:\\ELSEWHERE\r\n");
  DriveMapping m;
  EXPECT_EQ(FromLetter(m, "G:\\WORD\\X.EXE"), "\\\\SRV\\APPS\\WORD\\X.EXE");
  // A table value that is a drive path again goes on to the drive rules.
  EXPECT_EQ(FromLetter(m, "K:\\F.TXT", "WS1"), "\\\\WS1\\\\L:\\ELSEWHERE\\F.TXT");
}

TEST_P(DriveMappingTest, ConnectedDriveMapsBothWays) {
  Connect("H:", "\\\\SRV\\DATA");
  WriteText("\\\\SRV\\DATA\\F.TXT", "on the server");
  DriveMapping m;
  std::string local = ToLetter(m, "\\\\SRV\\DATA\\F.TXT", false);
  EXPECT_EQ(local, "h:\\F.TXT");
  EXPECT_EQ(ReadText(local), "on the server");
  // A share name with nothing after it still gives a root path with its backslash, not a bare
  // drive.
  EXPECT_EQ(ToLetter(m, "\\\\srv\\data", false), "h:\\");
  EXPECT_EQ(FromLetter(m, "H:\\F.TXT"), "\\\\SRV\\DATA\\F.TXT");
  EXPECT_EQ(FromLetter(m, "h:\\F.TXT", "WS1"), "\\\\SRV\\DATA\\F.TXT");
  // The drive's name must end where a component ends.
  EXPECT_EQ(ToLetter(m, "\\\\SRV\\DATAX\\F.TXT", false), "false:\\\\SRV\\DATAX\\F.TXT");
  EXPECT_EQ(m.Letter('H'), LetterState::Unavailable);  // someone else's drive
}

TEST_P(DriveMappingTest, TransportFormNamesThisStation) {
  DriveMapping m;
  struct Row {
    int n;
    const char* path;
    const char* station;
    const char* expected;
  };
  // Both spellings of the transport form are covered. A path that names another station is refused
  // and stays as it was, while a plain drive path passes through.
  const Row rows[] = {
      {1, "\\\\WS1\\\\C:\\TEMP\\F.TXT", "WS1", "C:\\TEMP\\F.TXT"},
      {2, "\\\\ws1\\\\C:\\TEMP\\F.TXT", "WS1", "C:\\TEMP\\F.TXT"},
      {3, "\\\\WS1\\\\C:\\TEMP\\F.TXT", "WS2", "false:\\\\WS1\\\\C:\\TEMP\\F.TXT"},
      {4, "::WS1::C:\\TEMP\\F.TXT", "WS1", "C:\\TEMP\\F.TXT"},
      {5, "::WS1::C:\\TEMP\\F.TXT", "WS2", "false:::WS1::C:\\TEMP\\F.TXT"},
      {6, "\\\\ANY\\\\C:\\F.TXT", "", "C:\\F.TXT"},  // no station: the server is not checked
      {7, "C:\\TEMP\\F.TXT", "WS1", "C:\\TEMP\\F.TXT"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(ToLetter(m, row.path, false, row.station), row.expected);
  }
  std::string network = FromLetter(m, "C:\\TEMP\\F.TXT", "WS1");
  EXPECT_EQ(network, "\\\\WS1\\\\C:\\TEMP\\F.TXT");
  EXPECT_EQ(ToLetter(m, network, false, "WS1"), "C:\\TEMP\\F.TXT");
  // Without a station name there is no prefix to add, so a local path comes back unchanged and
  // still counts as success.
  EXPECT_EQ(FromLetter(m, "C:\\TEMP\\F.TXT"), "C:\\TEMP\\F.TXT");
  EXPECT_EQ(FromLetter(m, "\\\\SRV\\DATA\\F.TXT", "WS1"), "\\\\SRV\\DATA\\F.TXT");
  EXPECT_EQ(FromLetter(m, "1:\\F.TXT", "WS1"), "false:1:\\F.TXT");
}

TEST_P(DriveMappingTest, UnmappedShareConnectsTheHighestFreeLetter) {
  WriteText("\\\\SRV\\SHARE\\F.TXT", "shared");
  DriveMapping m;
  // Connecting is not allowed here, so an unmapped share fails, and the empty Z: below confirms
  // that no connection was tried and kept.
  EXPECT_EQ(ToLetter(m, "\\\\SRV\\SHARE\\F.TXT", false), "false:\\\\SRV\\SHARE\\F.TXT");
  EXPECT_EQ(RemoteOf('Z'), "");
  std::string local = ToLetter(m, "\\\\SRV\\SHARE\\F.TXT");
  EXPECT_EQ(local, "Z:\\F.TXT");
  EXPECT_EQ(ReadText(local), "shared");
  EXPECT_EQ(RemoteOf('Z'), "\\\\SRV\\SHARE");  // \\SRV alone failed first
  EXPECT_EQ(m.Letter('Z'), LetterState::ConnectedByAgent);
  // Servers are looked up without their leading backslashes and regardless of case.
  EXPECT_EQ(m.Servers().Flags("srv"), agent::kServerReachable);
  // Now the drive exists: the same path maps to it, with a lower-case letter.
  EXPECT_EQ(ToLetter(m, "\\\\SRV\\SHARE\\F.TXT", false), "z:\\F.TXT");
  // The next share takes the next letter down.
  EXPECT_EQ(ToLetter(m, "\\\\SRV\\APPS"), "Y:\\");
}

TEST_P(DriveMappingTest, LettersInUseAreSkipped) {
  Connect("Z:", "\\\\SRV\\DATA");
  DriveMapping m;
  EXPECT_EQ(ToLetter(m, "\\\\SRV\\SHARE\\F.TXT"), "Y:\\F.TXT");
  EXPECT_EQ(m.Letter('Z'), LetterState::Unavailable);
  // A letter that turns out to be assigned when connecting: the next lower one is tried.
  win::faults::FailNext("WNetAddConnection2", "\\\\SRV\\APPS", win::ERROR_ALREADY_ASSIGNED);
  // Y: went to the previous share and X: meets the injected error, so W: is next.
  EXPECT_EQ(ToLetter(m, "\\\\SRV\\APPS\\F.TXT"), "W:\\F.TXT");
  EXPECT_EQ(RemoteOf('X'), "");
  // No letter left at all.
  win::faults::FailNext("WNetAddConnection2", "\\\\NW1\\SYS", win::ERROR_ALREADY_ASSIGNED, 26);
  // Twenty-six failures are one for each letter of the alphabet, enough to outlast the candidates.
  // The path must come back unchanged.
  EXPECT_EQ(ToLetter(m, "\\\\NW1\\SYS\\F.TXT"), "false:\\\\NW1\\SYS\\F.TXT");
}

TEST_P(DriveMappingTest, StreetTalkAndNetWareNames) {
  struct Row {
    int n;
    const char* path;
    const char* nt;
    const char* win95;
  };
  // The third backslash of a StreetTalk name and the colon after a NetWare volume are not part of
  // the share name: \\NW1\SYS:\PUBLIC is reached through \\NW1\SYS.
  const Row rows[] = {
      {1, "\\\\\\APPS@SALES@ORG\\WORD\\X.EXE", "Z:\\WORD\\X.EXE", "Z:\\WORD\\X.EXE"},
      // Only the 95 family's StreetTalk client knows the "StreetTalk" root.
      {2, "\\\\\\StreetTalk\\APPS@SALES@ORG\\WORD\\X.EXE", "false", "Z:\\WORD\\X.EXE"},
      {3, "\\\\NW1\\SYS:\\PUBLIC\\F.TXT", "Z:\\PUBLIC\\F.TXT", "Z:\\PUBLIC\\F.TXT"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    DriveMapping m;
    std::string p = row.path;
    bool ok = m.MapToLetter(&p, "", true);
    EXPECT_EQ(ok ? p : "false", IsNt() ? row.nt : row.win95);
    // Gives Z: back, so that the next row's new mapping starts from the same letter.
    EXPECT_TRUE(m.DisconnectAgentDrives());
  }
}

TEST_P(DriveMappingTest, StreetTalkDriveGivesItsNameBack) {
  Connect("S:", "\\\\APPS@SALES@ORG");
  DriveMapping m;
  // The connection is known as \\APPS@SALES@ORG, but the result has three backslashes, the form
  // ToLetter accepts on the next line.
  EXPECT_EQ(FromLetter(m, "S:\\WORD\\X.EXE"), "\\\\\\APPS@SALES@ORG\\WORD\\X.EXE");
  EXPECT_EQ(ToLetter(m, "\\\\\\APPS@SALES@ORG\\WORD\\X.EXE", false), "s:\\WORD\\X.EXE");
}

TEST_P(DriveMappingTest, DisabledMappingLeavesPathsAlone) {
  struct Row {
    int n;
    const char* file;
    const char* text;
    bool enabled;
  };
  // In row 3 the value 0x1 switches mapping off just as 0 does, while 2 leaves it on: only zero
  // disables, and hexadecimal is not understood. Row 7 has the key in a section that is not
  // consulted.
  const Row rows[] = {
      {1, "C:\\WINDOWS\\FLEETMGR.INI", "[Vantorix]\r\nEnableMapping=0\r\n", false},
      {2, "C:\\INSTALL.INI", "[Variables]\r\nEnableMapping=0\r\n", false},
      {3, "C:\\WSAGENT.INI", "[Variables]\r\nEnableMapping= 0x1\r\n", false},
      {4, "C:\\WINDOWS\\WSAGENT\\WSAGENT.INI", "[Variables]\r\nEnableMapping=0\r\n", false},
      {5, "C:\\WSAGENT\\WSAGENT.INI", "[Variables]\r\nEnableMapping=0\r\n", false},  // boot drive
      {6, "C:\\WINDOWS\\FLEETMGR.INI", "[Vantorix]\r\nEnableMapping=2\r\n", true},
      {7, "C:\\WSAGENT.INI", "[Control]\r\nEnableMapping=0\r\n", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    WriteText(row.file, row.text);
    DriveMapping m;
    EXPECT_EQ(m.Enabled(), row.enabled);
    if (!row.enabled) {
      // Switched off, the calls still succeed and hand the path back. Only the transport form
      // naming this station is still reduced to its local path.
      EXPECT_EQ(ToLetter(m, "\\\\SRV\\SHARE\\F.TXT"), "\\\\SRV\\SHARE\\F.TXT");
      EXPECT_EQ(FromLetter(m, "C:\\F.TXT", "WS1"), "C:\\F.TXT");
      EXPECT_EQ(ToLetter(m, "\\\\WS1\\\\C:\\F.TXT", true, "WS1"), "C:\\F.TXT");
      EXPECT_TRUE(m.DisconnectAgentDrives());
      EXPECT_EQ(RemoteOf('Z'), "");
    }
    // The file must go before the next row, because the first settings file found decides and a
    // leftover one could hide the next.
    ASSERT_EQ(std::remove(Host(row.file).c_str()), 0);
  }
}

TEST_P(DriveMappingTest, FirstExistingSettingsFileDecides) {
  WriteText("C:\\INSTALL.INI", "[Variables]\r\nEnableMapping=1\r\n");
  WriteText("C:\\WSAGENT.INI", "[Variables]\r\nEnableMapping=0\r\n");
  DriveMapping first;
  EXPECT_TRUE(first.Enabled());
  WriteText("C:\\AGENT\\WSAGENT.INI", "[Variables]\r\nEnableMapping=0\r\n");
  // The search depends on the current directory: from here it settles on a file that says 0
  // instead of C:\INSTALL.INI.
  win::SetCurrentDirectoryDos("C:\\AGENT");
  DriveMapping second;
  EXPECT_FALSE(second.Enabled());
}

TEST_P(DriveMappingTest, SettingsAreReadOncePerMapping) {
  DriveMapping m;
  EXPECT_TRUE(m.Enabled());
  // Written after the first use, so neither the switch nor the table entry reaches this mapping.
  ManagerFile("[Vantorix]\r\nEnableMapping=0\r\n[MapToLetter]\r\n\\\\SRV\\APPS=G:\\\r\n");
  EXPECT_TRUE(m.Enabled());
  EXPECT_TRUE(m.ToLetterTable().empty());
}

TEST_P(DriveMappingTest, CredentialsAreUsedForNewConnections) {
  WriteText("\\\\SECURE\\VAULT\\F.TXT", "secret");
  DriveMapping m;
  EXPECT_EQ(ToLetter(m, "\\\\SECURE\\VAULT\\F.TXT"), "false:\\\\SECURE\\VAULT\\F.TXT");
  m.SetNetworkCredentials("alice", "s3cret");
  // The same mapping succeeds once it has credentials, so the earlier failure is not held against
  // the server, and Z: is still free.
  std::string local = ToLetter(m, "\\\\SECURE\\VAULT\\F.TXT");
  EXPECT_EQ(local, "Z:\\F.TXT");
  EXPECT_EQ(ReadText(local), "secret");
  EXPECT_EQ(m.Servers().Flags("SECURE"), agent::kServerReachable);
  m.SetNetworkCredentials(std::nullopt, std::nullopt);
  // The drive has to go first: while it exists, the path would map to it without a new connection
  // and the missing credentials would not show.
  EXPECT_TRUE(m.DisconnectAgentDrives());
  EXPECT_EQ(ToLetter(m, "\\\\SECURE\\VAULT\\F.TXT"), "false:\\\\SECURE\\VAULT\\F.TXT");
}

TEST_P(DriveMappingTest, ServerThatCannotBeEnumeratedGetsASessionUntilTheEnd) {
  {
    // The inner block destroys the mapping before the session is looked for below.
    DriveMapping m;
    m.SetNetworkCredentials("alice", "s3cret");
    // Listing the server's shares is refused even with the right credentials, so the mapping opens
    // a session with the server itself.
    win::faults::FailNext("WNetOpenEnum", "\\\\SECURE", win::ERROR_ACCESS_DENIED);
    EXPECT_EQ(ToLetter(m, "\\\\SECURE\\VAULT\\F.TXT"), "Z:\\F.TXT");
    EXPECT_EQ(m.Servers().Flags("SECURE"), agent::kServerConnectedByAgent);
    EXPECT_TRUE(m.DisconnectAgentDrives());
    EXPECT_EQ(RemoteOf('Z'), "");
  }
  // The session went with the mapping.
  EXPECT_FALSE(SessionExists("\\\\SECURE"));
}

TEST_P(DriveMappingTest, SessionAlreadyThereCountsAsReached) {
  Connect("", "\\\\SRV");
  DriveMapping m;
  win::faults::FailNext("WNetOpenEnum", "\\\\SRV", win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(ToLetter(m, "\\\\SRV\\DATA"), "Z:\\");
  // No flag is set, so this session is not recorded as one the agent made.
  EXPECT_EQ(m.Servers().Flags("SRV"), 0);
  EXPECT_TRUE(SessionExists("\\\\SRV"));
}

TEST_P(DriveMappingTest, FailedServerSessionFailsTheMappingAndKeepsTheError) {
  DriveMapping m;
  win::faults::FailNext("WNetOpenEnum", "\\\\SRV", win::ERROR_ACCESS_DENIED);
  // The fault names the bare server, so connecting Z: to \\SRV\DATA still works. It is queued
  // twice because \\SRV itself is tried for the drive before it is tried for the session.
  win::faults::FailNext("WNetAddConnection2", "\\\\SRV", win::ERROR_NO_NET_OR_BAD_PATH, 2);
  EXPECT_EQ(ToLetter(m, "\\\\SRV\\DATA\\F.TXT"), "false:\\\\SRV\\DATA\\F.TXT");
  EXPECT_EQ(m.Servers().LastError(), win::ERROR_NO_NET_OR_BAD_PATH);
  EXPECT_EQ(m.Servers().LastErrorKind(), agent::ServerErrorKind::Connect);
  // The letter was connected before the session failed; it is released with the others.
  EXPECT_EQ(m.Letter('Z'), LetterState::ConnectedByAgent);
  EXPECT_TRUE(m.DisconnectAgentDrives());
  EXPECT_EQ(m.Letter('Z'), LetterState::Free);
}

TEST_P(DriveMappingTest, DisconnectReleasesOnlyTheAgentsDrives) {
  Connect("H:", "\\\\SRV\\DATA");
  DriveMapping m;
  ASSERT_EQ(ToLetter(m, "\\\\SRV\\SHARE\\F.TXT"), "Z:\\F.TXT");
  ASSERT_EQ(ToLetter(m, "\\\\SRV\\APPS\\F.TXT"), "Y:\\F.TXT");
  // Someone else drops Y: meanwhile: that letter cannot be read, but it is free again.
  ASSERT_EQ(win::WNetCancelConnection2A("Y:", 0, true), 0u);
  // The lost Y: makes the result false but does not stop the release of Z:. The next call has
  // nothing left to release and returns true.
  EXPECT_FALSE(m.DisconnectAgentDrives());
  EXPECT_EQ(RemoteOf('Z'), "");
  EXPECT_EQ(RemoteOf('H'), "\\\\SRV\\DATA");
  EXPECT_EQ(m.Letter('Z'), LetterState::Free);
  EXPECT_EQ(m.Letter('Y'), LetterState::Free);
  EXPECT_TRUE(m.DisconnectAgentDrives());
  // A drive the agent is working on still goes: the cancel is forced.
  ASSERT_EQ(ToLetter(m, "\\\\SRV\\SHARE\\F.TXT"), "Z:\\F.TXT");
  win::SetCurrentDirectoryDos("Z:\\");
  EXPECT_TRUE(m.DisconnectAgentDrives());
  EXPECT_EQ(RemoteOf('Z'), "");
}

TEST_P(DriveMappingTest, ResultsThatDoNotFitAreRefused) {
  std::string longName(250, 'D');
  ManagerFile("[MapToLetter]\r\n\\\\SRV\\LONG=C:\\" + longName + "\r\n");
  DriveMapping m;
  std::string path = "\\\\SRV\\LONG\\0123456789.TXT";
  EXPECT_EQ(ToLetter(m, path), "false:" + path);
  std::string local = "C:\\" + std::string(252, 'x');
  EXPECT_EQ(FromLetter(m, local, "WS17"), "false:" + local);
  EXPECT_EQ(FromLetter(m, local), local);
}

}  // namespace
