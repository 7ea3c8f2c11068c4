// linetest as a whole process in a fresh station against a real fleetmgr over loopback.
#include <gmock/gmock.h>
#include <openssl/sha.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "platform/process.h"
#include "tests/e2e/manager_process.h"
#include "tests/support/process_reaper.h"

namespace e2e {
namespace {

// Computed with OpenSSL, so the digests printed by fleetmgr are checked against an implementation
// the test calls directly.
std::string Sha256(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  char hex[2 * SHA256_DIGEST_LENGTH + 1];
  // Each call writes two digits and a terminating null, and the next one overwrites that null. The
  // last, for byte 31, writes to positions 62 to 64, which fills the 65 characters exactly.
  for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

// The seed is fixed, so each call with the same length gives the same bytes and a failing run can
// be repeated.
std::string RandomBytes(size_t n) {
  std::mt19937 gen(17);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

// The complete wording of the box, compared character by character, including the two blanks
// between the sentences.
const char kText1000[] =
    "[Error] Can't determine TransportType from WSAGENT.INI or INSTALL.INI.  Make sure you are mapped to the drive.";
const char kText1001[] =
    "[Error] Can't determine ClientNetworkAddress from WSAGENT.INI or INSTALL.INI.  Please specify on the command "
    "line.";

// Gives the tests a linetest that starts from the settings in its program directory. A test starts
// the manager first, because the address written into the settings or put on the command line is
// known only then.
class LineTestE2e : public ManagerTest {
 protected:
  // linetest lives in C:\DESKWARD\ of the station. The tail goes as host arguments split at its
  // blanks; the platform rebuilds the same text from them (no argument needs quoting).
  ProgramRun LineTest(const std::string& tail) {
    // The program's name comes first; the words of the tail follow as separate arguments.
    std::vector<std::string> args = {"linetest"};
    std::istringstream words(tail);
    // Extraction skips runs of blanks, so their number is lost here. The test that depends on
    // exact blanks starts the program through WinExec instead.
    for (std::string word; words >> word;) args.push_back(word);
    return RunProgram(m_dir, args, {{"DESKWARD_MODULE_DOS", "C:\\DESKWARD\\LINETEST.EXE"}});
  }
  // The program directory's WSAGENT.INI for the running manager (address empty: none).
  void AgentSettings(const std::string& address, const std::string& more = "") {
    // Extra lines go in before the next section header and so belong to [Control]. With an empty
    // address the key is still written, but without a value.
    WriteText("C:\\DESKWARD\\WSAGENT.INI", "[Control]\r\nTransportType=XPTCP.DLL\r\n" + more +
                                               "[XPTCP.DLL]\r\nClientNetworkAddress=" + address + "\r\n");
  }
  void PayloadAndInbox() {
    // 300 * 1024 + 7 is 307207 bytes, the size the listing must show. The odd 7 bytes keep the
    // length from being a multiple of 1024.
    WriteText("C:\\DATA\\PAYLOAD.BIN", RandomBytes(300 * 1024 + 7));
    std::filesystem::create_directories(ManagerFile("C:\\INBOX"));
  }
};

TEST_F(LineTestE2e, ConnectsAndSendsOneFileThatArrivesWhole) {
  StartManager();
  AgentSettings(m_manager.Address());
  PayloadAndInbox();
  ProgramRun run = LineTest("-SC:\\DATA\\PAYLOAD.BIN -DC:\\INBOX\\PAYLOAD.BIN");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The order counts: the box about the connection comes first and the one about the copied file
  // second.
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"[OK] " + m_manager.Address() + " is up and running",
                                               "[Copied] C:\\DATA\\PAYLOAD.BIN"}));
  const std::string sent = Sha256(ReadText("C:\\DATA\\PAYLOAD.BIN"));
  EXPECT_EQ(Sha256(testsupport::ReadHostFile(ManagerFile("C:\\INBOX\\PAYLOAD.BIN"))), sent);
  // The manager's own listing of what it holds agrees.
  ProgramRun status = RunProgram(m_dir, {"fleetmgr", "status", "--root", m_managerRoot});
  // Checks the whole line, from the record's name to the line end. Four backslashes in the literal
  // are two in the output, because the listing doubles those of the path.
  EXPECT_NE(status.out.find("file\tC:\\\\INBOX\\\\PAYLOAD.BIN\t307207\t" + sent + "\n"), std::string::npos)
      << status.out;
  // ... and so does its record of the transfer: time, partner, path, size and the digest the
  // transfer was checked against.
  std::vector<std::string> receipts;
  std::istringstream lines(status.out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("received\t", 0) == 0) receipts.push_back(line);
  ASSERT_EQ(receipts.size(), 1u) << status.out;
  // Only the end of the record is fixed. The time and the partner in front of it differ from run
  // to run, so the comparison leaves them out.
  const std::string tail = "\tC:\\\\INBOX\\\\PAYLOAD.BIN\t307207\t" + sent;
  // Guards the subtraction below: with a shorter record the unsigned difference would wrap and
  // substr would throw.
  ASSERT_GT(receipts[0].size(), tail.size());
  EXPECT_EQ(receipts[0].substr(receipts[0].size() - tail.size()), tail) << receipts[0];
}

TEST_F(LineTestE2e, QuietRunWithEverySwitchShowsNothing) {
  StartManager();
  AgentSettings("");  // the manager comes from the command line
  PayloadAndInbox();
  // The switches are in lower case here and in upper case in the test before, so both spellings
  // are covered. The manager's address stands last, without a switch.
  ProgramRun run = LineTest("-q -a 1 -sC:\\DATA\\PAYLOAD.BIN -dC:\\INBOX\\Q.BIN " + m_manager.Address());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(Boxes().empty()) << run.err;
  // With no box to look at, the received bytes are the proof that the transfer took place.
  EXPECT_EQ(testsupport::ReadHostFile(ManagerFile("C:\\INBOX\\Q.BIN")), ReadText("C:\\DATA\\PAYLOAD.BIN"));
}

TEST_F(LineTestE2e, SettingsFromTheInstallationFileAndDialUp) {
  StartManager();
  // WSAGENT.INI names neither the transport nor the manager; INST32.INI beside it does, and asks
  // for the phone book's connection OFFICE.
  WriteText("C:\\DESKWARD\\WSAGENT.INI", "[Control]\r\nDialup=0\r\n");
  WriteText("C:\\DESKWARD\\INST32.INI",
            "[Control]\r\nTransportType=XPTCP.DLL\r\nDialup=1\r\n[XPTCP.DLL]\r\n"
            "ClientNetworkAddress=" +
                m_manager.Address() +
                "\r\n[Dialup]\r\n"
                "OverridePhoneNumber=OFFICE\r\n");
  // The phone book holds a comment line and the entry OFFICE, the name that OverridePhoneNumber
  // asks for; the comment must not disturb the search.
  WriteHostFile(m_root + "/phonebook/VANTORIX.pbk", "; the site's lines\nOFFICE=5551234\n");
  // Nothing is passed on the command line, so transport, address and connection can come only from
  // the files.
  EXPECT_EQ(LineTest("").exitCode, 0);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"[OK] " + m_manager.Address() + " is up and running"});
}

TEST_F(LineTestE2e, StartedInTheStationItGetsTheLineAsItStands) {
  testsupport::ProcessReaper reaper;
  StartManager();
  AgentSettings("");
  PayloadAndInbox();
  const std::string program = Host("C:\\DESKWARD\\LINETEST.EXE");
  // copy_file does not create missing directories, so the program's directory has to exist before
  // the copy.
  std::filesystem::create_directories(std::filesystem::path(program).parent_path());
  std::filesystem::copy_file(testsupport::BinaryDir() + "/linetest", program);
  // Blanks after each switch are skipped; the manager name keeps its inner and trailing blanks.
  ASSERT_GE(win::WinExec("C:\\DESKWARD\\LINETEST.EXE   -SC:\\DATA\\PAYLOAD.BIN  \t -DC:\\INBOX\\W.BIN  " +
                             m_manager.Address() + "  x  ",
                         win::SW_SHOWNORMAL),
            32u);
  // The program runs as a process of its own, so its box is waited for, up to 60 seconds.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !Boxes().empty(); }, 60000));
  // The message repeats the name with the x and the blanks around it, which shows that the rest of
  // the line was taken as one name and not cut at a blank.
  EXPECT_EQ(Boxes(),
            std::vector<std::string>{"[Error] Transport error:Invalid address " + m_manager.Address() + "  x  "});
}

// One case of the table below: the settings to write, the command line to run and the boxes that
// must appear, in order. The rows fill the members by position, so a new member belongs at the end
// with a default, as instIni has.
struct FailureRow {
  // Becomes part of the test's name, such as Row7, and must therefore be unique in the table.
  int n;
  const char* what;
  const char* tail;                // the command line; "@" stands for the manager's address
  const char* agentIni;            // C:\DESKWARD\WSAGENT.INI; "@" as above
  const char* siteKey;             // the station's site file: key to change (null: shipped)
  const char* siteValue;           // its value; empty drops the key
  std::vector<std::string> boxes;  // "@" as above; "~text": a box containing text
  const char* instIni = nullptr;   // C:\DESKWARD\INST32.INI, null: none
};

// GoogleTest finds this function through the argument's namespace and uses it to print the
// parameter, so a failure names the row instead of dumping its bytes.
void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.n << ": " << row.what; }

std::string WithAddress(std::string text, const std::string& address) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + address.size()))
    text.replace(at, 1, address);
  return text;
}

const char kTcpAgent[] = "[Control]\r\nTransportType=XPTCP.DLL\r\n[XPTCP.DLL]\r\nClientNetworkAddress=@\r\n";

class LineTestFailures : public LineTestE2e, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(LineTestFailures, ShowTheBoxOfTheTableAndEndWithZero) {
  const FailureRow& row = GetParam();
  SCOPED_TRACE(row.what);
  StartManager();
  PayloadAndInbox();
  // Written after StartManager, because the address that replaces "@" is not known before.
  if (row.agentIni) WriteText("C:\\DESKWARD\\WSAGENT.INI", WithAddress(row.agentIni, m_manager.Address()));
  // Taken as it stands: "@" is not replaced in this file.
  if (row.instIni) WriteText("C:\\DESKWARD\\INST32.INI", row.instIni);
  // Changes the station's site file once the manager is already running, so that in rows 9 and 10
  // the two sides disagree about a key or a password.
  if (row.siteKey) WriteText("C:\\WINDOWS\\DWSITE.INI", SiteFileWith(row.siteKey, row.siteValue));
  // The phone book knows OFFICE alone, which is why dialling NOSUCH in row 3 finds no connection.
  WriteHostFile(m_root + "/phonebook/VANTORIX.pbk", "OFFICE\n");
  ProgramRun run = LineTest(WithAddress(row.tail, m_manager.Address()));
  // The exit code is 0 in each row, even when the connection or the transfer fails; what went
  // wrong shows only in the boxes.
  EXPECT_EQ(run.exitCode, 0);
  std::vector<std::string> boxes = Boxes();
  // Has to stop the test on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(boxes.size(), row.boxes.size()) << run.err;
  for (size_t i = 0; i < boxes.size(); ++i) {
    std::string want = WithAddress(row.boxes[i], m_manager.Address());
    if (want[0] == '~') {
      // The mark itself is cut off, so "~password" looks for "password" anywhere in the box. It
      // serves where the full wording is not fixed by the table.
      EXPECT_THAT(boxes[i], ::testing::HasSubstr(want.substr(1)));
    } else {
      EXPECT_EQ(boxes[i], want);
    }
    // No box ever shows a secret of the site file.
    EXPECT_EQ(boxes[i].find("a198d4ef711d5887739f5cba90919726"), std::string::npos);
  }
  // Nothing that failed left a file at the manager.
  if (boxes.empty() || boxes.back().rfind("[Copied]", 0) != 0) {
    // This is the destination named by the rows that give -D. No row expects a [Copied] box, so a
    // file there would come from a transfer that should have failed.
    EXPECT_FALSE(std::filesystem::exists(ManagerFile("C:\\INBOX\\PAYLOAD.BIN")));
  }
}

// Some rows work in pairs. Rows 5 and 6 both give -S without -D, but only row 6 gets a connection
// and so the complaint about -D. Rows 1 and 13 expect the same box, the latter with SiteKey
// dropped. An empty list, as in rows 5 and 8, means that no box may appear.
INSTANTIATE_TEST_SUITE_P(
    Table, LineTestFailures,
    ::testing::Values(
        FailureRow{1,
                   "no transport type, also in quiet mode",
                   "-Q",
                   "[Control]\r\nDialup=0\r\n",
                   nullptr,
                   nullptr,
                   {kText1000}},
        FailureRow{2,
                   "no manager name, also in quiet mode",
                   "-Q",
                   "[Control]\r\nTransportType=XPTCP.DLL\r\n",
                   nullptr,
                   nullptr,
                   {kText1001}},
        FailureRow{3,
                   "dialling fails, also in quiet mode",
                   "-Q",
                   "[Control]\r\nTransportType=XPTCP.DLL\r\nDialup=1\r\n[XPTCP.DLL]\r\nClientNetworkAddress=@\r\n"
                   "[Dialup]\r\nOverridePhoneNumber=NOSUCH\r\n",
                   nullptr,
                   nullptr,
                   {"[Unable to dial manager] Unable to dial NOSUCH: no such connection in phone book VANTORIX"}},
        FailureRow{4, "connection fails", "*127.0.0.1:1", kTcpAgent, nullptr, nullptr, {"~[Error] "}},
        FailureRow{5,
                   "connection fails quietly; nothing about -D",
                   "-Q -SC:\\DATA\\PAYLOAD.BIN *127.0.0.1:1",
                   kTcpAgent,
                   nullptr,
                   nullptr,
                   {}},
        FailureRow{6,
                   "-S without -D, also in quiet mode",
                   "-Q -SC:\\DATA\\PAYLOAD.BIN",
                   kTcpAgent,
                   nullptr,
                   nullptr,
                   {"[Error] Specify Destination File with -D"}},
        FailureRow{7,
                   "sending fails",
                   "-SC:\\DATA\\NOSUCH.BIN -DC:\\INBOX\\PAYLOAD.BIN",
                   kTcpAgent,
                   nullptr,
                   nullptr,
                   {"[OK] @ is up and running", "~[Error] "}},
        FailureRow{8,
                   "sending fails quietly",
                   "-Q -SC:\\DATA\\NOSUCH.BIN -DC:\\INBOX\\PAYLOAD.BIN",
                   kTcpAgent,
                   nullptr,
                   nullptr,
                   {}},
        FailureRow{9,
                   "wrong site key is refused at connect",
                   "-SC:\\DATA\\PAYLOAD.BIN -DC:\\INBOX\\PAYLOAD.BIN",
                   kTcpAgent,
                   "SiteKey",
                   "0123456789abcdef-not-this-site",
                   {"~Security Violation"}},
        FailureRow{10,
                   "wrong link password is refused at the transfer",
                   "-SC:\\DATA\\PAYLOAD.BIN -DC:\\INBOX\\PAYLOAD.BIN",
                   kTcpAgent,
                   "LinkPassword",
                   "0x12345678",
                   {"[OK] @ is up and running", "~password"}},
        FailureRow{11,
                   "no site file secret: a clear start-up box",
                   "-Q",
                   kTcpAgent,
                   "SiteKey",
                   "",
                   {"~[LineTest] C:\\WINDOWS\\DWSITE.INI: [Site] SiteKey is missing"}},
        FailureRow{12,
                   "Dialup with an empty number in both files skips dialling",
                   "",
                   "[Control]\r\nTransportType=XPTCP.DLL\r\nDialup=1\r\n[XPTCP.DLL]\r\nClientNetworkAddress=@\r\n"
                   "[Dialup]\r\nOverridePhoneNumber=\r\n",
                   nullptr,
                   nullptr,
                   {"[OK] @ is up and running"},
                   "[Dialup]\r\nOverridePhoneNumber=\r\n"},
        FailureRow{13,
                   "the table's first box comes before any need of the site file",
                   "-Q",
                   "[Control]\r\nDialup=0\r\n",
                   "SiteKey",
                   "",
                   {kText1000}}),
    [](const ::testing::TestParamInfo<FailureRow>& row) { return "Row" + std::to_string(row.param.n); });

}  // namespace
}  // namespace e2e
