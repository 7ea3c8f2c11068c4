// Reading AgentSettings at start-up: the files the agent uses, the keys of the installation,
// working and settings files, and the password list. docs/settings.md.
#pragma once

#include <string>

#include "agent/core/agent_switches.h"
#include "agent/link/site_settings.h"
#include "agent/state/agent_settings.h"

namespace agent {

// The installation file, the identity keys and the user and machine settings files are settled
// by IdentifyAgent (identity.h), and the working file after it by the start-up (startup.h).

// [Control] Dialup and the [Dialup] keys of the working file (API reads); an enabled phone book
// goes to the transport library at once, with the dial-up user and password as global options.
void ReadDialupSettings(AgentSettings* settings);

// The working file's own-reader keys: Quiet (unless -Q), the manager's address in the section of
// the transport type, RemoteSource and the flags. False after logging (3007, or 3046 when the
// transport's section is missing).
bool ReadWorkingFileKeys(const AgentSwitches& switches, AgentSettings* settings);

// NetworkName, NodeName and NetworkSource of the settings file; a NetworkSource that can be
// reached becomes the settings file and its directory the agent directory. shortNetworkName is
// the identity's fallback for an empty NetworkName. False after logging 3007, 3003 or 3024.
bool ReadStartupSettings(AgentSettings* settings, const std::string& shortNetworkName);

// LogLevel to MeterDir of the settings file, in order. False after logging 3007 with the
// reader's error; the fields read before the failure keep their values.
bool ReadAgentSettings(AgentSettings* settings);

// Seal seed and transport password from a Password value (empty: the default seed for both);
// a changed transport password keeps the old one as the previous one. defaultSeed and radix are
// the site's.
void ApplyPasswordList(const std::string& passwordList, uint32_t defaultSeed, int radix, AgentSettings* settings);

// The site's fixed link password and seal radix, which manager calls and the variables use.
void TakeSiteSettings(const SiteSettings& site, AgentSettings* settings);

// Hands the current and previous transport passwords to the transport library.
void SetGlobalPassword(const AgentSettings& settings);

// [Network] RetryTime of FLEETCOM.INI in the program directory (API read, minutes).
void ReadRetryTime(AgentSettings* settings);

}  // namespace agent
