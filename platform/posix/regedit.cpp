// REGEDIT4 import (parsed whole first, then applied in one transaction) and export.
#include "platform/regedit.h"

#include <cstdio>
#include <sstream>
#include <vector>

#include "platform/faults.h"
#include "platform/posix/registry_db.h"

namespace win {

using detail::KeyId;
using detail::RegBase;
using detail::RegSession;
using detail::RegValue;

namespace {

// One step of an import, in file order.
struct ImportOp {
  enum Kind { OpenKey, DeleteKey, SetValue, DeleteValue } kind;
  // The key operations carry their own base and parts; value operations leave these empty and act
  // on the key that the last OpenKey reached.
  RegBase base;                    // OpenKey, DeleteKey
  std::vector<std::string> parts;  // OpenKey, DeleteKey: below base.root, prefix included
  std::string path;                // OpenKey, DeleteKey: as the file writes it, for the fault table
  std::string name;                // values
  DWORD type = REG_NONE;
  std::string data;
};

struct LogicalLine {
  // Error messages quote this number, so a fault in a continuation line is reported at the line
  // where the value begins.
  int number;  // first physical line
  std::string text;
};

std::string TrimRight(const std::string& s) {
  size_t e = s.size();
  while (e > 0 && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(0, e);
}

std::string TrimLeft(const std::string& s) {
  size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
  return s.substr(b);
}

// Physical lines joined where a value line ends with "\".
std::vector<LogicalLine> JoinLines(const std::string& text) {
  std::vector<LogicalLine> out;
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  bool continuing = false;
  while (std::getline(in, raw)) {
    ++number;
    std::string line = TrimRight(raw);
    if (continuing) {
      out.back().text += TrimLeft(line);
    } else {
      out.push_back({number, TrimLeft(line)});
    }
    std::string& cur = out.back().text;
    // Tests the joined text, not just the newest piece, so a value may run over many lines.
    // Section headers and comments are left out, so a "\" at their end stays part of them.
    continuing = !cur.empty() && cur[0] != '[' && cur[0] != ';' && cur.back() == '\\';
    // The "\" goes before the next line is appended: "hex:01,\" followed by "  02" becomes
    // "hex:01,02".
    if (continuing) cur.pop_back();
  }
  return out;
}

bool Fail(std::string* err, int line, const std::string& why) {
  if (err) *err = "line " + std::to_string(line) + ": " + why;
  return false;
}

// Reads a quoted string at text[*pos] (the opening quote) with \\ and \" escapes.
bool ReadQuoted(const std::string& text, size_t* pos, std::string* out) {
  out->clear();
  for (size_t i = *pos + 1; i < text.size(); ++i) {
    char c = text[i];
    // A backslash before any other character stands for itself, so "C:\temp" reads the same as
    // "C:\\temp".
    if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
      *out += text[++i];
    } else if (c == '"') {
      *pos = i + 1;
      return true;
    } else {
      *out += c;
    }
  }
  // No closing quote was found: *pos is unchanged, but *out already holds the characters read so
  // far.
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One to maxDigits hex digits and nothing else.
bool ParseHexNumber(const std::string& digits, size_t maxDigits, DWORD* out) {
  // The callers pass at most 8 digits, which just fill 32 bits, so value cannot overflow. Empty
  // input is refused here rather than read as 0.
  if (digits.empty() || digits.size() > maxDigits) return false;
  DWORD value = 0;
  for (char c : digits) {
    int d = HexDigit(c);
    if (d < 0) return false;
    value = value * 16 + static_cast<DWORD>(d);
  }
  *out = value;
  return true;
}

// Comma-separated bytes of one or two hex digits; empty text is no bytes. A trailing comma
// leaves an empty last item, which is refused.
bool ParseHexBytes(const std::string& text, std::string* out) {
  out->clear();
  if (TrimLeft(text).empty()) return true;
  std::string item;
  // getline gives no empty item after a final comma, so one more is added: "01,02," becomes
  // "01,02,," and its third item, now empty, is refused, while "01,02" still gives two bytes.
  std::istringstream in(text + ",");
  while (std::getline(in, item, ',')) {
    DWORD byte = 0;
    if (!ParseHexNumber(TrimLeft(TrimRight(item)), 2, &byte)) return false;
    *out += static_cast<char>(byte);
  }
  return true;
}

// Picks the type by the prefix, which must be in lower case. On failure *type and *data may
// already be changed, so the caller must drop the whole operation.
bool ParseData(const std::string& text, DWORD* type, std::string* data) {
  if (!text.empty() && text[0] == '"') {
    size_t pos = 0;
    std::string value;
    // Text after the closing quote makes the value bad; it is not ignored.
    if (!ReadQuoted(text, &pos, &value) || pos != text.size()) return false;
    *type = REG_SZ;
    *data = value + std::string(1, '\0');
    return true;
  }
  if (text.rfind("dword:", 0) == 0) {
    DWORD value = 0;
    if (!ParseHexNumber(text.substr(6), 8, &value)) return false;
    *type = REG_DWORD;
    *data = detail::DwordBytes(value);
    return true;
  }
  if (text.rfind("hex:", 0) == 0) {
    *type = REG_BINARY;
    return ParseHexBytes(text.substr(4), data);
  }
  if (text.rfind("hex(", 0) == 0) {
    // In "hex(2):41,00" the ")" is at 5, so the type is the one digit at 4 and the bytes start at
    // 7. The type is itself hexadecimal and is not checked against the known types.
    size_t close = text.find("):", 4);
    if (close == std::string::npos || !ParseHexNumber(text.substr(4, close - 4), 8, type)) return false;
    return ParseHexBytes(text.substr(close + 2), data);
  }
  return false;
}

bool ParseSection(const LogicalLine& line, std::vector<ImportOp>* ops, std::string* err) {
  const std::string& t = line.text;
  if (t.back() != ']') return Fail(err, line.number, "section header without ']'");
  bool remove = t.size() > 1 && t[1] == '-';
  // Cuts the brackets and, for a deletion, the "-": "[-HKLM\X]" has 9 characters, and the 6 from
  // index 2 give "HKLM\X". Even "[-]" stays in range and gives an empty path.
  std::string path = t.substr(remove ? 2 : 1, t.size() - (remove ? 3 : 2));
  size_t slash = path.find('\\');
  std::string rootName = path.substr(0, slash);
  ImportOp op{remove ? ImportOp::DeleteKey : ImportOp::OpenKey, {}, {}, path, "", REG_NONE, ""};
  if (!detail::RegBaseFromName(rootName, &op.base)) return Fail(err, line.number, "unknown root key '" + rootName + "'");
  std::vector<std::string> below;
  if (slash != std::string::npos && !detail::SplitKeyPath(path.substr(slash + 1), &below))
    return Fail(err, line.number, "bad key path '" + path + "'");
  op.parts = op.base.prefix;
  op.parts.insert(op.parts.end(), below.begin(), below.end());
  // Tests below and not op.parts, because a root with a prefix has parts even when the file names
  // nothing under it.
  if (remove && below.empty()) return Fail(err, line.number, "a root key cannot be deleted");
  ops->push_back(std::move(op));
  return true;
}

bool ParseValue(const LogicalLine& line, std::vector<ImportOp>* ops, std::string* err) {
  const std::string& t = line.text;
  if (ops->empty()) return Fail(err, line.number, "value outside a key section");
  // No value operation is added after a DeleteKey, so while its section lasts the last operation
  // is still that DeleteKey. This also ensures that Apply never meets a value whose section is a
  // deleted key.
  if (ops->back().kind == ImportOp::DeleteKey) return Fail(err, line.number, "value in a section that deletes its key");
  ImportOp op{ImportOp::SetValue, {}, {}, "", "", REG_NONE, ""};
  size_t pos = 0;
  // "@" leaves op.name empty, which is how the default value is named; ValueLine turns the empty
  // name back into "@".
  if (t[0] == '@') {
    pos = 1;
  } else if (!ReadQuoted(t, &pos, &op.name)) {
    return Fail(err, line.number, "value name without closing quote");
  }
  while (pos < t.size() && (t[pos] == ' ' || t[pos] == '\t')) ++pos;
  if (pos >= t.size() || t[pos] != '=') return Fail(err, line.number, "'=' expected after the value name");
  std::string data = TrimLeft(t.substr(pos + 1));
  // An unquoted "-" deletes the value; the string "-" arrives with its quotes and goes to
  // ParseData.
  if (data == "-") {
    op.kind = ImportOp::DeleteValue;
  } else if (!ParseData(data, &op.type, &op.data)) {
    return Fail(err, line.number, "bad value data '" + data + "'");
  }
  ops->push_back(std::move(op));
  return true;
}

bool Parse(const std::string& text, std::vector<ImportOp>* ops, std::string* err) {
  std::vector<LogicalLine> lines = JoinLines(text);
  bool header = false;
  for (const LogicalLine& line : lines) {
    const std::string& t = line.text;
    // Blank lines and comments are skipped before the header test, so they may stand above
    // REGEDIT4.
    if (t.empty() || t[0] == ';') continue;
    if (!header) {
      if (t != "REGEDIT4") return Fail(err, line.number, "the file does not start with REGEDIT4");
      header = true;
    } else if (t[0] == '[') {
      if (!ParseSection(line, ops, err)) return false;
    } else if (t[0] == '"' || t[0] == '@') {
      if (!ParseValue(line, ops, err)) return false;
    } else {
      return Fail(err, line.number, "neither a key section nor a value: '" + t + "'");
    }
  }
  if (!header) return Fail(err, lines.empty() ? 1 : lines.back().number, "the file does not start with REGEDIT4");
  return true;
}

// Runs the operations in file order within one session and stops at the first error. Commit is
// called only when all of them succeeded, so it must stay after the loop.
LONG Apply(const std::vector<ImportOp>& ops) {
  RegSession s(true);
  LONG rc = s.status();
  // Set by OpenKey and used by the value operations after it. DeleteKey leaves it alone, which is
  // harmless because ParseValue admits no value before the next OpenKey.
  KeyId current = 0;
  for (size_t i = 0; rc == ERROR_SUCCESS && i < ops.size(); ++i) {
    const ImportOp& op = ops[i];
    switch (op.kind) {
      case ImportOp::OpenKey:
        if (faults::Fires("RegImport", op.path)) rc = static_cast<LONG>(GetLastError());
        else rc = s.Walk(op.base.root, op.parts, true, &current, nullptr);
        break;
      case ImportOp::DeleteKey: {
        // Deleting a key that is not there is no error, as with regedit.
        KeyId gone = 0;
        rc = s.Walk(op.base.root, op.parts, false, &gone, nullptr);
        if (rc == ERROR_SUCCESS) rc = s.DeleteTree(gone);
        else if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
        break;
      }
      case ImportOp::SetValue:
        rc = s.SetValue(current, op.name, op.type, op.data);
        break;
      case ImportOp::DeleteValue:
        rc = s.DeleteValue(current, op.name);
        // Removing a value that is absent counts as done, as for keys, so the same file can be
        // imported twice.
        if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
        break;
    }
  }
  if (rc == ERROR_SUCCESS) rc = s.Commit();
  return rc;
}

// The reverse of ReadQuoted: a\b is written as "a\\b", and a quote inside the text gets a
// backslash so that it does not end the string.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// REGEDIT4 wraps long hex data with "\" and two blanks at about 80 columns.
std::string HexData(const std::string& prefix, const std::string& bytes) {
  std::string out = prefix;
  size_t lineStart = 0;
  char item[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The cast keeps a byte of 0x80 or more from being sign-extended where char is signed; 0xff
    // would otherwise print as more than two digits.
    std::snprintf(item, sizeof item, "%02x", static_cast<unsigned char>(bytes[i]));
    if (i > 0) {
      out += ',';
      // Tested just after a comma, so a break never splits a byte. A continuation line has 2
      // blanks and 3 characters for each byte: 25 bytes make 77, which is over 76, so it breaks
      // there.
      if (out.size() - lineStart > 76) {
        out += "\\\r\n  ";
        // The two blanks belong to the new line, so they count towards its length.
        lineStart = out.size() - 2;
      }
    }
    out += item;
  }
  return out;
}

std::string ValueLine(const RegValue& v) {
  std::string line = v.name.empty() ? "@=" : Quote(v.name) + "=";
  // The quoted form fits only a string whose single NUL is its last byte, since import adds
  // exactly one. Unterminated data, an inner NUL or a line break goes out as "hex(1):" below,
  // which keeps the bytes exactly.
  if (v.type == REG_SZ && !v.data.empty() && v.data.find('\0') == v.data.size() - 1 &&
      v.data.find_first_of("\r\n") == std::string::npos) {
    return line + Quote(v.data.substr(0, v.data.size() - 1));
  }
  // A REG_DWORD of another size cannot be written as one number and falls through to "hex(4):"
  // with its raw bytes.
  if (v.type == REG_DWORD && v.data.size() == 4) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "dword:%08x", detail::DwordFromBytes(v.data));
    return line + digits;
  }
  if (v.type == REG_BINARY) return HexData(line + "hex:", v.data);
  char kind[16];
  std::snprintf(kind, sizeof kind, "hex(%x):", v.type);
  return HexData(line + kind, v.data);
}

// Writes a key before its subkeys, depth first, with one level of recursion for each level of the
// tree. An error leaves *out partly filled; RegExportText then discards it.
LONG ExportTree(RegSession& s, KeyId id, const std::string& path, std::string* out) {
  std::vector<RegValue> values;
  LONG rc = s.Values(id, &values);
  if (rc != ERROR_SUCCESS) return rc;
  *out += "\r\n[" + path + "]\r\n";
  for (const RegValue& v : values) *out += ValueLine(v) + "\r\n";
  std::vector<std::pair<std::string, KeyId>> subKeys;
  if ((rc = s.SubKeys(id, &subKeys)) != ERROR_SUCCESS) return rc;
  for (const auto& [name, child] : subKeys) {
    if ((rc = ExportTree(s, child, path + "\\" + name, out)) != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

// Export headers use the long root names even when the caller gave a short one such as HKLM. Names
// not listed here get HKEY_USERS, so a new root needs its own line.
const char* LongRootName(const std::string& rootName) {
  std::string n = FoldRegistryName(rootName);
  if (n == "HKLM" || n == "HKEY_LOCAL_MACHINE") return "HKEY_LOCAL_MACHINE";
  if (n == "HKCU" || n == "HKEY_CURRENT_USER") return "HKEY_CURRENT_USER";
  if (n == "HKCR" || n == "HKEY_CLASSES_ROOT") return "HKEY_CLASSES_ROOT";
  return "HKEY_USERS";
}

}  // namespace

bool RegImportText(const std::string& text, std::string* err) {
  std::vector<ImportOp> ops;
  // A syntax error anywhere in the text returns before Apply, so the registry is not touched at
  // all.
  if (!Parse(text, &ops, err)) return false;
  LONG rc = Apply(ops);
  if (rc != ERROR_SUCCESS) {
    if (err) *err = "registry: error " + std::to_string(rc);
    return false;
  }
  return true;
}

bool RegExportText(const std::string& keyPath, std::string* text, std::string* err) {
  size_t slash = keyPath.find('\\');
  std::string rootName = keyPath.substr(0, slash);
  RegBase base;
  std::vector<std::string> below;
  if (!detail::RegBaseFromName(rootName, &base) ||
      (slash != std::string::npos && !detail::SplitKeyPath(keyPath.substr(slash + 1), &below))) {
    if (err) *err = keyPath + ": not a registry key path";
    return false;
  }
  RegSession s(false);
  KeyId id = 0;
  LONG rc = s.Walk(base.root, base.prefix, false, &id, nullptr);
  // The header names each key as it is stored, whatever case the caller used.
  std::string path = LongRootName(rootName);
  // Walks one part at a time, because the stored spelling has to be fetched for each level:
  // "hklm\software" can come out as "HKEY_LOCAL_MACHINE\Software".
  for (size_t i = 0; rc == ERROR_SUCCESS && i < below.size(); ++i) {
    rc = s.Walk(id, {below[i]}, false, &id, nullptr);
    std::string stored;
    KeyId parent = 0;
    if (rc == ERROR_SUCCESS) rc = s.KeyName(id, &stored, &parent);
    path += "\\" + stored;
  }
  // Built in a local string, so *text keeps its old content when the export fails.
  std::string out = "REGEDIT4\r\n";
  if (rc == ERROR_SUCCESS) rc = ExportTree(s, id, path, &out);
  if (rc != ERROR_SUCCESS) {
    if (err) *err = rc == ERROR_FILE_NOT_FOUND ? keyPath + ": key not found" : "registry: error " + std::to_string(rc);
    return false;
  }
  *text = out + "\r\n";
  return true;
}

}  // namespace win
