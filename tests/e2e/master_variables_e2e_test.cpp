// A variable set by one distribution is still there for the next one: the agent reports it to
// fleetmgr ("SetKeyName"), fleetmgr writes it into the station's master copy, and the fetch at the
// end of the distribution brings it back instead of wiping it. Also what fleetmgr refuses to
// write, stations it has no master copy of, and fetches that meet a write.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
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

// fleetmgr's writes of reported keys, called as a station's link calls it.
class MasterWritesE2eTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    std::string err;
    ASSERT_TRUE(UseStationSite(&m_site, &err)) << err;
    m_outside = m_dir + "/outside";
    WriteHostFile(ManagerFile(kMaster), Script("NetworkName=WS17"));
    WriteHostFile(ManagerFile("C:\\USERS\\JSMITH.INI"), Script("UserNetworkName=_JSMITH"));
    WriteHostFile(ManagerFile("D:\\OTHER\\ws18.ini"), Script("ComputerNetworkName=WS18"));
    WriteHostFile(ManagerFile("C:\\SCRIPTS\\NOTES.TXT"), Script("NetworkName=WS17"));
    // Scripts naming WS17 that the listener would not serve: behind a link to a directory and
    // a link to a file outside the root.
    WriteHostFile(m_outside + "/EVIL.INI", Script("NetworkName=WS17"));
    std::filesystem::create_symlink(m_outside, ManagerFile("C:\\LINKED"));
    std::filesystem::create_symlink(m_outside + "/EVIL.INI", ManagerFile("C:\\SCRIPTS\\ALIAS.INI"));
  }
  void TearDown() override {
    CRemote::SetSiteKey("");
    ManagerTest::TearDown();
  }

  static std::string Script(const std::string& identity) {
    return "[Control]\r\n" + identity + "\r\nRemoteSource=\\\\FLEETMGR\\\\C:\\SCRIPTS\\WS17.INI\r\n"
           "[Variables]\r\nLogLevel=1\r\n[Commands]\r\n; COPYMARK\r\n";
  }
  std::unique_ptr<CRemote> Client() {
    auto c = std::make_unique<CRemote>("XPTCP.DLL");
    EXPECT_EQ(c->Connect(m_manager.Address().c_str()), 0) << c->m_reply;
    c->SetPassword(m_site.linkPassword);
    return c;
  }
  // Every file under the root's files and the outside directory, with its bytes.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const std::string& dir : {m_managerRoot + "/files", m_outside})
      for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file() && !e.is_symlink()) files[e.path().string()] = testsupport::ReadHostFile(e.path());
    return files;
  }
  std::string Text(const std::string& dos) const { return testsupport::ReadHostFile(ManagerFile(dos)); }

  agent::SiteSettings m_site;
  std::string m_outside;
};

TEST_F(MasterWritesE2eTest, KeysGoIntoTheMasterCopiesThatNameTheStationAndBadOnesAreRefused) {
  StartManager();
  auto c = Client();
  const std::string master = "written into C:\\SCRIPTS\\WS17.INI";
  const struct {
    const char* arguments;
    int status;
    std::string reply;
  } rows[] = {
      {"WS17,Colour,blue", 0, "SetKeyName recorded; Colour " + master},
      {"ws17,Colour,green", 0, "SetKeyName recorded; Colour " + master},  // the name without case
      {" WS17 ,Path,C:\\A,B", 0, "SetKeyName recorded; Path " + master},  // the value keeps its commas
      {"WS17,Empty,", 0, "SetKeyName recorded; Empty " + master},
      {"_JSMITH,Shape,round", 0, "SetKeyName recorded; Shape written into C:\\USERS\\JSMITH.INI"},
      {"WS18,Size,10", 0, "SetKeyName recorded; Size written into D:\\OTHER\\ws18.ini"},
      {"WS99,Colour,red", 0, "SetKeyName recorded; no master copy of station WS99 was found"},
      {"WS17,Bad=Name,1", 4, "SetKeyName refused: the name holds \"=\"; nothing written"},
      {"WS17,]Name,1", 4, "SetKeyName refused: the name begins with \"]\"; nothing written"},
      {"WS17,[Name],1", 4, "SetKeyName refused: the name begins with \"[\"; nothing written"},
      {"WS17,;Name,1", 4, "SetKeyName refused: the name begins with \";\"; nothing written"},
      {"WS17,Name,two\r\n[Control]\r\nRemoteSource=x", 4,
       "SetKeyName refused: the value holds a line break or a zero character; nothing written"},
      {"WS17,Na\nme,1", 4, "SetKeyName refused: the name holds a line break or a zero character; nothing written"},
      {"WS17,Name\r,1", 4, "SetKeyName refused: the name holds a line break or a zero character; nothing written"},
      {"WS17,,1", 4, "SetKeyName refused: the name is empty; nothing written"},
      {"WS17,Colour", 4, "SetKeyName refused: the arguments must be STATION,NAME,VALUE; nothing written"},
      {" ,Colour,1", 4, "SetKeyName refused: no station named; nothing written"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments);
    const std::map<std::string, std::string> before = Files();
    EXPECT_EQ(c->ExecuteMethod("Vantorix.NAS_Batch", "SetKeyName", row.arguments, nullptr, 0, 0), row.status);
    EXPECT_EQ(c->m_reply, row.reply);
    if (row.status != 0 || row.reply.find("no master") != std::string::npos) {
      EXPECT_EQ(Files(), before);
    }
  }
  EXPECT_EQ(Text(kMaster), "[Control]\r\nNetworkName=WS17\r\nRemoteSource=\\\\FLEETMGR\\\\C:\\SCRIPTS\\WS17.INI\r\n"
                           "[Variables]\r\nLogLevel=1\r\nColour=green\r\nPath=C:\\A,B\r\nEmpty=\r\n"
                           "[Commands]\r\n; COPYMARK\r\n");
  EXPECT_EQ(KeyOf(Text("C:\\USERS\\JSMITH.INI"), "Variables", "Shape"), "round");
  EXPECT_EQ(KeyOf(Text("D:\\OTHER\\ws18.ini"), "Variables", "Size"), "10");
  // What the listener would not serve, and a file that is no script, stay as they were.
  EXPECT_EQ(testsupport::ReadHostFile(m_outside + "/EVIL.INI"), Script("NetworkName=WS17"));
  EXPECT_EQ(Text("C:\\SCRIPTS\\NOTES.TXT"), Script("NetworkName=WS17"));
  // Every call is in the record, refused ones with their status.
  m_manager.Stop();
  const std::vector<std::string> calls =
      StatusAndArguments(Fleetmgr({"status", "--root", m_managerRoot, "--method", "SetKeyName"}).out);
  ASSERT_EQ(calls.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(calls[i].substr(0, 2), std::to_string(rows[i].status) + "\t");
}

// A station fetching its master while keys are written into it gets a whole script every time,
// the old one or the new one, never a mix.
TEST_F(MasterWritesE2eTest, AFetchDuringTheWritesGetsAWholeScript) {
  std::string commands;
  for (int i = 0; i < 300; ++i) commands += "; line " + std::to_string(i) + " of a long script\r\n";
  const std::string tail = "; the end\r\n";
  WriteHostFile(ManagerFile(kMaster), Script("NetworkName=WS17") + commands + tail);
  StartManager();
  constexpr int kWrites = 150;
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    auto c = Client();
    for (int i = 0; i < kWrites; ++i) {
      const std::string arguments = "WS17,Count," + std::to_string(i);
      if (c->ExecuteMethod("Vantorix.NAS_Batch", "SetKeyName", arguments.c_str(), nullptr, 0, 0) != 0) {
        ADD_FAILURE() << arguments << ": " << c->m_reply;
        break;
      }
    }
    writing = false;
  });
  auto fetcher = Client();
  int fetches = 0, last = -1;
  while (fetches < 5 || (writing && fetches < 5000)) {
    ASSERT_EQ(fetcher->GetFile("C:\\SCRIPTS\\WS17.INI", "C:\\FETCHED.INI", nullptr, 0, 0), 0) << fetcher->m_reply;
    ++fetches;
    const std::string got = ReadText("C:\\FETCHED.INI");
    ASSERT_TRUE(got.size() > tail.size() && got.compare(got.size() - tail.size(), tail.size(), tail) == 0) << got;
    ASSERT_NE(got.find(commands), std::string::npos);
    const std::string count = KeyOf(got, "Variables", "Count");
    const int seen = count == "<none>" ? -1 : std::stoi(count);
    EXPECT_GE(seen, last) << "a fetch went back in time";
    last = seen;
  }
  writer.join();
  EXPECT_EQ(KeyOf(Text(kMaster), "Variables", "Count"), std::to_string(kWrites - 1));
}

// `fleetmgr insert` and serve's key writes change the same master copy in turns: neither puts back
// a copy without the other's change.
TEST_F(MasterWritesE2eTest, InsertsDuringTheWritesLoseNothing) {
  StartManager();
  const std::string lines = ManagerFile("C:\\SCRIPTS\\NEW.TXT");
  WriteHostFile(lines, Line("Vantorix", "SetKeyName", "WS17,One,1") + "\r\n");
  constexpr int kInserts = 8;
  std::atomic<bool> inserting{true};
  std::atomic<int> written{0};
  std::thread writer([&] {
    auto c = Client();
    for (int i = 0; inserting && i < 5000; ++i) {
      const std::string arguments = "WS17,Count," + std::to_string(i);
      if (c->ExecuteMethod("Vantorix.NAS_Batch", "SetKeyName", arguments.c_str(), nullptr, 0, 0) != 0) {
        ADD_FAILURE() << arguments << ": " << c->m_reply;
        break;
      }
      written = i + 1;
    }
  });
  for (int i = 0; i < kInserts; ++i) {
    const ProgramRun r = Fleetmgr({"insert", "--root", m_managerRoot, "--site", m_siteFile, "--script",
                                   ManagerFile(kMaster), "--lines", lines, "--id", "ID" + std::to_string(i), "--name",
                                   "Dist" + std::to_string(i)});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  inserting = false;
  writer.join();
  const std::string text = Text(kMaster);
  for (int i = 0; i < kInserts; ++i)
    EXPECT_NE(text.find("START_DISTRIBUTION, ID" + std::to_string(i) + ","), std::string::npos) << i << "\n" << text;
  ASSERT_GT(written.load(), 0);
  EXPECT_EQ(KeyOf(text, "Variables", "Count"), std::to_string(written - 1));
}

}  // namespace
}  // namespace e2e
