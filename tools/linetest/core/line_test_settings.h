// Where LINETEST finds its settings: the agent's WSAGENT.INI and the installation's INST32.INI,
// read with the platform's profile functions. The adapter comes from the current directory; every
// other value from the program's directory, WSAGENT.INI first and INST32.INI when it gives none.
#pragma once

#include <string>

namespace linetest {

// Longest value read from either file (a 260-byte buffer).
constexpr unsigned kSettingBufferSize = 260;

// [Control] NetBIOSAdapter of ".\INST32.INI" (255, the default, means not set), else that of
// ".\WSAGENT.INI" (default 0).
int AdapterFromCurrentDirectory();

// The program's DOS path (at most 259 characters) up to and including its last "\".
std::string ProgramDirectory();

// section/key of dir + "WSAGENT.INI"; when that is empty, of dir + "INST32.INI" with
// instDefault as its default.
std::string SettingFromEither(const std::string& dir, const char* section, const char* key,
                              const char* instDefault = "");

// True when [Control] Dialup is non-zero in either file of dir.
bool DialupFromEither(const std::string& dir);

}  // namespace linetest
