// Registry paths, values from method data, undo lines and tree deletion for SYSCFG32.
#include "editors/syscfg32/registry_changes.h"

#include <cstdio>
#include <set>

#include "editors/kit/editor_kit.h"
#include "platform/path.h"

namespace syscfg {

namespace {

// Turns the present state of the registry into SystemEditor method lines that can restore it, and
// turns the fields of such lines into a value's type and bytes. Key paths pass through
// SplitKeyPath, which separates the root from the sub-key for the registry calls, while the undo
// lines keep the path as the caller wrote it. The undo functions only read and must be called
// before the change they are to undo. DeleteTree alone alters the registry.
struct Root {
  const char* shortName;
  const char* longName;
  win::HKEY key;
};
const Root kRoots[] = {{"HKLM", "HKEY_LOCAL_MACHINE", win::HKEY_LOCAL_MACHINE},
                       {"HKCU", "HKEY_CURRENT_USER", win::HKEY_CURRENT_USER},
                       {"HKCR", "HKEY_CLASSES_ROOT", win::HKEY_CLASSES_ROOT},
                       {"HKU", "HKEY_USERS", win::HKEY_USERS}};

std::string HexBytes(const std::string& bytes) {
  std::string out;
  char two[4];
  // The unsigned type matters: as a signed char the byte ff would be widened to ffffffff and no
  // longer print as two digits.
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    if (!out.empty()) out += ",";
    out += two;
  }
  return out;
}

bool ParseHexBytes(const std::string& text, std::string* bytes) {
  bytes->clear();
  for (const std::string& part : editorkit::SplitData(text, 1 << 20)) {
    // One digit is enough, so "a" is the byte 0a. On a bad part the bytes read so far stay in the
    // output, so callers must heed the result.
    if (part.empty() || part.size() > 2 || part.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return false;
    bytes->push_back(static_cast<char>(std::stoul(part, nullptr, 16)));
  }
  return true;
}

// Walks the tree depth first and writes each key's line before its values and sub-keys, so that
// empty keys come back too. The sub-key for the calls and the path for the lines grow side by
// side.
void Collect(win::HKEY root, const std::string& subKey, const std::string& path, std::vector<std::string>* lines) {
  win::RegKey key;
  if (win::RegOpenKeyEx(root, subKey, 0, win::KEY_READ, key.put()) != win::ERROR_SUCCESS) return;
  lines->push_back(SystemLine("CreateRegKey", path));
  std::string name, data;
  win::DWORD type = 0;
  // Values are written as raw bytes with their type number, so a REG_DWORD of 10 becomes "hex(4),
  // 0a,00,00,00". The default value has an empty name and is shown as "@".
  for (win::DWORD i = 0; win::RegEnumValue(key.get(), i, &name, &type, &data) == win::ERROR_SUCCESS; ++i)
    lines->push_back(SystemLine("SetRegValue", path + ", " + (name.empty() ? "@" : name) + ", hex(" +
                                                   std::to_string(type) + "), " + HexBytes(data)));
  std::vector<std::string> children;
  for (win::DWORD i = 0; win::RegEnumKeyEx(key.get(), i, &name) == win::ERROR_SUCCESS; ++i) children.push_back(name);
  for (const std::string& child : children) Collect(root, subKey + "\\" + child, path + "\\" + child, lines);
}

// A quoted REGEDIT4 name: up to the closing quote, with \\ and \" inside.
std::string QuotedName(const std::string& line, size_t* end) {
  std::string name;
  size_t i = 1;
  for (; i < line.size() && line[i] != '"'; ++i) {
    // Steps over the backslash and takes the next character as it is, so \" does not end the name.
    // "C:\\x" gives C:\x and an end of 7, just past the closing quote.
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    name += line[i];
  }
  *end = i + 1;
  return name;
}

}  // namespace

std::string SystemLine(const std::string& method, const std::string& data) {
  return editorkit::MethodLineOf("SystemEditor", method, data);
}

bool SplitKeyPath(const std::string& path, win::HKEY* root, std::string* subKey) {
  const size_t slash = path.find('\\');
  // Without a backslash the whole path is the head, so "HKLM" alone finds its root but fails below
  // for want of a sub-key.
  const std::string head = path.substr(0, slash);
  for (const Root& r : kRoots) {
    if (win::EqualNoCase(head, r.shortName) || win::EqualNoCase(head, r.longName)) {
      *root = r.key;
      *subKey = slash == std::string::npos ? std::string() : path.substr(slash + 1);
      while (!subKey->empty() && subKey->back() == '\\') subKey->pop_back();
      // Refusing the bare root keeps callers from deleting or listing a whole root by mistake.
      return !subKey->empty();
    }
  }
  return false;
}

bool ParseValue(const std::string& type, const std::string& data, win::DWORD* regType, std::string* bytes,
                std::string* why) {
  if (win::EqualNoCase(type, "REG_SZ") || win::EqualNoCase(type, "REG_EXPAND_SZ")) {
    *regType = win::EqualNoCase(type, "REG_SZ") ? win::REG_SZ : win::REG_EXPAND_SZ;
    *bytes = data + std::string(1, '\0');
    return true;
  }
  if (win::EqualNoCase(type, "REG_DWORD")) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(data.c_str(), &end, 0);
    // The 64-bit number shows values above 32 bits, which are refused instead of cut. Base 0 reads
    // "0x10" as 16.
    if (data.empty() || *end != '\0' || n > 0xFFFFFFFFull) {
      *why = "The number " + data + " is not a REG_DWORD value.";
      return false;
    }
    const uint32_t v = static_cast<uint32_t>(n);
    *regType = win::REG_DWORD;
    // Copies the number in the machine's byte order, which on Windows puts the low byte first: 10
    // is stored as 0a 00 00 00.
    bytes->assign(reinterpret_cast<const char*>(&v), sizeof v);
    return true;
  }
  if (win::EqualNoCase(type, "REG_MULTI_SZ")) {
    *regType = win::REG_MULTI_SZ;
    bytes->clear();
    size_t start = 0;
    // Each string ends with a null and one more null ends the list: "a|b" becomes a, null, b,
    // null, null. Empty data gives the closing null alone.
    while (!data.empty() && start <= data.size()) {
      size_t bar = data.find('|', start);
      if (bar == std::string::npos) bar = data.size();
      *bytes += data.substr(start, bar - start) + std::string(1, '\0');
      start = bar + 1;
    }
    *bytes += std::string(1, '\0');
    return true;
  }
  unsigned raw = 0;
  int used = 0;
  // The count is stored only after the closing bracket has matched. "hex(7)" gives 6, its full
  // length, whereas "hex(7" still reads a number but leaves 0 and is refused.
  const bool isHexN = std::sscanf(type.c_str(), "hex(%x)%n", &raw, &used) == 1 && used == static_cast<int>(type.size());
  if (win::EqualNoCase(type, "REG_BINARY") || isHexN) {
    *regType = isHexN ? raw : win::REG_BINARY;
    if (ParseHexBytes(data, bytes)) return true;
    *why = "The bytes " + data + " are not hexadecimal.";
    return false;
  }
  *why = "The value type " + type + " is not known.";
  return false;
}

std::string UndoOfValue(const std::string& keyPath, const std::string& name) {
  win::HKEY root;
  std::string subKey;
  const std::string shown = name.empty() ? "@" : name;
  if (!SplitKeyPath(keyPath, &root, &subKey)) return std::string();
  win::RegKey key;
  win::DWORD type = 0;
  std::string data;
  // A missing key and a missing value both fall through to the deletion line.
  if (win::RegOpenKeyEx(root, subKey, 0, win::KEY_READ, key.put()) == win::ERROR_SUCCESS &&
      win::RegQueryValueEx(key.get(), name, &type, &data) == win::ERROR_SUCCESS)
    return SystemLine("SetRegValue", keyPath + ", " + shown + ", hex(" + std::to_string(type) + "), " + HexBytes(data));
  return SystemLine("DeleteRegValue", keyPath + ", " + shown);
}

bool KeyExists(const std::string& keyPath) {
  win::HKEY root;
  std::string subKey;
  win::RegKey key;
  return SplitKeyPath(keyPath, &root, &subKey) &&
         win::RegOpenKeyEx(root, subKey, 0, win::KEY_READ, key.put()) == win::ERROR_SUCCESS;
}

std::vector<std::string> UndoOfTree(const std::string& keyPath) {
  std::vector<std::string> lines;
  win::HKEY root;
  std::string subKey;
  if (SplitKeyPath(keyPath, &root, &subKey)) Collect(root, subKey, keyPath, &lines);
  return lines;
}

std::string UndoOfNewKey(const std::string& keyPath) {
  if (KeyExists(keyPath)) return std::string();
  // The first missing one of the ancestors, from the root down.
  size_t at = keyPath.find('\\');
  while (at != std::string::npos) {
    // Starts past the first backslash because KeyExists is false for a bare root, which would
    // otherwise be named for deletion. For HKLM\Software\A\B with only Software present, the
    // prefixes tried are HKLM\Software and HKLM\Software\A, and the second is the one to delete.
    at = keyPath.find('\\', at + 1);
    const std::string prefix = keyPath.substr(0, at);
    if (!KeyExists(prefix)) return SystemLine("DeleteRegKey", prefix);
  }
  return SystemLine("DeleteRegKey", keyPath);
}

win::LONG DeleteTree(win::HKEY root, const std::string& subKey) {
  {
    // The block lets go of the key before RegDeleteKey; a key with open handles is only marked for
    // deletion until they close.
    win::RegKey key;
    const win::LONG opened = win::RegOpenKeyEx(root, subKey, 0, win::KEY_ALL_ACCESS, key.put());
    if (opened == win::ERROR_FILE_NOT_FOUND) return win::ERROR_SUCCESS;
    if (opened != win::ERROR_SUCCESS) return opened;
    std::vector<std::string> children;
    std::string name;
    // All names are gathered before any sub-key is deleted, since deleting during the enumeration
    // would shift the indexes and skip some.
    for (win::DWORD i = 0; win::RegEnumKeyEx(key.get(), i, &name) == win::ERROR_SUCCESS; ++i) children.push_back(name);
    for (const std::string& child : children) {
      const win::LONG rc = DeleteTree(root, subKey + "\\" + child);
      // Stops at the first failure; sub-keys deleted before it stay deleted.
      if (rc != win::ERROR_SUCCESS) return rc;
    }
  }
  // RegDeleteKey refuses a key that still has sub-keys, so this must follow the loop.
  return win::RegDeleteKey(root, subKey);
}

RegTextChanges ChangesOfRegText(const std::string& text) {
  RegTextChanges changes;
  std::set<std::string> seen;
  std::string key;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    line = line.substr(first);
    if (line[0] == '[' && line.back() == ']') {
      const bool deletes = line.size() > 1 && line[1] == '-';
      // Cuts off the brackets and the minus sign: "[-HKLM\X]" has 9 characters, and 6 of them from
      // position 2 are HKLM\X.
      key = line.substr(deletes ? 2 : 1, line.size() - (deletes ? 3 : 2));
      (deletes ? changes.deletedKeys : changes.createdKeys).push_back(key);
      // Value lines after a deleted key belong to no key and are skipped until the next header.
      if (deletes) key.clear();
      continue;
    }
    if (key.empty()) continue;
    std::string name;
    if (line[0] == '@') {
      name.clear();
    } else if (line[0] == '"') {
      size_t after = 0;
      name = QuotedName(line, &after);
    } else {
      continue;  // a continued line, or anything else that names no value
    }
    // A value set twice needs only one undo line, so names that fold alike count as one and the
    // first spelling is kept. The newline cannot occur within a line, so it parts key and name
    // without ambiguity.
    const std::string id = win::FoldRegistryName(key) + "\n" + win::FoldRegistryName(name);
    if (seen.insert(id).second) changes.values.emplace_back(key, name);
  }
  return changes;
}

}  // namespace syscfg
