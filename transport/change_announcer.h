// Where the library announces the changes it makes on the station itself (GetArchive and
// VerGetFile): to the event callback of the process's listener, as events 128 (a file or a new
// directory about to be written) and 133 ("target=temporary", a file in use replaced at the next
// restart), the texts the callback already takes. A non-zero answer refuses the change.
#pragma once

#include <cstdint>
#include <string>

#include "transport/remote.h"

namespace transport::detail {

// The listener owner's callback becomes the announcer while that listener lives; the latest
// listener with a callback wins.
void SetAnnouncer(const CRemote* owner, EventCallback callback);
// Forgets owner's callback (its listener ends).
void DropAnnouncer(const CRemote* owner);

// True when a callback takes announcements.
bool HaveAnnouncer();
// The callback's answer; 0 (go ahead) without one.
int Announce(std::uint32_t event, const std::string& text);

}  // namespace transport::detail
