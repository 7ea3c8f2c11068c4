// LINETEST: proves that the station reaches its manager over the configured transport (dialling
// first when the settings ask for it) and optionally sends it one file. All output is message
// boxes; the caller always ends with exit code 0.
#pragma once

#include <string>

namespace linetest {

// The whole run for the text after the program name.
void RunLineTest(const std::string& commandTail);

// Texts and captions of the boxes that are no catalogue strings.
constexpr const char* kDefaultCaption = "Error";  // what a box without a caption of its own shows
constexpr const char* kUpAndRunning = " is up and running";
constexpr const char* kSpecifyDestination = "Specify Destination File with -D";
constexpr const char* kDialFailedCaption = "Unable to dial manager";
constexpr const char* kProgramTitle = "LineTest";

}  // namespace linetest
