// The agent's undo recorder and undo lines: the undo file behind the seams that the manager's
// announcements (128, 130, 133), the start-up trim and the line interpreter's reversals use.
#pragma once

namespace agent {

// Installs both for the agent's life (once, before the start-up trims the undo file).
void InstallUndoRecorder();

}  // namespace agent
