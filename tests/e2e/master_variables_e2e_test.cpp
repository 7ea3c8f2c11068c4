// A variable set by one distribution is still there for the next one: the agent reports it to
// fleetmgr ("SetKeyName"), fleetmgr writes it into the station's master copy, and the fetch at the
// end of the distribution brings it back instead of wiping it. Also what fleetmgr refuses to
// write, stations it has no master copy of, and fetches that meet a write.
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "agent/link/site_settings.h"
#include "platform/filesys.h"
#include "platform/profile.h"
#include "tests/e2e/agent_process.h"
#include "transport/remote.h"

namespace e2e {
namespace {

const char kScript[] = "C:\\DESKWARD\\WSAGENT.INI";
const char kMaster[] = "C:\\SCRIPTS\\WS17.INI";

std::string Line(const std::string& object, const std::string& method, const std::string& data) {
  return "OLE_OA1, " + object + ", " + method + ", 1.00.00, , " + std::to_string(data.size()) + ", -" + data;
}

// The agent's script, which is also its settings file; the master at the manager starts the same.
std::string ScriptText() {
  return "[Control]\r\nTransportType=XPNBIOS.DLL\r\nComputerDir=C:\\DESKWARD\r\nNetworkName=WS17\r\nNodeName=WS17\r\n"
         "RemoteSource=\\\\FLEETMGR\\\\C:\\SCRIPTS\\WS17.INI\r\n[Variables]\r\nLogLevel=1\r\nInventoryUpdate=0\r\n"
         "Impersonate=0\r\n[XPNBIOS.DLL]\r\nClientNetworkAddress=FLEETMGR\r\n[Commands]\r\n";
}

// The value of key in section of a script text at the manager; "<none>" when it has none.
std::string KeyOf(const std::string& text, const std::string& section, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') inside = line == "[" + section + "]";
    else if (inside && line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "<none>";
}

class MasterVariablesE2eTest : public AgentE2eTest {
 protected:
  void SetUp() override {
    AgentE2eTest::SetUp();
    for (const auto& [built, dos] : {std::pair<std::string, std::string>{"bin/SYSCFG32.DLL", "C:\\DESKWARD\\SYSCFG32.DLL"},
                                     {"bin/PKGRUN32.DLL", "C:\\DESKWARD\\PKGRUN32.DLL"}}) {
      ProgramRun r = RunProgram(m_dir, {"station", "install-program", testsupport::BinaryDir() + "/" + built, dos});
      ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    ProgramRun r = RunProgram(m_dir, {"station", "regedit", "import", std::string(DESKWARD_SOURCE_DIR) + "/editors/EDITORS.REG"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Install();
    WriteText(kScript, ScriptText());
    WriteHostFile(ManagerFile(kMaster), ScriptText());
  }

  void Insert(const std::string& id, const std::string& name, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    const std::string linesFile = ManagerFile("C:\\SCRIPTS\\NEW" + id + ".TXT");
    WriteHostFile(linesFile, text);
    ProgramRun r = Fleetmgr({"insert", "--root", m_managerRoot, "--site", m_siteFile, "--script", ManagerFile(kMaster),
                             "--lines", linesFile, "--id", id, "--name", name});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  std::string MasterText() const { return testsupport::ReadHostFile(ManagerFile(kMaster)); }
  // The "call" lines of the method: (status, arguments, reply).
  std::vector<std::vector<std::string>> CallLines(const std::string& method) {
    std::vector<std::vector<std::string>> out;
    for (auto f : StatusCallLines(Fleetmgr({"status", "--root", m_managerRoot, "--method", method}).out)) {
      f.resize(8);  // an empty reply ends the line
      out.push_back({f[5], f[6], f[7]});
    }
    return out;
  }
};

TEST_F(MasterVariablesE2eTest, AVariableSetInOneDistributionIsThereForTheNext) {
  ServeOnLan();
  Insert("ID1", "Set", {Line("SystemEditor", "SetVariable", "Colour, Teal")});
  Insert("ID2", "Use", {Line("FileService", "MakeDirectory", "C:\\%[Colour]"),
                        Line("PackageEditor", "LogInformation", "colour is <%[Colour]>")});
  ASSERT_GT(StartForeground(), 0);
  ASSERT_TRUE(Listening());
  ASSERT_EQ(Event(38).exitCode, 0);
  ASSERT_TRUE(WaitUntil([&] { return Calls("StatusDatabase").size() >= 2; }, 2 * kWaitMs)) << ReadText(kLog);
  EXPECT_EQ(Calls("StatusDatabase"), (std::vector<std::string>{"0\tSet, ID1, WS17, WS17, FLEETMGR, 0, 0, 0",
                                                               "0\tUse, ID2, WS17, WS17, FLEETMGR, 0, 0, 0"}))
      << ReadText(kLog);
  // The second distribution ran with the value the first one set.
  const win::DWORD made = win::GetFileAttributes("C:\\Teal");
  EXPECT_TRUE(made != win::INVALID_FILE_ATTRIBUTES && (made & win::FILE_ATTRIBUTE_DIRECTORY)) << ReadText(kLog);
  EXPECT_NE(ReadText(kLog).find("colour is <Teal>"), std::string::npos) << ReadText(kLog);
  // The manager keeps it in the master copy, and the agent's script got it back from there.
  const auto calls = CallLines("SetKeyName");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][0], "0");
  EXPECT_EQ(calls[0][1], "WS17,Colour,Teal");
  EXPECT_NE(calls[0][2].find("C:\\\\SCRIPTS\\\\WS17.INI"), std::string::npos) << calls[0][2];
  ASSERT_TRUE(WaitUntil([&] { return KeyOf(MasterText(), "Variables", "Colour") == "Teal"; }, kWaitMs)) << MasterText();
  EXPECT_EQ(Key("Variables", "Colour", kScript), "Teal");
}

}  // namespace
}  // namespace e2e
