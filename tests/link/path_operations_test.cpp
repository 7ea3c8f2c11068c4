// The path operations over a real transport listener on loopback: routes, both path forms, the
// busy loop and its waits, locked directories and the failures the callers report.
#include "agent/link/path_operations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "agent/log/message_catalogue.h"
#include "agent/state/agent_settings.h"
#include "platform/file.h"
#include "platform/filesys.h"
#include "platform/sysinfo.h"
#include "platform/path.h"
#include "tests/link/path_doubles.h"
#include "tests/transport/transport_fixture.h"

namespace {

using linktest::FakeLocal;
using linktest::RecordedErrors;
using transporttest::kCurrent;

// Runs the path operations against a listener on loopback that plays the manager. Both sides work
// on the same file tree, so a test can write a file for one side and read the result at the other.
// Call() ties the fixture's link, local double and error sink into one PathCall, and the
// assertions then read what these three have kept. The link outlives a single call: an empty
// endpoint.remote shows that the manager was not contacted, a filled one that the link is still
// up. Retry waits are recorded instead of being waited out.
class PathOperationsTest : public transporttest::TransportTest {
 protected:
  // The listener must exist before its address can be read, and the settings are reset before they
  // are filled. With MGR as the server in remoteSource and the listener's address as
  // managerAddress, paths written for MGR end at the loopback port.
  void SetUp() override {
    TransportTest::SetUp();
    m_listener = TcpListener();
    m_address = AddressOf(*m_listener);
    agent::ResetSettings();
    agent::Settings().remoteSource = "\\\\MGR\\SCRIPTS\\WS17.INI";
    agent::Settings().managerAddress = m_address;
    m_link.transportType = "XPTCP.DLL";
    m_link.linkPassword = kCurrent;
  }
  // The link is hung up while the listener still lives, so the far end is there to the last; the
  // base class cleans up after both.
  void TearDown() override {
    agent::DropManagerLink(m_link, true);
    agent::ResetSettings();
    m_listener.reset();
    TransportTest::TearDown();
  }

  // WS17 is the station's own name, which FakeLocal compares with the server in a path. The
  // notification target starts out empty; tests that need one set it on the returned call.
  agent::PathCall Call(const agent::LockedDirectoryList* locked = nullptr) {
    return agent::PathCall{m_link, m_local, m_errors, "WS17", locked, {}};
  }
  // The fixed seed gives the same bytes in every run, so a failed comparison can be repeated.
  static std::string RandomBytes(std::size_t n) {
    std::mt19937 gen(7);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
  }
  std::vector<unsigned> Waits() { return m_waits->Waits(); }

  std::unique_ptr<CRemote> m_listener;
  std::string m_address;
  agent::ManagerLink m_link;
  FakeLocal m_local;
  RecordedErrors m_errors;
  // Held by pointer so that a test can reset it and get the real wait back.
  std::unique_ptr<linktest::RecordedWaits> m_waits = std::make_unique<linktest::RecordedWaits>();
};

// Fetches a file and sends it back, once with each way of naming the manager. The size, 300 * 1024
// + 5 = 307205 bytes, is no whole number of kilobytes, so an uneven tail must arrive as well.
TEST_F(PathOperationsTest, GetAndPutThroughBothPathForms) {
  const std::string bytes = RandomBytes(300 * 1024 + 5);
  // The script's server MGR is rewritten to the manager's address; the "::" form names it directly.
  const std::string forms[] = {"\\\\MGR\\\\", "::" + m_address + "::"};
  int n = 0;
  for (const std::string& prefix : forms) {
    SCOPED_TRACE(prefix);
    // A directory of its own for each form, C:\F1 and then C:\F2, so the second pass cannot
    // succeed on files the first one left.
    const std::string dir = "C:\\F" + std::to_string(++n);
    WriteText("C:\\DIST\\APP.EXE", bytes);
    // The KEEP files put BACK and UP in place before the copies write into them.
    WriteText(dir + "\\BACK\\KEEP", "");
    WriteText(dir + "\\UP\\KEEP", "");
    auto call = Call();
    ASSERT_EQ(agent::CopyPath(call, prefix + "C:\\DIST\\APP.EXE", dir + "\\BACK\\APP.EXE", 0), agent::PathOk)
        << m_errors.text;
    EXPECT_EQ(transporttest::Sha256Of(Host(dir + "\\BACK\\APP.EXE")), transporttest::Sha256Of(Host("C:\\DIST\\APP.EXE")));
    ASSERT_TRUE(m_link.endpoint.remote);
    // Kept only to compare addresses after the second copy; the link still owns the object.
    const CRemote* first = m_link.endpoint.remote.get();
    // The same server again: the link is reused.
    ASSERT_EQ(agent::CopyPath(call, dir + "\\BACK\\APP.EXE", prefix + dir + "\\UP\\APP.EXE", 0), agent::PathOk)
        << m_errors.text;
    EXPECT_EQ(m_link.endpoint.remote.get(), first);
    EXPECT_EQ(ReadText(dir + "\\UP\\APP.EXE"), bytes);
    // One end of both copies is a local path, yet a transfer with the manager must not pass
    // through the local copy engine.
    EXPECT_TRUE(m_local.calls.empty());
  }
  EXPECT_TRUE(Waits().empty());
}

// A link serves one partner at a time. The second copy names another address, so the link has to
// be made anew for it.
TEST_F(PathOperationsTest, AnotherServerHangsUpTheLinkFirst) {
  auto other = TcpListener();
  const std::string otherAddress = AddressOf(*other);
  WriteText("C:\\DIST\\A.TXT", "a");
  auto call = Call();
  ASSERT_EQ(agent::CopyPath(call, "\\\\MGR\\\\C:\\DIST\\A.TXT", "C:\\A1.TXT", 0), agent::PathOk) << m_errors.text;
  EXPECT_EQ(m_link.partnerName, m_address);
  ASSERT_EQ(agent::CopyPath(call, "\\\\" + otherAddress + "\\\\C:\\DIST\\A.TXT", "C:\\A2.TXT", 0), agent::PathOk)
      << m_errors.text;
  EXPECT_EQ(m_link.partnerName, otherAddress);
  // Both listeners serve the same files, so the text of A2.TXT would not show which one answered.
  // The names do, in the link's own record and in the connection object.
  EXPECT_STREQ(m_link.endpoint.remote->m_partnerName, otherAddress.c_str());
  EXPECT_EQ(ReadText("C:\\A2.TXT"), "a");
}

// With this flag an existing destination is left alone and the new file is put beside it, the last
// character of its name replaced by "~": X.DLL gives X.DL~. The test holds no handle on X.DLL, so
// its mere presence is enough. Notice 133 carries "old=new" and is sent even though the call has
// no target.
TEST_F(PathOperationsTest, FetchBesideAFileInUseAnnouncesTheReplacement) {
  WriteText("C:\\DIST\\X.DLL", "new");
  WriteText("C:\\WIN\\X.DLL", "old");
  auto call = Call();
  ASSERT_EQ(agent::CopyPath(call, "\\\\MGR\\\\C:\\DIST\\X.DLL", "C:\\WIN\\X.DLL", agent::PathFetchBesideInUse),
            agent::PathOk)
      << m_errors.text;
  EXPECT_EQ(ReadText("C:\\WIN\\X.DL~"), "new");
  EXPECT_EQ(ReadText("C:\\WIN\\X.DLL"), "old");
  EXPECT_EQ(m_local.notified, std::vector<std::string>{"133 C:\\WIN\\X.DLL=C:\\WIN\\X.DL~"});
}

// With a target set, notice 128 comes before the transfer and can forbid it; notice 133 follows
// for the file put beside the old one. Without a target, as in the test before, only 133 is sent.
TEST_F(PathOperationsTest, AFetchWithATargetAnnouncesWhatItReplacesFirst) {
  WriteText("C:\\DIST\\X.DLL", "new");
  WriteText("C:\\WIN\\X.DLL", "old");
  int target = 0;  // any non-null target: the double answers for it
  auto call = Call();
  call.notify = agent::NotifyTarget{&target, 0};
  ASSERT_EQ(agent::CopyPath(call, "\\\\MGR\\\\C:\\DIST\\X.DLL", "C:\\WIN\\X.DLL", agent::PathFetchBesideInUse),
            agent::PathOk)
      << m_errors.text;
  EXPECT_EQ(m_local.notified,
            (std::vector<std::string>{"128 C:\\WIN\\X.DLL", "133 C:\\WIN\\X.DLL=C:\\WIN\\X.DL~"}));
  // A refused backup: nothing is fetched, the copy fails as the local copy does.
  m_local.notified.clear();
  // From here the double answers 1 to notice 128, which the fetch takes as a failed backup.
  m_local.refuseCode = 128;
  // The source changes so that a fetch made in spite of the refusal would show. The flags are 0
  // this time, so it would land in X.DLL itself, which still holds "old".
  WriteText("C:\\DIST\\X.DLL", "newer");
  EXPECT_EQ(agent::CopyPath(call, "\\\\MGR\\\\C:\\DIST\\X.DLL", "C:\\WIN\\X.DLL", 0), agent::PathFailed);
  EXPECT_EQ(m_errors.code, -104);
  EXPECT_EQ(m_errors.winError, 112u);  // shown as "The disk is full.", the copy engine's cause
  EXPECT_EQ(ReadText("C:\\WIN\\X.DLL"), "old");
  EXPECT_EQ(m_local.notified, std::vector<std::string>{"128 C:\\WIN\\X.DLL"});
}

// A read-only destination would stand in the way of the fetched file; the flag has the attribute
// taken off first.
TEST_F(PathOperationsTest, ReadOnlyFlagClearsTheFetchedDestination) {
  WriteText("C:\\DIST\\R.TXT", "fresh");
  WriteText("C:\\R.TXT", "stale");
  ASSERT_TRUE(win::SetFileAttributes("C:\\R.TXT", win::FILE_ATTRIBUTE_READONLY));
  auto call = Call();
  ASSERT_EQ(agent::CopyPath(call, "\\\\MGR\\\\C:\\DIST\\R.TXT", "C:\\R.TXT", agent::PathClearReadOnly), agent::PathOk)
      << m_errors.text;
  EXPECT_EQ(ReadText("C:\\R.TXT"), "fresh");
}

// Both files are read-only, since two things are tested: the manager's copy must become
// replaceable, and the attribute of the source must not reach it.
TEST_F(PathOperationsTest, ReadOnlyFlagSendsTheAttributesWithoutReadOnly) {
  WriteText("C:\\SRC\\S.TXT", "sent");
  WriteText("C:\\UP\\S.TXT", "old");
  ASSERT_TRUE(win::SetFileAttributes("C:\\SRC\\S.TXT", win::FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(win::SetFileAttributes("C:\\UP\\S.TXT", win::FILE_ATTRIBUTE_READONLY));
  auto call = Call();
  // Without the flag the manager refuses to replace its read-only file.
  EXPECT_EQ(agent::CopyPath(call, "C:\\SRC\\S.TXT", "\\\\MGR\\\\C:\\UP\\S.TXT", 0), agent::PathFailed);
  EXPECT_EQ(m_errors.code, -120);
  EXPECT_EQ(ReadText("C:\\UP\\S.TXT"), "old");
  // With it the source's attributes travel without read-only first, so the file is replaced.
  ASSERT_EQ(agent::CopyPath(call, "C:\\SRC\\S.TXT", "\\\\MGR\\\\C:\\UP\\S.TXT", agent::PathClearReadOnly),
            agent::PathOk)
      << m_errors.text;
  EXPECT_EQ(ReadText("C:\\UP\\S.TXT"), "sent");
  // The source is still read-only by its own attributes, so a clear bit here shows that it was
  // masked out on the way.
  EXPECT_EQ(win::GetFileAttributes("C:\\UP\\S.TXT") & win::FILE_ATTRIBUTE_READONLY, 0u);
}

// Two busy answers cost two waits, 180 and then 360 seconds, and the third attempt succeeds.
TEST_F(PathOperationsTest, BusyManagerIsRetriedWithGrowingWaits) {
  WriteText("C:\\DIST\\B.TXT", "b");
  m_listener->SetBusyAnswers(2);
  auto call = Call();
  ASSERT_EQ(agent::CopyPath(call, "\\\\MGR\\\\C:\\DIST\\B.TXT", "C:\\B.TXT", 0), agent::PathOk) << m_errors.text;
  EXPECT_EQ(ReadText("C:\\B.TXT"), "b");
  EXPECT_EQ(Waits(), (std::vector<unsigned>{180, 360}));

  // The same for a status request (busy there is 2 only).
  m_listener->SetBusyAnswers(1);
  // Without a link the status request has to contact the manager afresh.
  agent::DropManagerLink(m_link, true);
  CFileStatus status;
  ASSERT_EQ(agent::GetPathStatus(call, "\\\\MGR\\\\C:\\DIST\\B.TXT", &status), agent::PathOk) << m_errors.text;
  // One byte, the "b" written above. The local double would have reported 7.
  EXPECT_EQ(status.m_size, 1);
  // The last wait is 180 again: the steps start over with each operation and do not go on from the
  // 360 of the copy.
  EXPECT_EQ(Waits(), (std::vector<unsigned>{180, 360, 180}));
}

// The copy runs in a thread of its own because it blocks in the real wait, while this thread plays
// the announcing manager.
TEST_F(PathOperationsTest, BusyWaitEndsEarlyWhenTheManagerAnnouncesItself) {
  m_waits.reset();  // the real wait: 180 s or more unless ended
  WriteText("C:\\DIST\\E.TXT", "e");
  m_listener->SetBusyAnswers(1);
  std::atomic<bool> done{false};
  const auto start = std::chrono::steady_clock::now();
  int result = -1;
  // done is polled while the worker runs and must be atomic. result is a plain int, since it is
  // read only after join, when the worker has finished writing it.
  std::thread worker([&] {
    auto call = Call();
    result = agent::CopyPath(call, "\\\\MGR\\\\C:\\DIST\\E.TXT", "C:\\E.TXT", 0);
    done = true;
  });
  // What the transport events 38 and 59 do; repeated, since the wait may not have begun yet.
  while (!done) {
    agent::EndRetryWait();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  worker.join();
  EXPECT_EQ(result, agent::PathOk) << m_errors.text;
  EXPECT_EQ(ReadText("C:\\E.TXT"), "e");
  // A wait that ran out would have taken at least 180 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
}

// Each call gets the previous wait and returns the next one, up to 900 seconds. Busy adds 180, so
// the fifth step reaches 5 * 180 = 900 and the sixth stays there. Try-later adds 60, so the
// fifteenth step, index 14, reaches 15 * 60 = 900.
TEST_F(PathOperationsTest, BusyWaitSteps) {
  unsigned wait = 0;
  std::vector<unsigned> busy, tryLater;
  for (int i = 0; i < 6; ++i) busy.push_back(wait = agent::NextBusyWait(wait, transport::StatusBusy));
  EXPECT_EQ(busy, (std::vector<unsigned>{180, 360, 540, 720, 900, 900}));
  wait = 0;
  for (int i = 0; i < 16; ++i) tryLater.push_back(wait = agent::NextBusyWait(wait, transport::StatusTryLater));
  EXPECT_EQ(tryLater.front(), 60u);
  EXPECT_EQ(tryLater[14], 900u);
  EXPECT_EQ(tryLater[15], 900u);
  // Status 9 is worth a retry only where the caller accepts both kinds; under BusyOnly it is an
  // ordinary result.
  EXPECT_TRUE(agent::IsBusyStatus(9, agent::BusyKind::BusyOrTryLater));
  EXPECT_FALSE(agent::IsBusyStatus(9, agent::BusyKind::BusyOnly));
}

// The rows cover a direct hit, a subdirectory in other letter case, a path that enters the
// directory through "..", and a locked source that would be sent out. The lock therefore guards
// reading as well as writing.
TEST_F(PathOperationsTest, LockedDirectoryIsRefusedWithoutContactingTheManager) {
  const agent::LockedDirectoryList locked{"C:\\LOCKED"};
  WriteText("C:\\DIST\\L.TXT", "l");
  struct Row {
    const char* source;
    const char* destination;
  } rows[] = {
      {"\\\\MGR\\\\C:\\DIST\\L.TXT", "C:\\LOCKED\\L.TXT"},
      {"\\\\MGR\\\\C:\\DIST\\L.TXT", "c:\\locked\\SUB\\L.TXT"},
      {"\\\\MGR\\\\C:\\DIST\\L.TXT", "C:\\OTHER\\..\\LOCKED\\L.TXT"},
      {"C:\\LOCKED\\L.TXT", "\\\\MGR\\\\C:\\UP\\L.TXT"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.destination);
    // A fresh sink per row, else the error of the row before could satisfy the checks.
    m_errors = RecordedErrors();
    auto call = Call(&locked);
    EXPECT_EQ(agent::CopyPath(call, row.source, row.destination, 0), agent::PathFailed);
    EXPECT_EQ(m_errors.code, -120);
    EXPECT_EQ(m_errors.text, "Security violation");
    // The lock is tested before the link is made, so a refused copy leaves no connection behind.
    EXPECT_FALSE(m_link.endpoint.remote);
  }
  EXPECT_FALSE(Exists("C:\\LOCKED\\L.TXT"));
  // A directory that only begins with the same letters is not locked.
  auto call = Call(&locked);
  EXPECT_EQ(agent::CopyPath(call, "\\\\MGR\\\\C:\\DIST\\L.TXT", "C:\\LOCKEDX.TXT", 0), agent::PathOk) << m_errors.text;
  m_errors = RecordedErrors();
  EXPECT_EQ(agent::DeletePath(call, "C:\\LOCKED\\A.TXT", 0), agent::PathFailed);
  EXPECT_EQ(m_errors.detail, agent::DetailSecurityViolation);
  // Making a directory reports -121 where copying and deleting report -120; callers can tell them
  // apart by the code.
  EXPECT_EQ(agent::MakeLocalDirectory(call, "C:\\LOCKED\\NEW"), agent::PathFailed);
  EXPECT_EQ(m_errors.code, -121);
  // The refused delete and directory creation never got as far as the local engines.
  EXPECT_TRUE(m_local.calls.empty());
}

// An entry covers the directory itself and what lies below it, with or without a closing backslash
// in the list. "C:\WINDOWS2\X" stays free because a match must end at a whole path component, and
// "C:\X\..\WINDOWS\X" is locked because the path is resolved before it is compared.
TEST_F(PathOperationsTest, LockedPathTable) {
  const agent::LockedDirectoryList locked{"C:\\WINDOWS", "D:\\APPS\\"};
  struct Row {
    const char* path;
    bool locked;
  } rows[] = {
      {"C:\\WINDOWS", true},          {"c:\\windows\\SYSTEM\\X.DLL", true}, {"C:\\WINDOWS2\\X", false},
      {"C:\\X\\..\\WINDOWS\\X", true}, {"D:\\APPS\\A.EXE", true},            {"D:\\APP", false},
      {"C:\\", false},
  };
  for (const Row& row : rows) EXPECT_EQ(agent::IsLockedPath(row.path, &locked), row.locked) << row.path;
  // No list means no locks.
  EXPECT_FALSE(agent::IsLockedPath("C:\\WINDOWS\\X", nullptr));
}

// Each row fixes which way CopyPath goes: to the local engine, to a failure, or to success without
// doing anything. Two remote ends are refused, as are two paths that are neither local nor remote.
// In the last row the destination exists, so keeping it counts as success and the source is not
// even asked for.
TEST_F(PathOperationsTest, RoutesAndTheirFailures) {
  WriteText("C:\\HERE.TXT", "here");
  struct Row {
    const char* source;
    const char* destination;
    std::uint32_t flags;
    int result;
    unsigned detail;
    const char* text;  // for failures set as text
    const char* localCall;
  } rows[] = {
      {"C:\\A.TXT", "C:\\B.TXT", 0, 0, 0, "", "Copy C:\\A.TXT>C:\\B.TXT"},
      // The transport form naming this station is local after the drive mapping.
      {"\\\\WS17\\\\C:\\A.TXT", "C:\\B.TXT", 0, 0, 0, "", "Copy C:\\A.TXT>C:\\B.TXT"},
      {"\\\\MGR\\\\C:\\A", "::MGR::C:\\B", 0, 1, agent::DetailOneFileMustBeLocal, "", ""},
      {"RELATIVE.TXT", "OTHER.TXT", 0, 1, agent::DetailNeitherReachable, "", ""},
      {"\\\\MGR\\SHARE\\APP.EXE", "C:\\APP.EXE", 0, 1, 0, "\\\\MGR\\SHARE\\APP.EXE  is not reachable", ""},
      {"\\\\MGR\\\\C:\\A", "C:\\HERE.TXT", agent::PathKeepExistingCopy, 0, 0, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    m_errors = RecordedErrors();
    m_local.calls.clear();
    auto call = Call();
    EXPECT_EQ(agent::CopyPath(call, row.source, row.destination, row.flags), row.result);
    EXPECT_EQ(m_errors.detail, row.detail);
    // Compared only where the row gives a text, because failures set by message number fill the
    // text from the catalogue too.
    if (*row.text) {
      EXPECT_EQ(m_errors.text, row.text);
    }
    if (row.result != 0) {
      EXPECT_EQ(m_errors.code, -120);
    }
    // A row without a local call expects an empty list, so an engine called by mistake fails the
    // test.
    EXPECT_EQ(m_local.calls, *row.localCall ? std::vector<std::string>{row.localCall} : std::vector<std::string>{});
    EXPECT_FALSE(m_link.endpoint.remote);  // none of them contacts the manager
  }
}

// A stop is not a failure: the result is PathAbandoned, no error is set, and no transport event is
// logged because nothing was dialled.
TEST_F(PathOperationsTest, StopRequestAbandonsBeforeContactingTheManager) {
  m_link.stopRequested = [] { return true; };
  auto call = Call();
  EXPECT_EQ(agent::CopyPath(call, "\\\\MGR\\\\C:\\DIST\\A.TXT", "C:\\A.TXT", 0), agent::PathAbandoned);
  EXPECT_FALSE(m_link.endpoint.remote);
  EXPECT_EQ(m_errors.code, 0);
  EXPECT_EQ(transporttest::Events().Count(), 0u);
}

// Covers the operations that take one path: which of them the manager carries out, which insist on
// a local path, and what the local engines receive.
TEST_F(PathOperationsTest, SinglePathOperationsAtTheManager) {
  WriteText("C:\\DIST\\GONE.TXT", "x");
  auto call = Call();
  ASSERT_EQ(agent::DeletePath(call, "\\\\MGR\\\\C:\\DIST\\GONE.TXT", 0), agent::PathOk) << m_errors.text;
  EXPECT_FALSE(Exists("C:\\DIST\\GONE.TXT"));
  // The manager's failure text comes back with -120.
  CFileStatus status;
  // The file was deleted a moment ago, so the manager itself has to report the failure, and its
  // text must name the file.
  EXPECT_EQ(agent::GetPathStatus(call, "\\\\MGR\\\\C:\\DIST\\GONE.TXT", &status), agent::PathFailed);
  EXPECT_EQ(m_errors.code, -120);
  EXPECT_NE(m_errors.text.find("GONE.TXT"), std::string::npos) << m_errors.text;

  struct Row {
    int n;
    int result;
    std::int32_t code;
    unsigned detail;
  } rows[] = {
      {1, 1, -121, agent::DetailDirectoryNotLocal},
      {2, 1, -120, agent::DetailFileNotLocal},
      {3, 1, -120, agent::DetailFileNotLocal},    // a remote delete with a notification target
      {4, 1, -120, agent::DetailFileNotReachable},  // neither local nor remote
  };
  int here = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    m_errors = RecordedErrors();
    auto c = Call();
    int result = -1;
    // The rows differ in the function they call, so the number picks the call and the checks below
    // are shared.
    switch (row.n) {
      case 1: result = agent::MakeLocalDirectory(c, "\\\\MGR\\\\C:\\NEW"); break;
      case 2: result = agent::SetPathAttributes(c, "::MGR::C:\\A.TXT", 1, 0); break;
      case 3:
        // Only the address matters: a non-null target is enough to have a remote delete refused.
        c.notify.target = &here;
        result = agent::DeletePath(c, "\\\\MGR\\\\C:\\A.TXT", 0);
        break;
      case 4: result = agent::DeletePath(c, "NOWHERE.TXT", 0); break;
    }
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(m_errors.code, row.code);
    EXPECT_EQ(m_errors.detail, row.detail);
  }
  // Local paths go to the local engines in their resolved form.
  m_local.calls.clear();
  EXPECT_EQ(agent::GetPathStatus(call, "\\\\WS17\\\\C:\\S.TXT", &status), agent::PathOk);
  EXPECT_EQ(agent::MakeLocalDirectory(call, "C:\\NEW"), agent::PathOk);
  EXPECT_TRUE(agent::IsPathInUse(call, "C:\\USED.DLL"));
  EXPECT_FALSE(agent::IsPathInUse(call, "\\\\MGR\\\\C:\\USED.DLL"));
  EXPECT_EQ(agent::CompressPath(call, "\\\\MGR\\\\C:\\A", "C:\\B", 0), agent::PathFailed);
  // Two of the calls above are missing from the list on purpose: the in-use question about a
  // manager's path is answered false, and the remote compression fails, both without asking an
  // engine.
  EXPECT_EQ(m_local.calls,
            (std::vector<std::string>{"Status C:\\S.TXT", "MakeDirectory C:\\NEW", "IsInUse C:\\USED.DLL"}));
}

// A versioned install needs a local destination. With PathKeepExistingInstall and the file already
// there, the result is success before the remote source is looked at, so no link is made.
TEST_F(PathOperationsTest, VersionedInstallRoutes) {
  WriteText("C:\\SYS\\HAVE.DLL", "x");
  auto call = Call();
  EXPECT_EQ(agent::InstallVersionPath(call, "C:\\SRC\\A.DLL", "\\\\MGR\\\\C:\\A.DLL", 0), agent::PathFailed);
  EXPECT_EQ(m_errors.detail, agent::DetailDestinationMustBeLocal);
  EXPECT_EQ(agent::InstallVersionPath(call, "\\\\MGR\\\\C:\\A.DLL", "C:\\SYS\\HAVE.DLL", agent::PathKeepExistingInstall),
            agent::PathOk);
  EXPECT_FALSE(m_link.endpoint.remote);
  EXPECT_EQ(agent::InstallVersionPath(call, "C:\\SRC\\A.DLL", "C:\\SYS\\A.DLL", 0), agent::PathOk);
  EXPECT_EQ(m_local.calls, std::vector<std::string>{"InstallVersion C:\\SRC\\A.DLL>C:\\SYS\\A.DLL"});
}

// PathArchiveOnce uses a file named like the archive in the destination directory as its mark. If
// that file is empty and carries the archive's time, the expansion is skipped; otherwise the
// archive is expanded and the file of that name is stamped for the next run.
TEST_F(PathOperationsTest, ArchiveExpansionRoutes) {
  WriteText("C:\\PKG\\APP.ZIP", "zip");
  WriteText("C:\\OUT\\KEEP", "");
  win::FileHandle archive = win::CreateFile("C:\\PKG\\APP.ZIP", win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  ASSERT_TRUE(archive);
  win::FILETIME created{}, accessed{}, written{};
  ASSERT_TRUE(win::GetFileTime(archive, &created, &accessed, &written));
  archive.Close();
  auto stampOf = [](const std::string& path) {
    win::FileHandle f = win::CreateFile(path, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    win::FILETIME c{}, a{}, w{};
    EXPECT_TRUE(f && win::GetFileTime(f, &c, &a, &w)) << path;
    return win::FileTimeTicks(w);  // the station keeps no settable creation time: the write time stands in
  };
  const std::uint64_t archiveCreated = stampOf("C:\\PKG\\APP.ZIP");
  auto call = Call();

  // Done before: an empty destination file with the archive's creation time.
  WriteText("C:\\OUT\\APP.ZIP", "");
  {
    win::FileHandle f = win::CreateFile("C:\\OUT\\APP.ZIP", win::GENERIC_WRITE, 0, win::OPEN_EXISTING);
    ASSERT_TRUE(f);
    ASSERT_TRUE(win::SetFileTime(f, &created, &accessed, &written));
  }
  EXPECT_EQ(agent::ExpandArchivePath(call, "C:\\PKG\\APP.ZIP", "C:\\OUT", agent::PathArchiveOnce), agent::PathOk);
  EXPECT_TRUE(m_local.calls.empty());

  // Not done yet: expanded, then stamped with the archive's times.
  WriteText("C:\\OUT\\APP.ZIP", "older");
  // The directory is given with a closing backslash here and without one above. Both lead to
  // C:\OUT\APP.ZIP, while the engine gets the path as it was written.
  EXPECT_EQ(agent::ExpandArchivePath(call, "C:\\PKG\\APP.ZIP", "C:\\OUT\\", agent::PathArchiveOnce),
            agent::PathOk)
      << m_errors.text;
  EXPECT_EQ(m_local.calls, std::vector<std::string>{"ExpandArchive C:\\PKG\\APP.ZIP>C:\\OUT\\"});
  EXPECT_EQ(stampOf("C:\\OUT\\APP.ZIP"), archiveCreated);

  // The expansion left no file: -104 with the file error.
  EXPECT_EQ(agent::ExpandArchivePath(call, "C:\\PKG\\APP.ZIP", "C:\\NEW", agent::PathArchiveOnce), agent::PathFailed);
  EXPECT_EQ(m_errors.code, -104);
  EXPECT_NE(m_errors.winError, 0u);

  // The second and third rows differ in the flag alone. PathArchiveOnce has to compare the archive
  // with a file in the destination, so a remote path at either end already fails as not located,
  // before the route is chosen.
  struct Row {
    const char* archive;
    const char* directory;
    std::uint32_t flags;
    std::int32_t code;
    unsigned detail;
  } rows[] = {
      {"C:\\PKG\\NONE.ZIP", "C:\\OUT", 0, -122, agent::DetailFileNotLocated},
      {"C:\\PKG\\APP.ZIP", "\\\\MGR\\\\C:\\OUT", 0, -122, agent::DetailDestinationFileMustBeLocal},
      {"C:\\PKG\\APP.ZIP", "\\\\MGR\\\\C:\\OUT", agent::PathArchiveOnce, -122, agent::DetailFileNotLocated},
      {"\\\\MGR\\\\C:\\APP.ZIP", "C:\\OUT", agent::PathArchiveOnce, -122, agent::DetailFileNotLocated},
      {"NOWHERE.ZIP", "C:\\OUT", 0, -122, agent::DetailNeitherReachable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.archive + std::string(" ") + row.directory);
    m_errors = RecordedErrors();
    EXPECT_EQ(agent::ExpandArchivePath(call, row.archive, row.directory, row.flags), agent::PathFailed);
    EXPECT_EQ(m_errors.code, row.code);
    EXPECT_EQ(m_errors.detail, row.detail);
  }
  EXPECT_FALSE(m_link.endpoint.remote);
}

TEST_F(PathOperationsTest, ManagerFailureOfATransferCarriesItsReply) {
  // The transport does not serve archives yet: the manager side's answer reaches the caller.
  WriteText("C:\\DIST\\APP.ZIP", "zip");
  auto call = Call();
  EXPECT_EQ(agent::ExpandArchivePath(call, "\\\\MGR\\\\C:\\DIST\\APP.ZIP", "C:\\OUT", 0), agent::PathFailed);
  EXPECT_EQ(m_errors.code, -120);
  EXPECT_FALSE(m_errors.text.empty());
  EXPECT_TRUE(m_link.endpoint.remote);  // the link stays for the next operation
}

// Adds a method handler to the listener that notes each call as "object.method(arguments)" and
// answers with the status in m_answer. A test sets the status, calls Run and then looks at the
// result, the calls and the link. The handler is run by the listener, so the list is guarded by a
// lock and the status is atomic.
class DirectMethodTest : public PathOperationsTest {
 protected:
  void SetUp() override {
    // The base must come first: it creates the listener that takes the handler and resets the
    // settings, which would wipe the password set below.
    PathOperationsTest::SetUp();
    agent::Settings().linkPassword = transporttest::kLink;
    m_listener->SetMethodHandler([this](const transport::MethodCall& call) {
      std::lock_guard<std::mutex> l(m_callLock);
      m_calls.push_back(call.object + "." + call.method + "(" + call.arguments + ")");
      transport::MethodAnswer answer;
      answer.status = static_cast<std::uint8_t>(m_answer.load());
      // The reply text follows the status, so a test can see that Run hands on the words of a
      // refusal.
      answer.reply = answer.status ? "refused here" : "done";
      return answer;
    });
  }
  int Run(std::string* failure) {
    return agent::RunManagerMethodDirect(m_link, "XPTCP.DLL", m_address, "InstallServiceAgent",
                                         "C:\\PROG\\DESKWARD.EXE", failure);
  }
  std::size_t Calls() {
    std::lock_guard<std::mutex> l(m_callLock);
    return m_calls.size();
  }
  std::mutex m_callLock;
  std::vector<std::string> m_calls;
  std::atomic<int> m_answer{0};
};

TEST_F(DirectMethodTest, AsksTheManagerWithTheComputerName) {
  std::string computer;
  ASSERT_TRUE(win::GetComputerName(&computer));
  std::string failure;
  EXPECT_EQ(Run(&failure), agent::PathOk) << failure;
  ASSERT_EQ(Calls(), 1u);
  // The computer name is put in front of the caller's argument, separated by a comma. It is read
  // from the system above, so the test holds on any machine.
  EXPECT_EQ(m_calls[0], std::string(agent::kManagerBatchObject) + ".InstallServiceAgent(" + computer +
                            ",C:\\PROG\\DESKWARD.EXE)");
  EXPECT_FALSE(m_link.endpoint.remote);  // hung up when done
  EXPECT_TRUE(Waits().empty());
}

// Here busy gets a single wait of 30 seconds, unlike the growing waits of the path operations. One
// busy answer is survived; a second one ends the call as abandoned and hangs up.
TEST_F(DirectMethodTest, BusyIsWaitedOutOnce) {
  std::string failure;
  m_listener->SetBusyAnswers(1);
  EXPECT_EQ(Run(&failure), agent::PathOk) << failure;
  EXPECT_EQ(Waits(), std::vector<unsigned>{30});
  m_listener->SetBusyAnswers(2);
  EXPECT_EQ(Run(&failure), agent::PathAbandoned);
  EXPECT_FALSE(m_link.endpoint.remote);
  // A method that answers busy every time is given up after the one wait, not repeated at once.
  m_answer = transport::StatusBusy;
  EXPECT_EQ(Run(&failure), agent::PathAbandoned);
  // One wait from each of the three runs, including the two that gave up.
  EXPECT_EQ(Waits(), (std::vector<unsigned>{30, 30, 30}));
}

// A refusal is a proper answer, so it comes back as a failure with the manager's text and without
// a wait. The link stays up, whereas success and giving up on busy both close it.
TEST_F(DirectMethodTest, RefusalKeepsTheLink) {
  m_answer = transport::StatusRefused;
  std::string failure;
  EXPECT_EQ(Run(&failure), agent::PathFailed);
  EXPECT_EQ(failure, "refused here");
  EXPECT_TRUE(m_link.endpoint.remote);
}

// The link's password depends on what is running: transportPassword while a method file runs,
// linkPassword otherwise. Switching back must restore the second, or later calls would go out with
// the wrong one.
TEST(ManagerLinkSettings, TakenFromTheAgentsSettings) {
  agent::ResetSettings();
  agent::Settings().transportType = "XPNBIOS.DLL";
  agent::Settings().dialNumber = "";
  agent::Settings().transportPassword = 0x1234;
  agent::Settings().linkPassword = 0x4C494E4B;
  agent::ManagerLink link;
  agent::TakeLinkSettings(link);
  EXPECT_EQ(link.transportType, "XPNBIOS.DLL");
  EXPECT_EQ(link.dialConnection, "*");
  agent::SetMethodFileRunning(link, true);
  EXPECT_EQ(link.linkPassword, 0x1234u);
  agent::SetMethodFileRunning(link, false);
  EXPECT_EQ(link.linkPassword, 0x4C494E4Bu);
  agent::ResetSettings();
}

// The two steps lie on either side of the test for a local path. Before it, a branch agent's own
// branch name becomes the station name, so such paths count as local. After it, the script's
// server becomes the manager's address, as in row 4, unless the user name is that very address: in
// row 5 the path then names this station.
TEST(PathPreparation, Table) {
  struct Row {
    int n;
    const char* agentType;
    const char* userName;
    const char* path;
    const char* beforeLocal;
    const char* afterLocal;
  } rows[] = {
      {1, "BRANCH", "", "\\\\BR1\\\\C:\\X", "\\\\WS17\\\\C:\\X", "\\\\WS17\\\\C:\\X"},
      {2, "BRANCH", "", "\\\\br1\\\\C:\\X", "\\\\WS17\\\\C:\\X", "\\\\WS17\\\\C:\\X"},
      {3, "", "", "\\\\BR1\\\\C:\\X", "\\\\BR1\\\\C:\\X", "\\\\BR1\\\\C:\\X"},  // not a branch agent
      {4, "", "", "\\\\mgr\\\\C:\\X", "\\\\mgr\\\\C:\\X", "\\\\10.0.0.5:4711\\\\C:\\X"},
      {5, "", "10.0.0.5:4711", "\\\\MGR\\\\C:\\X", "\\\\MGR\\\\C:\\X", "\\\\WS17\\\\C:\\X"},
      {6, "BRANCH", "", "::BR1::C:\\X", "::BR1::C:\\X", "::BR1::C:\\X"},  // the "::" form is left alone
      {7, "", "", "::MGR::C:\\X", "::MGR::C:\\X", "::MGR::C:\\X"},
      {8, "", "", "\\\\MGR\\SHARE\\X", "\\\\MGR\\SHARE\\X", "\\\\MGR\\SHARE\\X"},  // incomplete: unchanged
      {9, "", "", "C:\\X", "C:\\X", "C:\\X"},
      {10, "", "", "\\\\OTHER\\\\C:\\X", "\\\\OTHER\\\\C:\\X", "\\\\OTHER\\\\C:\\X"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    agent::PathPreparation p;
    p.agentType = row.agentType;
    p.branchName = "BR1";
    p.stationName = "WS17";
    p.scriptServer = "MGR";
    p.managerAddress = "10.0.0.5:4711";
    p.userName = row.userName;
    EXPECT_EQ(agent::PrepareBeforeLocalTest(row.path, p), row.beforeLocal);
    // Fed with the expected result of the first step and not the actual one, so an error there
    // does not show up a second time here.
    EXPECT_EQ(agent::PrepareAfterLocalTest(row.beforeLocal, p), row.afterLocal);
  }
}

TEST(RemotePathSplit, Table) {
  struct Row {
    const char* path;
    bool complete;
    const char* server;
    const char* serverPath;
  } rows[] = {
      {"\\\\MGR\\\\C:\\DIST\\APP.EXE", true, "MGR", "C:\\DIST\\APP.EXE"},
      {"::MGR::C:\\DIST\\APP.EXE", true, "MGR", "C:\\DIST\\APP.EXE"},
      {"::127.0.0.1:4711::C:\\A", true, "127.0.0.1:4711", "C:\\A"},
      {"\\\\MGR\\SHARE\\APP.EXE", false, "", ""},
      {"::MGR\\\\C:\\A", false, "", ""},  // the form's own marker ends the server
      {"C:\\A", false, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    agent::RemotePath parts;
    ASSERT_EQ(agent::SplitRemotePath(row.path, &parts), row.complete);
    // After a failed split the parts have no agreed content, so they are not compared.
    if (!row.complete) continue;
    EXPECT_EQ(parts.server, row.server);
    EXPECT_EQ(parts.serverPath, row.serverPath);
  }
}

}  // namespace
