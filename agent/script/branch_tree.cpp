// Undo requests and resets passed down the branch tree.
#include "agent/script/branch_tree.h"

#include "agent/script/profile_operations.h"
#include "agent/script/script_line.h"
#include "agent/state/agent_settings.h"
#include "platform/filesys.h"

namespace agent {

namespace {

// The sixth field is the length of data without the "-" before it: a Reset for C:\A\T.INI ends in
// ", 10, -C:\A\T.INI".
std::string MethodLine(const std::string& method, const std::string& data) {
  return "OLE_OA1, Vantorix, " + method + ", 1.00.00, , " + std::to_string(data.size()) + ", -" + data;
}

}  // namespace

std::string BranchUndoLine(const std::string& treePath, const std::string& requestLine, const std::string& field7,
                           bool undoOnly) {
  // The tree path goes in twice, as the first and the fifth part of the data; the request's fields
  // 2, 3 and 6 fill the third, fourth and seventh.
  std::string data = treePath + (undoOnly ? ", Only, " : ", NoOnly, ") + GetField(requestLine, 2) + ", " +
                     GetField(requestLine, 3) + ", " + treePath + ", Workstation, " + GetField(requestLine, 6);
  if (!field7.empty()) data += ", " + field7;
  return MethodLine("Undo", data);
}

std::string BranchResetLine(const std::string& treePath) { return MethodLine("Reset", treePath); }

std::string BranchTreeOf(FileOpContext& ctx, const std::string& script) {
  std::string tree;
  // A failed read leaves an empty name, which BranchUndo and BranchReset both take as having no
  // tree to pass anything to.
  if (!ReadProfileValue(ctx, script, "Variables", "BranchTree", "", &tree, 260)) tree.clear();
  return tree;
}

void BranchUndo(FileOpContext& ctx, const std::string& script, const std::string& agentDirectory,
                const std::string& requestLine, const std::string& field7, bool undoOnly, const BranchLineRunner& run) {
  const std::string tree = BranchTreeOf(ctx, script);
  if (tree.empty()) return;
  std::string directory;
  if (!win::GetLongPathName(agentDirectory, &directory)) directory = agentDirectory;
  if (!directory.empty() && directory.back() != '\\') directory += '\\';
  run(BranchUndoLine(directory + tree, requestLine, field7, undoOnly));
}

void BranchReset(FileOpContext& ctx, const std::string& script, bool cascade, const BranchLineRunner& run) {
  if (!cascade) return;
  const std::string tree = BranchTreeOf(ctx, script);
  if (tree.empty()) return;
  // No separator is added here, so the directory is joined to the tree name exactly as DirectoryOf
  // returns it.
  run(BranchResetLine(DirectoryOf(script) + tree));
}

}  // namespace agent
