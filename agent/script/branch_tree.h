// The branch tree: a branch agent passes undo requests and cascaded resets on to the agents
// below it by running a method line of the manager's batch object with the tree file's name.
#pragma once

#include <functional>
#include <string>

#include "agent/methods/file_op_context.h"

namespace agent {

// Runs one method line (without seal); its result is not examined by the branch operations.
using BranchLineRunner = std::function<int(const std::string& line)>;

// The undo line for a request line (UNDO or UNDO_ONLY, fields 2, 3, 6 and field7) and a tree path.
std::string BranchUndoLine(const std::string& treePath, const std::string& requestLine, const std::string& field7,
                           bool undoOnly);
// The reset line for a tree path.
std::string BranchResetLine(const std::string& treePath);

// BranchTree of [Variables] in script; empty when missing or unreadable.
std::string BranchTreeOf(FileOpContext& ctx, const std::string& script);

// Passes an undo request down the tree of script (tree path: the agent directory + BranchTree).
// Nothing happens without a BranchTree.
void BranchUndo(FileOpContext& ctx, const std::string& script, const std::string& agentDirectory,
                const std::string& requestLine, const std::string& field7, bool undoOnly, const BranchLineRunner& run);

// Passes a reset down the tree of script (tree path: the script's directory + BranchTree), only
// when cascade is set.
void BranchReset(FileOpContext& ctx, const std::string& script, bool cascade, const BranchLineRunner& run);

}  // namespace agent
