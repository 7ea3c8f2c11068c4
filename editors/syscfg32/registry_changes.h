// The registry work of SYSCFG32: key paths with their root, values written from method data, the
// lines that put a key, a value or a whole tree back as it was, and a tree deleted.
#pragma once

#include <string>
#include <vector>

#include "platform/registry.h"

namespace syscfg {

// "HKLM\Software\X" or "HKEY_LOCAL_MACHINE\Software\X" into root and sub-key; false for another
// root or an empty sub-key.
bool SplitKeyPath(const std::string& path, win::HKEY* root, std::string* subKey);

// A value from the type and data fields of SetRegValue: REG_SZ and REG_EXPAND_SZ (the text),
// REG_DWORD (decimal or 0x hex), REG_MULTI_SZ (strings separated by "|"), REG_BINARY (hex bytes
// "4a,00,ff") and hex(N) (the raw bytes of any type N). False with *why for a bad one.
bool ParseValue(const std::string& type, const std::string& data, win::DWORD* regType, std::string* bytes,
                std::string* why);

// Undo lines (SystemEditor method lines) that put back the value as it is now: its old type and
// bytes, or its deletion when it does not exist.
std::string UndoOfValue(const std::string& keyPath, const std::string& name);
// Lines that re-create the key's tree as it is now (every key, every value); empty when the key
// does not exist.
std::vector<std::string> UndoOfTree(const std::string& keyPath);
// The line that removes what creating keyPath would add (its first missing ancestor); empty when
// the key exists.
std::string UndoOfNewKey(const std::string& keyPath);
bool KeyExists(const std::string& keyPath);

// Deletes a key with all its sub-keys; ERROR_SUCCESS also when it did not exist.
win::LONG DeleteTree(win::HKEY root, const std::string& subKey);

// The key and value names a REGEDIT4 text touches, for its undo lines.
struct RegTextChanges {
  std::vector<std::string> createdKeys, deletedKeys;
  std::vector<std::pair<std::string, std::string>> values;  // key path, value name ("" default)
};
RegTextChanges ChangesOfRegText(const std::string& text);

// A method line of SystemEditor.
std::string SystemLine(const std::string& method, const std::string& data);

}  // namespace syscfg
