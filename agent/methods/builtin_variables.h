// The built-in variables: values computed from the agent's state at the moment of the lookup.
#pragma once

#include <string>

namespace agent {

enum class BuiltIn { NotBuiltIn, Value, Invalid };

// The value of a built-in name (upper-cased, without brackets), in the table's order (the first
// match wins). NotBuiltIn also for PHONENUMBER outside install mode: it is then a free name.
BuiltIn LookUpBuiltIn(const std::string& upperName, std::string* value);

// The user's profile directory as start-up settles it for the station's family and version.
std::string SettleUserProfileDir();

// The name of the current account's ProfileList entry (its SID), empty when it has none.
std::string CurrentAccountSid();

// The station's network form of a drive-letter path (the drive mapping's letter-to-network way).
std::string NetworkForm(const std::string& value);

}  // namespace agent
