// REGEDIT4 files: importing them into the station's registry and exporting key trees as them.
#pragma once

#include <string>

namespace win {

// Imports the text of a REGEDIT4 file: the "REGEDIT4" header, [ROOT\path] sections (created when
// missing), [-ROOT\path] (deletes the tree), and value lines @=..., "name"="text",
// "name"=dword:1f, "name"=hex:.., "name"=hex(N):.., "name"=- (deletes the value), with "\"
// continuing a line and \\ and \" inside quotes. Roots: HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER,
// HKEY_CLASSES_ROOT, HKEY_USERS and their short forms HKLM, HKCU, HKCR, HKU.
// All or nothing: on bad input false with *err "line N: why" and the registry untouched; a
// failure of the registry itself is "registry: error N" and also changes nothing.
bool RegImportText(const std::string& text, std::string* err);

// Exports keyPath ("HKEY_LOCAL_MACHINE\SOFTWARE\Vantorix" or "HKLM\...") with all its sub-keys
// as REGEDIT4 text with CRLF line ends. Values that a quoted string would not carry exactly
// (REG_SZ without one terminating zero, with zeros or line breaks inside) are written as hex(1).
// False with *err when the key does not exist or the registry fails.
bool RegExportText(const std::string& keyPath, std::string* text, std::string* err);

}  // namespace win
