// The credential scrambler: how the manager's "GetAdminLogin" answer hides the administrator's
// user name and password on the way, and how the agent takes it back. Its key sequence, wrap,
// multiplier and addend are site settings, so both ends always agree.
#pragma once

#include <string>

#include "agent/link/site_settings.h"

namespace agent {

// True when the site's scrambler values can be used: a key sequence of at least one byte and a
// wrap from 1 to 91 (the printable range 32..122 holds 91 characters). *err names the key.
bool ScramblerKeysUsable(const SiteSettings& site, std::string* err);

// The agent's side: reverses a scrambled text in place. When the text is longer than one
// character its first and last characters are swapped; then each character from 32 to 122 becomes
// its difference to the running key byte, wrapped into 32..(32 + wrap - 1), and that key byte is
// then replaced by (output * multiplier + addend) mod 256, the next character using the next byte
// of the sequence (from its start again after its end). Other characters stay and do not advance
// the key. Finally the first and last characters are swapped back. Needs usable keys.
void UnscrambleCredential(std::string& text, const SiteSettings& site);

// The manager's side, the exact inverse of UnscrambleCredential. False, text unchanged, when the
// keys are not usable or a character from 32 to 122 lies beyond the wrap's range (it could not
// come back out).
bool ScrambleCredential(std::string& text, const SiteSettings& site);

}  // namespace agent
