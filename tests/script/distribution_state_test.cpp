// The State value, the status report line and the branch lines.
#include <gtest/gtest.h>

#include "agent/script/branch_tree.h"
#include "agent/script/distribution_state.h"
#include "agent/script/line_interpreter.h"
#include "agent/script/status_report.h"
#include "agent/state/agent_settings.h"

namespace {

// Checks the text forms a distribution passes through: its saved state, its status report, the
// undo and reset lines for a branch, and the stamped header. The tests compare whole
// comma-separated lines, because field positions, empty fields and length counts are part of the
// format. The status report also depends on the global agent settings, which its test resets
// before and after use.
TEST(DistributionStateTest, StateValuesReadAndWriteAsTheirFiveFields) {
  struct Row {
    int n;
    const char* value;
    const char* name;
    const char* identifier;
    int32_t noUndo, outcome;
    uint32_t flags;
    const char* written;
  };
  // Flags are hexadecimal, read in either case and written in upper case, so 1C is 28. Fields
  // missing from the text come back as 0.
  const Row rows[] = {
      {1, "Setup, 17, 1, 0, 1C", "Setup", "17", 1, 0, 0x1C, "Setup, 17, 1, 0, 1C"},
      {2, "Setup, 17", "Setup", "17", 0, 0, 0, "Setup, 17, 0, 0, 0"},
      {3, "Office, 3, 0, 3, ffffffff", "Office", "3", 0, 3, 0xFFFFFFFFu, "Office, 3, 0, 3, FFFFFFFF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    agent::RunningDistribution d;
    // A stale value: row 2 has no outcome field and expects 0, so parsing must overwrite what was
    // there before.
    d.outcome = 9;
    agent::ParseState(row.value, &d);
    EXPECT_EQ(d.name, row.name);
    EXPECT_EQ(d.identifier, row.identifier);
    EXPECT_EQ(d.noUndo, row.noUndo);
    EXPECT_EQ(d.outcome, row.outcome);
    EXPECT_EQ(d.flags, row.flags);
    EXPECT_EQ(agent::FormatState(d), row.written);
  }
}

TEST(DistributionStateTest, TheStatusReportCarriesTheBranchNameAndFlagForABranchAgent) {
  agent::ResetSettings();
  agent::Settings().networkName = "WS17";
  agent::Settings().nodeName = "NODE17";
  agent::Settings().branchName = "EAST";
  const agent::RunningDistribution d{.name = "Office", .identifier = "42", .outcome = agent::OutcomeWarning};
  EXPECT_EQ(agent::StatusReportLine(d, "FLEETMGR"),
            "Vantorix.NAS_Batch, StatusDatabase, Office, 42, WS17, NODE17, FLEETMGR, 3, 0, 0\n");
  // The branch name was set all along but counts only for this agent type. It then replaces the
  // network name WS17, and the last field turns from 0 to 1.
  agent::Settings().agentType = "BRANCH";
  EXPECT_EQ(agent::StatusReportLine(d, ""), "Vantorix.NAS_Batch, StatusDatabase, Office, 42, EAST, NODE17, , 3, 0, 1\n");
  agent::ResetSettings();
}

TEST(DistributionStateTest, BranchLinesCarryTheTreePathAndTheRequestFields) {
  const std::string request = "UNDO_ONLY, 42, F3, F4, Workstation, Office";
  // The number before the dash is the length of the text after it, here 65 characters. The tree
  // path appears twice: in front, and in place of the request's F4.
  EXPECT_EQ(agent::BranchUndoLine("C:\\AG\\TREE.INI", request, "", true),
            "OLE_OA1, Vantorix, Undo, 1.00.00, , 65, -C:\\AG\\TREE.INI, Only, 42, F3, C:\\AG\\TREE.INI, Workstation, "
            "Office");
  EXPECT_EQ(agent::BranchUndoLine("T", "UNDO, 42, F3, F4, Workstation, Office, 1997", "1997", false),
            "OLE_OA1, Vantorix, Undo, 1.00.00, , 47, -T, NoOnly, 42, F3, T, Workstation, Office, 1997");
  EXPECT_EQ(agent::BranchResetLine("C:\\AG\\TREE.INI"), "OLE_OA1, Vantorix, Reset, 1.00.00, , 14, -C:\\AG\\TREE.INI");
}

TEST(DistributionStateTest, AHeaderGetsItsStartTimeInFieldSeven) {
  // Only the seventh field is replaced; those behind it stay as they were.
  EXPECT_EQ(agent::StampHeaderTime("START_DISTRIBUTION, 1, , , Workstation, Office, 1997 01/01, NoUndo, R, 1C",
                                   "2026 12/21 17:05"),
            "START_DISTRIBUTION, 1, , , Workstation, Office, 2026 12/21 17:05, NoUndo, R, 1C");
  // A header of two fields is padded with four empty ones, so that the time still lands in the
  // seventh.
  EXPECT_EQ(agent::StampHeaderTime("START_DISTRIBUTION, 1", "2026 12/21"),
            "START_DISTRIBUTION, 1, , , , , 2026 12/21");
}

}  // namespace
