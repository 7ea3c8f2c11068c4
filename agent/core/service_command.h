// The service commands of the command line (-v -i -u -r -x) and the texts their results print.
#pragma once

#include <string>

namespace agent {

enum class ServiceCommand { None, Version, Install, Uninstall, Reinstall, Stop };

// The first of "-v"/"-V", "-i"/"-I", "-u"/"-U", "-r"/"-R", "-x"/"-X" (in that order) that occurs
// anywhere in the text, also inside a longer word; but "-i"/"-I" followed by a blank and a word
// that is no switch is the settings-file switch ("DESKWD32 -I INST32.INI"), not the install command.
ServiceCommand FindServiceCommand(const std::string& commandLine);

}  // namespace agent
