// linetest as a whole process in a station whose site file is missing: the box says so, instead
// of naming the first key it could not find.
#include <gmock/gmock.h>

#include "tests/e2e/manager_process.h"

namespace e2e {
namespace {

using LineTestSiteFileE2e = ManagerTest;

TEST_F(LineTestSiteFileE2e, AMissingSiteFileIsNamedAsMissing) {
  StartManager();
  WriteText("C:\\DESKWARD\\WSAGENT.INI", "[Control]\r\nTransportType=XPTCP.DLL\r\n[XPTCP.DLL]\r\nClientNetworkAddress=" +
                                             m_manager.Address() + "\r\n");
  ASSERT_EQ(::unlink(Host("C:\\WINDOWS\\DWSITE.INI").c_str()), 0);
  ProgramRun run = RunProgram(m_dir, {"linetest", "-Q"}, {{"DESKWARD_MODULE_DOS", "C:\\DESKWARD\\LINETEST.EXE"}});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"[LineTest] C:\\WINDOWS\\DWSITE.INI: the site file is missing"}));
}

}  // namespace
}  // namespace e2e
