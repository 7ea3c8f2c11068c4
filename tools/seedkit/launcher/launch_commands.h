// The command lines the launcher starts and the files it names, built from the program directory.
#pragma once

#include <string>
#include <string_view>

namespace seedkit {

// The services stopped on Windows NT, in this order; the second is the agent's own service.
inline constexpr const char* kServiceNames[] = {"Vantorix Manager Service", "Vantorix Workstation Service"};

// The application meter, started by name only.
inline constexpr const char* kMeterCommand = "APPTALLY -U";
// The agent command in -X mode.
inline constexpr const char* kAgentProgram = "DESKWD32";

// programDirectory + "setup.exe " + the whole command line (the removable-disk hand-over).
std::string SetupCommand(std::string_view programDirectory, std::string_view commandLine);

// programDirectory + "KBHOOK32.EXE -U": the hook program, started after each service step.
std::string HookCommand(std::string_view programDirectory);

// "DESKWD32 -I " + programDirectory + "INST32.INI " + arguments, with the first "-1" and then the
// first "/1" cut out of the arguments. The program directory is left whole: a directory such as
// "E:\DISK-1\" must still name the installation file.
std::string AgentCommand(std::string_view programDirectory, std::string_view arguments);

// Cuts the first "-1" out of text, then the first "/1".
std::string CutOutSetupSkipWords(std::string_view text);

// windowsDirectory + "\" (when it does not end in one) + "SEEDKIT.INI"; empty for an empty
// Windows directory, which means the file is not deleted.
std::string SavedCommandLinePath(std::string_view windowsDirectory);

// The saved command line's file, section and key, and the most it holds.
inline constexpr const char* kSavedFileName = "SEEDKIT.INI";
inline constexpr const char* kSavedSection = "General";
inline constexpr const char* kSavedKey = "CommandLine";
inline constexpr size_t kSavedCommandLineMax = 255;

}  // namespace seedkit
