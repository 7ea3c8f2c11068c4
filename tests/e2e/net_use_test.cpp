// `station net use` in its own process and the agent's platform in this one: both see the same
// connections of the station.
#include <stdio.h>
#include <sys/wait.h>

#include "platform/drive.h"
#include "platform/wnet.h"
#include "tests/support/station_test.h"

namespace {

// Gives the station an open share and one that takes only alice with her password. The tool is
// started with this station's root, so connections made in either process can be compared.
class NetUseTest : public testsupport::StationTest {
 protected:
  void Configure(win::StationConfig& cfg) override {
    cfg.shares.push_back({"\\\\SRV\\DATA", m_root + "/shares/data", "", ""});
    cfg.shares.push_back({"\\\\SECURE\\VAULT", m_root + "/shares/vault", "alice", "s3cret"});
  }
  // Runs `station --root <this station> net use ARGS`; *out gets its standard output.
  int NetUse(const std::string& args, std::string* out) {
    // The shell parses args unquoted, so callers put single quotes around backslashes and "*"
    // themselves. 2>&1 sends error text down the same pipe, where the tests look for error
    // numbers.
    std::string command = "'" + testsupport::BinaryDir() + "/station' --root '" + m_root + "' net use " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    out->clear();
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out->append(buffer, n);
    int status = ::pclose(pipe);
    // A tool ended by a signal gives -1, distinct from its own exit code 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string RemoteOf(const std::string& local) {
    std::string remote;
    win::DWORD length = 260;
    // A letter without a connection gives "", which the check after /delete relies on.
    return win::WNetGetConnectionA(local, &remote, &length) == 0 ? remote : "";
  }
};

TEST_F(NetUseTest, ConnectionsMadeByTheToolAreSeenHereAndTheOtherWay) {
  std::string out;
  ASSERT_EQ(NetUse("Y: '\\\\SRV\\DATA'", &out), 0) << out;
  EXPECT_EQ(RemoteOf("Y:"), "\\\\SRV\\DATA");
  EXPECT_EQ(win::GetDriveType("Y:\\"), win::DRIVE_REMOTE);
  // Written by drive letter and read back by share name, so both must reach the same directory.
  WriteText("Y:\\F.TXT", "through the tool's letter");
  EXPECT_EQ(ReadText("\\\\SRV\\DATA\\F.TXT"), "through the tool's letter");

  win::NETRESOURCE r;
  r.lpLocalName = "X:";
  r.lpRemoteName = "\\\\SECURE\\VAULT";
  // The password comes before the user name in this call.
  ASSERT_EQ(win::WNetAddConnection2A(r, "s3cret", "alice", 0), 0u);
  ASSERT_EQ(NetUse("", &out), 0) << out;
  EXPECT_NE(out.find("X:   \\\\SECURE\\VAULT"), std::string::npos) << out;
  EXPECT_NE(out.find("Y:   \\\\SRV\\DATA"), std::string::npos) << out;

  EXPECT_EQ(NetUse("Y: /delete", &out), 0) << out;
  EXPECT_EQ(RemoteOf("Y:"), "");
}

TEST_F(NetUseTest, ToolReportsTheErrorsWindowsGives) {
  std::string out;
  EXPECT_EQ(NetUse("W: '\\\\SECURE\\VAULT' /user:alice wrong", &out), 1);
  EXPECT_NE(out.find("error 86"), std::string::npos) << out;
  // The refused W: attempt does not block this one; "*" lets the tool choose the letter, here Z:.
  EXPECT_EQ(NetUse("'*' '\\\\SECURE\\VAULT' /user:alice s3cret", &out), 0) << out;
  EXPECT_EQ(out, "Z: \\\\SECURE\\VAULT\n");
  EXPECT_EQ(NetUse("C: '\\\\SRV\\DATA'", &out), 1);
  EXPECT_NE(out.find("error 85"), std::string::npos) << out;
  EXPECT_EQ(NetUse("Q: /delete", &out), 1);
  EXPECT_NE(out.find("error 2250"), std::string::npos) << out;
  // Only Z: is listed, so none of the three failed commands left or removed a connection.
  EXPECT_EQ(NetUse("", &out), 0);
  EXPECT_EQ(out, "Z:   \\\\SECURE\\VAULT\n");
}

}  // namespace
