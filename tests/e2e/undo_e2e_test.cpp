// Undo and rollback in fresh stations with `fleetmgr serve`: a failed distribution leaves every
// file as it was, an UNDO line reverses a finished one, MaxNumberOfUndos keeps its blocks, a file
// in use comes back at the next start through `station boot`, an agent killed in the middle of a
// reversal finishes it, and an altered saved copy is refused.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "platform/filesys.h"
#include "tests/e2e/agent_installation.h"
#include "tests/e2e/manager_process.h"
#include "tests/support/process_reaper.h"
#include "transport/sha256.h"

namespace e2e {
namespace {

const char kAgent[] = "C:\\DESKWARD\\DESKWD32.EXE";
const char kScript[] = "C:\\DESKWARD\\WSAGENT.INI";
const char kLog[] = "C:\\DESKWARD\\WSAGENT.LOG";
const char kUndo[] = "C:\\DESKWARD\\WSAGENT.UND";
const char kMaster[] = "\\\\FLEETMGR\\\\C:\\SCRIPTS\\WS17.INI";
const char kMasterDos[] = "C:\\SCRIPTS\\WS17.INI";
constexpr int kWaitMs = 60000;

std::string Copy(const std::string& source, const std::string& destination) {
  return "OLE_OA1, FileService, CopyFile, 1.00.00, , , -" + source + ", " + destination;
}
[[maybe_unused]] std::string Header(const std::string& id, const std::string& name) {
  return "START_DISTRIBUTION, " + id + ", x, y, Workstation, " + name + ", 202601010000, Undo, Regular, 0";
}

// SHA-256 of every file below a host directory, by relative path; the agent's own directory (its
// log, undo file, saved copies and script) is left out.
std::map<std::string, std::string> TreeDigests(const std::string& root, const std::string& skip) {
  std::map<std::string, std::string> digests;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = std::filesystem::relative(entry.path(), root).string();
    if (rel.rfind(skip, 0) == 0) continue;
    if (!entry.is_regular_file()) {
      digests[rel] = "(directory)";
      continue;
    }
    transport::Sha256 sha;
    const std::string bytes = testsupport::ReadHostFile(entry.path().string());
    sha.Update(bytes.data(), bytes.size());
    digests[rel] = transport::DigestHex(*sha.Finish());
  }
  return digests;
}

class UndoE2eTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    ProgramRun r = RunProgram(m_dir, {"station", "install-program", testsupport::BinaryDir() + "/deskward", kAgent});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (auto [path, bytes] : AgentInstallationFiles(Installation())) {
      // The master copy in the transport form, so that the manager serves it from its C: drive.
      const std::string remote = "RemoteSource=\\\\FLEETMGR\\SCRIPTS\\WS17.INI";
      if (const std::size_t at = bytes.find(remote); at != std::string::npos)
        bytes.replace(at, remote.size(), std::string("RemoteSource=") + kMaster);
      if (const std::size_t at = bytes.find("LogLevel=1\r\n"); at != std::string::npos)
        bytes.insert(at + 12, "InventoryUpdate=0\r\n" + m_variables);
      if (path == kScript) {
        bytes += "[Commands]\r\n" + Sealed("COPYMARK");
        WriteHostFile(ManagerFile(kMasterDos), bytes);
      }
      WriteText(path, bytes);
    }
    // The archive library beside the agent: saved copies are compressed.
    std::filesystem::copy_file(testsupport::BinaryDir() + "/bin/PAKLIB32.DLL", Host("C:\\DESKWARD\\PAKLIB32.DLL"));
    StartManager({"--transport", "XPNBIOS.DLL"});
  }
  void TearDown() override {
    m_reaper.KillAll();
    ManagerTest::TearDown();
  }
  virtual AgentInstallation Installation() {
    AgentInstallation installation;
    return installation;
  }

  std::string Sealed(const std::string& plain) {
    const std::string in = m_dir + "/plain.txt";
    WriteHostFile(in, plain + "\r\n");
    const ProgramRun run = Fleetmgr({"seal", "--root", m_managerRoot, "--site", m_siteFile, "--in", in, "--out", "-"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
  }
  // A new distribution in the master copy at the manager, as the manager queues one.
  void Distribute(const std::string& id, const std::string& name, const std::vector<std::string>& lines) {
    std::string plain;
    for (const std::string& line : lines) plain += line + "\r\n";
    const std::string file = ManagerFile("C:\\NEW\\" + id + ".TXT");
    WriteHostFile(file, plain);
    const ProgramRun run = Fleetmgr({"insert", "--root", m_managerRoot, "--site", m_siteFile, "--script",
                                     ManagerFile(kMasterDos), "--lines", file, "--id", id, "--name", name});
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  // One batch run of the agent to its end; its exit code.
  int Run() {
    const pid_t pid = testsupport::StartProgram({Host(kAgent), "-B"}, {m_dir + "/batch" + std::to_string(++m_runs), {}, {}, false});
    return testsupport::ProcessReaper::WaitExit(pid, kWaitMs);
  }
  // The outcomes the manager recorded, in order, from the status reports.
  std::vector<std::string> Outcomes() {
    std::vector<std::string> outcomes;
    const ProgramRun run = Fleetmgr({"status", "--root", m_managerRoot, "--method", "StatusDatabase"});
    for (const std::string& call : StatusAndArguments(run.out)) {
      std::vector<std::string> fields;
      std::istringstream in(call.substr(call.find('\t') + 1));
      std::string field;
      while (std::getline(in, field, ',')) fields.push_back(field.substr(field.find_first_not_of(' ')));
      if (fields.size() >= 6) outcomes.push_back(fields[1] + "=" + fields[5]);
    }
    return outcomes;
  }
  // The saved copies in the agent's directory (the undo directory), sorted.
  std::vector<std::string> SavedCopies() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Host("C:\\DESKWARD"))) {
      const std::string name = entry.path().filename();
      if (name.rfind("UNDO", 0) == 0 && name.size() == 12) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The identifiers of the blocks of WSAGENT.UND, oldest first.
  std::vector<std::string> UndoHeaders() {
    std::vector<std::string> ids;
    std::istringstream in(ReadText(kUndo));
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t at = line.find("START_DISTRIBUTION, ");
      if (at != std::string::npos) ids.push_back(line.substr(at + 20, line.find(',', at + 20) - at - 20));
    }
    return ids;
  }
  std::map<std::string, std::string> Drive() { return TreeDigests(m_root + "/drives/C", "DESKWARD"); }

  testsupport::ProcessReaper m_reaper;
  int m_runs = 0;
  std::string m_variables;  // more [Variables] lines of the installation, CR LF ended
};

TEST_F(UndoE2eTest, AFailedDistributionLeavesEveryFileAsItWasAndAnUndoReversesAFinishedOne) {
  WriteText("C:\\APP\\A.DLL", "A version 1");
  WriteText("C:\\APP\\KEEP.TXT", "keep");
  WriteText("C:\\SRC\\A2.DLL", "A version 2");
  WriteText("C:\\SRC\\A3.DLL", "A version 3");
  WriteText("C:\\SRC\\B.DLL", "B new");
  WriteText("C:\\SRC\\C.DLL", "C new");
  Distribute("D1", "First", {Copy("C:\\SRC\\A2.DLL", "C:\\APP\\A.DLL"), Copy("C:\\SRC\\B.DLL", "C:\\APP\\B.DLL")});
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(ReadText("C:\\APP\\A.DLL"), "A version 2");
  EXPECT_EQ(ReadText("C:\\APP\\B.DLL"), "B new");

  // The second distribution changes files, makes a directory and then fails.
  const auto beforeSecond = Drive();
  Distribute("D2", "Second",
             {Copy("C:\\SRC\\A3.DLL", "C:\\APP\\A.DLL"), Copy("C:\\SRC\\C.DLL", "C:\\APP\\KEEP.TXT"),
              "OLE_OA1, FileService, MakeDirectory, 1.00.00, , , -C:\\APP\\NEW\\DEEP",
              Copy("C:\\SRC\\C.DLL", "C:\\APP\\NEW\\DEEP\\C.DLL"), Copy("C:\\SRC\\MISSING.DLL", "C:\\APP\\X.DLL")});
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Drive(), beforeSecond);
  EXPECT_EQ(ReadText("C:\\APP\\A.DLL"), "A version 2");

  // The manager asks for the first one to be undone.
  Distribute("D3", "Undo first", {"UNDO, D1, x, y, Workstation, First"});
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(ReadText("C:\\APP\\A.DLL"), "A version 1");
  EXPECT_FALSE(Exists("C:\\APP\\B.DLL"));
  EXPECT_NE(ReadText(kLog).find("WA02022S->Completed undo of distribution:D1, "), std::string::npos) << ReadText(kLog);
  const std::vector<std::string> outcomes = Outcomes();
  ASSERT_GE(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0], "D1=0");
  EXPECT_EQ(outcomes[1], "D2=1");
  EXPECT_EQ(outcomes.back(), "D1=2");
  EXPECT_EQ(SavedCopies(), std::vector<std::string>{});
}

class KeepTwoUndosTest : public UndoE2eTest {
 protected:
  AgentInstallation Installation() override {
    m_variables = "MaxNumberOfUndos=2\r\n";
    return UndoE2eTest::Installation();
  }
};

TEST_F(KeepTwoUndosTest, TwoBlocksAndTheirCopiesAreKept) {
  for (int d = 1; d <= 3; ++d) {
    const std::string n = std::to_string(d);
    WriteText("C:\\APP\\F" + n + ".DLL", "old " + n);
    WriteText("C:\\SRC\\F" + n + ".DLL", "new " + n);
    Distribute("D" + n, "Dist" + n, {Copy("C:\\SRC\\F" + n + ".DLL", "C:\\APP\\F" + n + ".DLL")});
    ASSERT_EQ(Run(), 0);
  }
  EXPECT_EQ(UndoHeaders(), (std::vector<std::string>{"D2", "D3"}));
  // D1's copy went with its block; the two kept blocks name the two copies left (a new agent
  // process counts from 0 again and takes the first free name: the one D1's copy freed).
  EXPECT_EQ(SavedCopies(), (std::vector<std::string>{"UNDO0000.BAK", "UNDO0001.BAK"}));
  const std::string undo = ReadText(kUndo);
  EXPECT_NE(undo.find("F2.DLL, \\\\WS17\\\\C:\\DESKWARD\\UNDO0001.BAK"), std::string::npos) << undo;
  EXPECT_NE(undo.find("F3.DLL, \\\\WS17\\\\C:\\DESKWARD\\UNDO0000.BAK"), std::string::npos) << undo;
  EXPECT_EQ(undo.find("F1.DLL"), std::string::npos) << undo;
  // The undo's own header is a block too: it pushes D2 out, and D3 is still reversible.
  Distribute("U", "Undo three", {"UNDO_ONLY, D3, x, y, Workstation, Dist3"});
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(UndoHeaders(), (std::vector<std::string>{"U"}));
  EXPECT_EQ(ReadText("C:\\APP\\F1.DLL"), "new 1");
  EXPECT_EQ(ReadText("C:\\APP\\F2.DLL"), "new 2");
  EXPECT_EQ(ReadText("C:\\APP\\F3.DLL"), "old 3");
  EXPECT_EQ(SavedCopies(), (std::vector<std::string>{}));
}

TEST_F(UndoE2eTest, AnAlteredSavedCopyIsRefusedAndTheRestIsUndone) {
  WriteText("C:\\APP\\A.DLL", "A version 1");
  WriteText("C:\\APP\\B.DLL", "B version 1");
  WriteText("C:\\SRC\\A2.DLL", "A version 2");
  WriteText("C:\\SRC\\B2.DLL", "B version 2");
  Distribute("D1", "First", {Copy("C:\\SRC\\A2.DLL", "C:\\APP\\A.DLL"), Copy("C:\\SRC\\B2.DLL", "C:\\APP\\B.DLL")});
  ASSERT_EQ(Run(), 0);
  ASSERT_EQ(SavedCopies(), (std::vector<std::string>{"UNDO0000.BAK", "UNDO0001.BAK"}));
  // Someone changes the saved copy of A.DLL on the disk.
  std::string copy = ReadText("C:\\DESKWARD\\UNDO0000.BAK");
  ASSERT_FALSE(copy.empty());
  copy.back() ^= 0x20;
  WriteText("C:\\DESKWARD\\UNDO0000.BAK", copy);
  Distribute("U", "Undo first", {"UNDO_ONLY, D1, x, y, Workstation, First"});
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(ReadText("C:\\APP\\A.DLL"), "A version 2");
  EXPECT_EQ(ReadText("C:\\APP\\B.DLL"), "B version 1");
  const std::string log = ReadText(kLog);
  EXPECT_NE(log.find("The saved copy \\\\WS17\\\\C:\\DESKWARD\\UNDO0000.BAK of \\\\WS17\\\\C:\\APP\\A.DLL was altered "
                     "after it was made; \\\\WS17\\\\C:\\APP\\A.DLL is not restored."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("WA03021X->Part of distribution "), std::string::npos) << log;
  EXPECT_EQ(SavedCopies(), (std::vector<std::string>{"UNDO0000.BAK"}));  // kept for whoever looks into it
}

TEST_F(UndoE2eTest, AFileHeldByARunningProgramComesBackAtTheNextStart) {
  ASSERT_EQ(RunProgram(m_dir, {"station", "install-program", "/bin/true", "C:\\APP\\HELD.EXE"}).exitCode, 0);
  ASSERT_EQ(RunProgram(m_dir, {"station", "install-program", "/bin/sleep", "C:\\SRC\\HELD.EXE"}).exitCode, 0);
  const std::string original = ReadText("C:\\APP\\HELD.EXE");
  Distribute("D1", "First", {Copy("C:\\SRC\\HELD.EXE", "C:\\APP\\HELD.EXE")});
  ASSERT_EQ(Run(), 0);
  ASSERT_EQ(ReadText("C:\\APP\\HELD.EXE"), ReadText("C:\\SRC\\HELD.EXE"));
  // The program runs while its file is restored.
  const pid_t held = testsupport::StartProgram({Host("C:\\APP\\HELD.EXE"), "600"}, {m_dir + "/held", {}, {}, false});
  ASSERT_GT(held, 0);
  Distribute("U", "Undo first", {"UNDO_ONLY, D1, x, y, Workstation, First"});
  Distribute("D2", "After", {Copy("C:\\SRC\\HELD.EXE", "C:\\APP\\LATER.EXE")});
  Run();
  EXPECT_EQ(ReadText("C:\\APP\\HELD.EXE"), ReadText("C:\\SRC\\HELD.EXE"));
  EXPECT_EQ(ReadText("C:\\APP\\HELD.EX~"), original);
  std::vector<win::PendingMove> pending = win::ListPendingMoves();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].from, "C:\\APP\\HELD.EX~");
  EXPECT_EQ(pending[0].to, "C:\\APP\\HELD.EXE");
  // The distribution ended for the restart: the next one waits for it.
  EXPECT_FALSE(Exists("C:\\APP\\LATER.EXE"));

  // While the program still runs, a start cannot replace the file: it says so and keeps the move.
  ProgramRun boot = RunProgram(m_dir, {"station", "boot"});
  EXPECT_EQ(boot.exitCode, 1);
  EXPECT_NE(boot.err.find("moving C:\\APP\\HELD.EX~ to C:\\APP\\HELD.EXE failed, kept for the next start"),
            std::string::npos)
      << boot.err;
  EXPECT_EQ(win::ListPendingMoves().size(), 1u);
  ::kill(held, SIGKILL);
  testsupport::ProcessReaper::WaitExit(held, kWaitMs);
  boot = RunProgram(m_dir, {"station", "boot"});
  EXPECT_EQ(boot.exitCode, 0) << boot.err;
  EXPECT_NE(boot.out.find("boot: pending move: moved C:\\APP\\HELD.EX~ to C:\\APP\\HELD.EXE"), std::string::npos)
      << boot.out;
  EXPECT_EQ(ReadText("C:\\APP\\HELD.EXE"), original);
  EXPECT_FALSE(Exists("C:\\APP\\HELD.EX~"));
  EXPECT_TRUE(win::ListPendingMoves().empty());
  // After the restart the script goes on.
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(Exists("C:\\APP\\LATER.EXE"));
}

TEST_F(UndoE2eTest, AnAgentKilledDuringARollbackFinishesItAtTheNextStart) {
  constexpr int kFiles = 40;
  auto name = [](int i) { return "C:\\APP\\F" + std::to_string(i) + ".DAT"; };
  auto content = [](int i, int version) {
    std::string bytes;
    for (unsigned x = 2654435761u * (i + 1) + version; bytes.size() < 200000; x = x * 1103515245u + 12345u)
      bytes.push_back(static_cast<char>(x >> 24));
    return bytes;
  };
  for (int i = 0; i < kFiles; ++i) WriteText(name(i), content(i, 0));
  // The sources of each attempt come and go; what the rollbacks must keep is C:\\APP.
  const auto before = TreeDigests(Host("C:\\APP"), "\n");
  int killedMidway = 0;
  std::size_t leftovers = 0;
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    std::vector<std::string> lines;
    for (int i = 0; i < kFiles; ++i) {
      const std::string source = "C:\\SRC\\V" + std::to_string(k) + "\\F" + std::to_string(i) + ".DAT";
      WriteText(source, content(i, k));
      lines.push_back(Copy(source, name(i)));
    }
    lines.push_back(Copy("C:\\SRC\\MISSING.DAT", "C:\\APP\\X.DAT"));
    Distribute("K" + std::to_string(k), "Killed" + std::to_string(k), lines);
    const pid_t agent =
        testsupport::StartProgram({Host(kAgent), "-B"}, {m_dir + "/killed" + std::to_string(k), {}, {}, false});
    // The rollback has begun once its records stand in the script; the kill comes a little later
    // each time.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ReadText(kScript).find(", RESTORE, ") != std::string::npos; },
                                       kWaitMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * (k - 1)));
    ::kill(agent, SIGKILL);
    testsupport::ProcessReaper::WaitExit(agent, kWaitMs);
    if (ReadText(kScript).find(", RESTORE, ") != std::string::npos) ++killedMidway;
    ASSERT_EQ(Run(), 0);
    // The archive library expands into a "~pakN.tmp" file it renames: a kill in the middle of an
    // expansion leaves that file beside the whole ones (it is the library's to take back).
    std::map<std::string, std::string> after = TreeDigests(Host("C:\\APP"), "~pak");
    leftovers += TreeDigests(Host("C:\\APP"), "\n").size() - after.size();
    EXPECT_EQ(after, before);
    EXPECT_EQ(ReadText(kScript).find(", RESTORE, "), std::string::npos);
  }
  EXPECT_GE(killedMidway, 1);
  RecordProperty("kills_inside_the_rollback", killedMidway);
  RecordProperty("archive_library_temporaries_left", static_cast<int>(leftovers));
}

}  // namespace
}  // namespace e2e
