// The command line of LINETEST: -Q, -A number, -S file, -D file, then the manager name.
#pragma once

#include <string>

namespace linetest {

struct LineTestCommand {
  bool quiet = false;
  bool adapterGiven = false;  // -A was given; else the adapter comes from the settings files
  int adapter = 0;
  std::string source;       // -S: local file to send
  std::string destination;  // -D: name under which the manager stores it
  std::string manager;      // the rest of the line as it stands; empty: from the settings
};

// Parses the text after the program name. The switches are recognised only in the order -Q, -A,
// -S, -D and only where the parse stands, each by its two characters without case; after a switch
// and its value blanks are skipped. -A takes a decimal number (blanks allowed before it) and then
// skips every blank and digit; -S and -D take the characters up to the next blank, starting right
// after the switch. Whatever is left, inner and trailing blanks included, is the manager name; a
// switch out of order is part of it.
LineTestCommand ParseLineTestCommandLine(const std::string& tail);

}  // namespace linetest
