// The defaults of the work seams: editors pointed at the modules beside the agent, the runner
// that has no distribution, the undo recorder that refuses.
#include "agent/core/work_seams.h"

#include "agent/log/agent_log.h"
#include "platform/registry.h"
#include "tests/support/host_files.h"
#include "tests/support/station_test.h"

namespace {

// Checks the default work seams by their traces: the registry values the editor registrar writes,
// the log line of the distribution runner, and the return codes of the undo recorder. The
// registrar depends on a class id already registered under the editor's name.
const char kClsid[] = "{5D1A0C11-0000-4000-8000-00000000C0DE}";

class WorkSeamsTest : public testsupport::StationTest {};

TEST_F(WorkSeamsTest, ARegisteredEditorPointsAtTheAgentsDirectory) {
  win::RegKey progId;
  ASSERT_EQ(win::RegCreateKey(win::HKEY_CLASSES_ROOT, "SystemEditor.NAS_Batch\\CLSID", progId.put()), 0);
  ASSERT_EQ(win::RegSetValueEx(progId.get(), "", win::REG_SZ, kClsid), 0);
  agent::RegistryEditorRegistrar registrar("C:\\DESKWARD\\");
  // The class id is read from "SystemEditor.NAS_Batch\CLSID", and the module's path goes under
  // that id: directory plus file name, "C:\DESKWARD\SYSCFG32.DLL".
  EXPECT_TRUE(registrar.RegisterEditor("SystemEditor", "SYSCFG32.DLL"));
  const std::string server = std::string("CLSID\\") + kClsid + "\\InprocServer32";
  EXPECT_EQ(testsupport::RegistryString(win::HKEY_CLASSES_ROOT, server, ""), "C:\\DESKWARD\\SYSCFG32.DLL");
  EXPECT_EQ(testsupport::RegistryString(win::HKEY_CLASSES_ROOT, server, "ThreadingModel"), "Both");
  // Not registered: nothing is written.
  EXPECT_FALSE(registrar.RegisterEditor("PackageEditor", "PKGRUN32.DLL"));
  // Opening must fail, which shows that the refused call did not create the key itself.
  win::RegKey none;
  EXPECT_NE(win::RegOpenKeyEx(win::HKEY_CLASSES_ROOT, "PackageEditor.NAS_Batch", 0, win::KEY_READ, none.put()), 0);
}

TEST_F(WorkSeamsTest, TheDefaultsSayWhatTheyCannotDo) {
  WriteText("C:\\AGENT\\keep", "");
  agent::SetAgentDirectory("C:\\AGENT\\");
  agent::TheDistributionRunner().RunDistributions(38);
  EXPECT_EQ(ReadText("C:\\AGENT\\WSAGENT.LOG"), "WA03026I->No distribution is due.\r\n");
  agent::UndoRecorder& undo = agent::TheUndoRecorder();
  // A result of 1 is the refusal, so a caller can tell that nothing was recorded.
  EXPECT_EQ(undo.RecordBackups("C:\\A.DLL"), 1);
  EXPECT_EQ(undo.AppendUndoScript("OLE_OA1, FileService, Delete"), 1);
  EXPECT_EQ(undo.ScheduleRestartReplace("NUL", "C:\\A.DLL"), 1);
}

}  // namespace
