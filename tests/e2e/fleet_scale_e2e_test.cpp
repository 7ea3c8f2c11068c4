// A fleet of simulated stations against one `fleetmgr serve`, bounded to run in seconds: every
// call is served, and recorded exactly once. bench/fleet_scale.sh runs the full size.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/e2e/fleet_scale.h"
#include "tests/e2e/manager_process.h"

namespace e2e {
namespace {

constexpr char kFile[] = "[Commands]\r\nLine=1\r\n";

class FleetScaleE2e : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    agent::SiteSettings site;
    std::string err;
    ASSERT_TRUE(UseStationSite(&site, &err)) << err;
    m_password = site.linkPassword;
    WriteHostFile(ManagerFile("C:\\SIM\\SMALL.INI"), kFile);
    WriteText("C:\\SIM\\KEEP", "");
    StartManager();
  }

  // Runs the fleet, then checks every call against the manager's record and the station's disk.
  void RunAndCheck(int stations, int minutes, int strangers) {
    ScaleOptions o;
    o.address = m_manager.Address();
    o.password = m_password;
    o.stations = stations;
    o.minutes = minutes;
    // Generous, so that a loaded machine does not fail the test; the bench reports the waits.
    o.deadline = std::chrono::seconds(30);
    o.remoteFile = "C:\\SIM\\SMALL.INI";
    o.localDir = "C:\\SIM";
    o.strangers = strangers;
    o.strangerAddresses = 20;
    ScaleResult r = RunFleetScale(o);
    std::printf("%d calls in %.1f s, longest wait %.0f ms, %d busy answers, strangers admitted %d, turned away %d\n",
                r.calls, r.seconds, r.longestWaitMs, r.busyAnswers, r.strangersAdmitted, r.strangersTurnedAway);
    EXPECT_EQ(r.failed, 0) << r.firstFailure;
    EXPECT_EQ(r.calls, stations * minutes);
    EXPECT_EQ(r.late, 0);
    // The strangers got in (how many a listener lets in is its own business).
    if (strangers > 0) {
      EXPECT_GT(r.strangersAdmitted, 0);
    }

    ProgramRun status = Fleetmgr({"status", "--root", m_managerRoot, "--method", "StatusDatabase"});
    ASSERT_EQ(status.exitCode, 0) << status.err;
    RecordCheck rec = CheckRecorded(status.out, stations, minutes);
    EXPECT_EQ(rec.missing, 0);
    EXPECT_EQ(rec.twice, 0);
    EXPECT_EQ(rec.other, 0);
    for (int s = 0; s < stations; ++s) {
      ASSERT_EQ(ReadText("C:\\SIM\\WS" + std::to_string(s) + ".INI"), kFile) << s;
    }
  }

  std::uint32_t m_password = 0;
};

TEST_F(FleetScaleE2e, EveryStationIsServedEachMinuteAndRecordedOnce) { RunAndCheck(200, 3, 0); }

// More strangers than the listener's connection slots: they must not hold the fleet back.
TEST_F(FleetScaleE2e, StationsAreServedWhileStrangersHoldMoreThanEverySlot) { RunAndCheck(100, 3, 300); }

}  // namespace
}  // namespace e2e
