// SYSCFG32.DLL: the "SystemEditor" methods beyond the agent's built-in ones: variables, INI
// values and sections, registry values and keys, REGEDIT4 files, environment values. Each line
// is planned once for its target files and undo lines and again when it runs, so what it
// announced is what it does. docs/editors.md.
#include <functional>

#include "editors/kit/editor_kit.h"
#include "editors/syscfg32/registry_changes.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/profile.h"
#include "platform/regedit.h"

namespace syscfg {

namespace {

// Carries out changes to variables, INI files, the registry and the system environment, and tells
// beforehand which files they touch and how to undo them. Make picks a handler by method name; the
// handler checks the data, reads the present state into undo lines and stores the change as a
// function in a Plan. The queries read the plan and drop it, while Invoke makes a new one and
// applies it. Undo lines must therefore be built before the change runs. No plan is kept between
// calls.
constexpr const char* kClass = "{5D1A0C11-0000-4000-8000-00000000C0DE}";
constexpr const char* kEnvironmentKey = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
// One character less than the buffer size leaves room for the terminating null.
constexpr size_t kMaxAnswer = DW_TEXT_SIZE - 1;
constexpr const char* kAbsent = "\x01";  // a profile default no file value can be

using editorkit::Answer;

// What one line does: the files it changes, the lines that undo it, and the change.
struct Plan {
  std::string targets;
  std::vector<std::string> undo;
  // Holds copies of what it needs, because the handler's locals are gone when it runs. It stays
  // empty when the handler refuses, and calling an empty function throws, so the status must be
  // checked first.
  std::function<Answer()> apply;
};

Answer Refused(const std::string& why) { return Answer::Exception(editorkit::kFailed, why); }

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\r\n") + line;
  return text;
}

std::string IniValue(const std::string& file, const std::string& section, const std::string& key) {
  std::string value;
  win::GetPrivateProfileString(section.c_str(), key.c_str(), kAbsent, &value, DW_TEXT_SIZE, file.c_str());
  return value;
}

std::string UndoOfIniValue(const std::string& file, const std::string& section, const std::string& key) {
  const std::string old = IniValue(file, section, key);
  // The marker tells a missing key from an empty one: "k=" is undone by writing an empty value
  // again, a missing k by deleting it.
  if (old == kAbsent) return SystemLine("DeleteIniValue", file + ", " + section + ", " + key);
  return SystemLine("SetIniValue", file + ", " + section + ", " + key + ", " + old);
}

Answer WrittenIni(bool ok, const std::string& file) {
  return ok ? Answer() : Refused("The settings file " + file + " could not be written.");
}

Answer RegistryResult(win::LONG rc, const std::string& what) {
  return rc == win::ERROR_SUCCESS ? Answer() : Refused(what + " failed (error " + std::to_string(rc) + ").");
}

Answer SetValue(const std::string& keyPath, const std::string& name, win::DWORD type, const std::string& bytes) {
  win::HKEY root;
  std::string subKey;
  // The result is not checked here: callers pass a path that planning has already split with
  // success, or the fixed environment key.
  SplitKeyPath(keyPath, &root, &subKey);
  win::RegKey key;
  // Creates the key with its missing ancestors, or opens it if it is there; UndoOfNewKey accounts
  // for those ancestors in the undo lines.
  win::LONG rc = win::RegCreateKey(root, subKey, key.put());
  if (rc == win::ERROR_SUCCESS)
    rc = win::RegSetValueEx(key.get(), name, 0, type, reinterpret_cast<const win::BYTE*>(bytes.data()),
                            static_cast<win::DWORD>(bytes.size()));
  return RegistryResult(rc, "Setting " + keyPath + " " + name);
}

Answer DeleteValue(const std::string& keyPath, const std::string& name) {
  win::HKEY root;
  std::string subKey;
  SplitKeyPath(keyPath, &root, &subKey);
  win::RegKey key;
  if (win::RegOpenKeyEx(root, subKey, 0, win::KEY_ALL_ACCESS, key.put()) != win::ERROR_SUCCESS) return Answer();
  const win::LONG rc = win::RegDeleteValue(key.get(), name);
  // A value that is already gone counts as deleted, so a DeleteRegValue line can run twice, or as
  // the undo of a value that was never written.
  return rc == win::ERROR_FILE_NOT_FOUND ? Answer() : RegistryResult(rc, "Deleting " + keyPath + " " + name);
}

// A value name as method data writes it: "@" or nothing is the default value.
std::string ValueName(const std::string& field) { return field == "@" ? std::string() : field; }

class SystemEditor : public editorkit::Editor {
 public:
  std::vector<std::string> Methods() const override {
    return {"SetVariable",  "SetIniValue",    "DeleteIniValue", "DeleteIniSection", "SetRegValue",
            "DeleteRegValue", "CreateRegKey", "DeleteRegKey",   "ImportRegFile",    "SetEnvironment",
            "DeleteEnvironment"};
  }

  // Lines for HKEY_CURRENT_USER belong to the user's own context.
  Answer GetCommandType(const std::string& argument) override {
    std::string method, data;
    editorkit::SplitArgument(argument, &method, &data);
    // ImportRegFile is left out because its data is a file path, with no root to judge by.
    const bool registry = method.find("Reg") != std::string::npos && !win::EqualNoCase(method, "ImportRegFile");
    std::string key = editorkit::SplitData(data, 2).empty() ? std::string() : editorkit::SplitData(data, 2)[0];
    win::HKEY root = nullptr;
    std::string subKey;
    // "HKCU\Software\X, n, REG_SZ, v" for SetRegValue gives 2; the same value under HKLM gives 3.
    if (registry && SplitKeyPath(key, &root, &subKey) && root == win::HKEY_CURRENT_USER) return Answer::Number(2);
    return Answer::Number(3);
  }
  // A method this editor does not have touches nothing; its call says so.
  Answer GetTargetFiles(const std::string& argument) override {
    Plan plan;
    Answer planned = Make(argument, &plan);
    if (planned.status == DW_E_MEMBERNOTFOUND) return Answer::Text("");
    return planned.status < 0 ? planned : Answer::Text(plan.targets);
  }
  // Undo lines that do not fit one answer are added by the method itself (AddUndoScript).
  Answer GetUndoScript(const std::string& argument) override {
    Plan plan;
    Answer planned = Make(argument, &plan);
    if (planned.status == DW_E_MEMBERNOTFOUND) return Answer::Text("");
    if (planned.status < 0) return planned;
    const std::string text = Joined(plan.undo);
    // A text that is too long is answered as empty, not cut, since half an undo would mislead.
    // Invoke makes the same comparison the other way round, so the lines take exactly one of the
    // two routes.
    return Answer::Text(text.size() <= kMaxAnswer ? text : std::string());
  }
  Answer Invoke(const std::string& method, const std::string& data) override {
    Plan plan;
    Answer planned = Make(method + ",-" + data, &plan);
    if (planned.status < 0) return planned;
    // The size counts the line breaks too, as in GetUndoScript; a different measure here could
    // record the lines twice or not at all.
    if (Joined(plan.undo).size() > kMaxAnswer) {
      for (const std::string& line : plan.undo) {
        // Recorded before the change is applied, so a failure here leaves the system as it was.
        if (Client().AddUndoScript(line) != 0) return Refused("The undo lines of " + method + " could not be recorded.");
      }
    }
    return plan.apply();
  }

 private:
  // Plans without changing anything, which is why the queries may call it freely. Names are
  // matched without case. A bad argument gives a failure with its reason, an unknown method gives
  // DW_E_MEMBERNOTFOUND.
  Answer Make(const std::string& argument, Plan* plan) {
    std::string method, data;
    editorkit::SplitArgument(argument, &method, &data);
    if (win::EqualNoCase(method, "SetVariable")) return Variable(data, plan);
    // The field count also selects the action in Ini: 4 writes the value, 3 deletes it.
    if (win::EqualNoCase(method, "SetIniValue")) return Ini(data, 4, plan);
    if (win::EqualNoCase(method, "DeleteIniValue")) return Ini(data, 3, plan);
    if (win::EqualNoCase(method, "DeleteIniSection")) return IniSection(data, plan);
    if (win::EqualNoCase(method, "SetRegValue")) return RegValue(data, plan);
    if (win::EqualNoCase(method, "DeleteRegValue")) return RegValueDeleted(data, plan);
    if (win::EqualNoCase(method, "CreateRegKey")) return RegKeyCreated(data, plan);
    if (win::EqualNoCase(method, "DeleteRegKey")) return RegKeyDeleted(data, plan);
    if (win::EqualNoCase(method, "ImportRegFile")) return RegFile(data, plan);
    // The second field takes the rest of the data, so an environment value may contain commas.
    if (win::EqualNoCase(method, "SetEnvironment"))
      return Environment(editorkit::SplitData(data, 2), true, plan);
    if (win::EqualNoCase(method, "DeleteEnvironment"))
      return Environment(editorkit::SplitData(data, 1), false, plan);
    Answer none;
    none.status = DW_E_MEMBERNOTFOUND;
    return none;
  }

  // name, value: through the agent's client, so the settings file and the manager learn it.
  Answer Variable(const std::string& data, Plan* plan) {
    const std::vector<std::string> f = editorkit::SplitData(data, 2);
    if (f.empty() || f[0].empty()) return Refused("SetVariable needs a name.");
    const std::string name = f[0], value = f.size() > 1 ? f[1] : std::string();
    // Leading "~" and "*" are taken off for the lookup only: "~*X" is read as X, while the change
    // and its undo line keep the name as given.
    std::string bare = name;
    while (!bare.empty() && (bare[0] == '~' || bare[0] == '*')) bare.erase(0, 1);
    std::string old;
    // The result is not needed: an undefined variable leaves the old value empty, and its undo
    // line sets an empty text.
    Client().GetVariable(bare, &old);
    plan->undo = {SystemLine("SetVariable", name + ", " + old)};
    // Uses the editor's own client, so the plan must not outlive the editor; Invoke applies it
    // within the same call.
    plan->apply = [this, name, value] {
      return Client().SetVariable(name, value) == 0 ? Answer() : Refused("The variable " + name + " could not be set.");
    };
    return Answer();
  }

  // file, section, key[, value]
  Answer Ini(const std::string& data, size_t fields, Plan* plan) {
    const std::vector<std::string> f = editorkit::SplitData(data, fields);
    if (f.size() < 3 || f[0].empty() || f[1].empty() || f[2].empty())
      return Refused("The data must be: file, section, key" + std::string(fields == 4 ? ", value" : "") + ".");
    const std::string file = f[0], section = f[1], key = f[2];
    // SetIniValue without a fourth field writes an empty value and does not delete the key.
    const std::string value = f.size() > 3 ? f[3] : std::string();
    plan->targets = file;
    plan->undo = {UndoOfIniValue(file, section, key)};
    // A null value makes WritePrivateProfileString delete the key, so the field count decides and
    // not whether the value is empty.
    plan->apply = [file, section, key, value, fields] {
      return WrittenIni(win::WritePrivateProfileString(section.c_str(), key.c_str(),
                                                       fields == 4 ? value.c_str() : nullptr, file.c_str()),
                        file);
    };
    return Answer();
  }

  // file, section: every key of it comes back on undo.
  Answer IniSection(const std::string& data, Plan* plan) {
    const std::vector<std::string> f = editorkit::SplitData(data, 2);
    if (f.size() < 2 || f[0].empty() || f[1].empty()) return Refused("The data must be: file, section.");
    const std::string file = f[0], section = f[1];
    std::string entries;
    // Must be read during planning, as the entries are gone once the section is deleted. They
    // arrive as "key=value" texts, each ended by a null.
    win::GetPrivateProfileSection(section.c_str(), &entries, 65536, file.c_str());
    plan->targets = file;
    // For a=1, null, b=2, null the entries start at 0 and 4, and the loop ends at 8, the size of
    // the text.
    for (size_t at = 0; at < entries.size();) {
      size_t end = entries.find('\0', at);
      if (end == std::string::npos) end = entries.size();
      const std::string entry = entries.substr(at, end - at);
      // The first "=" parts key and value, so "a=b=c" restores a with the value b=c. An entry
      // without one has no key to set and gets no undo line.
      const size_t eq = entry.find('=');
      if (eq != std::string::npos)
        plan->undo.push_back(SystemLine("SetIniValue", file + ", " + section + ", " + entry.substr(0, eq) + ", " +
                                                           entry.substr(eq + 1)));
      at = end + 1;
    }
    // A null key makes WritePrivateProfileString remove the whole section with its name.
    plan->apply = [file, section] {
      return WrittenIni(win::WritePrivateProfileString(section.c_str(), nullptr, nullptr, file.c_str()), file);
    };
    return Answer();
  }

  // key, name, type, data
  Answer RegValue(const std::string& data, Plan* plan) {
    // The fourth field takes the rest, which keeps the commas of byte lists such as "4a,00,ff"
    // together.
    const std::vector<std::string> f = editorkit::SplitData(data, 4);
    win::HKEY root;
    std::string subKey, why, bytes;
    win::DWORD type = 0;
    if (f.size() < 3 || !SplitKeyPath(f[0], &root, &subKey)) return Refused("The data must be: key, name, type, data.");
    // A bad type or number is refused while planning, before any undo line or key exists. Data may
    // be missing: REG_SZ then stores an empty string, REG_DWORD is refused.
    if (!ParseValue(f[2], f.size() > 3 ? f[3] : std::string(), &type, &bytes, &why)) return Refused(why);
    const std::string keyPath = f[0], name = ValueName(f[1]);
    plan->undo = {UndoOfValue(keyPath, name)};
    // For a new key the undo deletes the value and then the first key that was missing. The order
    // of the two lines does no harm, as DeleteValue accepts a key that is already gone.
    if (std::string created = UndoOfNewKey(keyPath); !created.empty()) plan->undo.push_back(created);
    plan->apply = [keyPath, name, type, bytes] { return SetValue(keyPath, name, type, bytes); };
    return Answer();
  }

  // key, name
  Answer RegValueDeleted(const std::string& data, Plan* plan) {
    const std::vector<std::string> f = editorkit::SplitData(data, 2);
    win::HKEY root;
    std::string subKey;
    if (f.size() < 2 || !SplitKeyPath(f[0], &root, &subKey)) return Refused("The data must be: key, name.");
    const std::string keyPath = f[0], name = ValueName(f[1]);
    // If the value does not exist, its undo line is a deletion as well, which changes nothing.
    plan->undo = {UndoOfValue(keyPath, name)};
    plan->apply = [keyPath, name] { return DeleteValue(keyPath, name); };
    return Answer();
  }

  Answer RegKeyCreated(const std::string& data, Plan* plan) {
    win::HKEY root;
    std::string subKey;
    if (!SplitKeyPath(data, &root, &subKey)) return Refused("The data must be a registry key.");
    // A key that is already there gets no undo line, so undoing never deletes a key this line did
    // not make.
    if (std::string created = UndoOfNewKey(data); !created.empty()) plan->undo = {created};
    plan->apply = [root, subKey, data] {
      win::RegKey key;
      return RegistryResult(win::RegCreateKey(root, subKey, key.put()), "Creating " + data);
    };
    return Answer();
  }

  Answer RegKeyDeleted(const std::string& data, Plan* plan) {
    win::HKEY root;
    std::string subKey;
    if (!SplitKeyPath(data, &root, &subKey)) return Refused("The data must be a registry key.");
    // The whole tree is read before it goes. A missing key gives no lines, and its deletion still
    // succeeds. Large trees are the likely case for undo lines that exceed one answer.
    plan->undo = UndoOfTree(data);
    plan->apply = [root, subKey, data] { return RegistryResult(DeleteTree(root, subKey), "Deleting " + data); };
    return Answer();
  }

  // The file's keys and values come back as they were; keys it made go again.
  Answer RegFile(const std::string& data, Plan* plan) {
    std::string text;
    // The text is read once for each plan and handed on to the import, so the undo lines describe
    // exactly what is imported even if the file changes in between.
    if (!ReadWhole(data, &text)) return Refused("The registry file " + data + " could not be read.");
    const RegTextChanges changes = ChangesOfRegText(text);
    // Undo lines for deleted trees come first, then single values, then new keys. All are drawn
    // from the state before the import, so a value that occurs both in a deleted tree and under a
    // new header gets the same old content twice.
    for (const std::string& key : changes.deletedKeys)
      for (std::string& line : UndoOfTree(key)) plan->undo.push_back(std::move(line));
    for (const auto& [key, name] : changes.values) plan->undo.push_back(UndoOfValue(key, name));
    // New keys A\B and A\C under a missing A both give the line that deletes A; the second run
    // finds nothing and succeeds.
    for (const std::string& key : changes.createdKeys)
      if (std::string created = UndoOfNewKey(key); !created.empty()) plan->undo.push_back(created);
    plan->apply = [text, data] {
      std::string err;
      return win::RegImportText(text, &err) ? Answer() : Refused("The registry file " + data + ": " + err);
    };
    return Answer();
  }

  // name[, value] of the system environment.
  Answer Environment(const std::vector<std::string>& f, bool set, Plan* plan) {
    if (f.empty() || f[0].empty()) return Refused("The data must name an environment value.");
    const std::string name = f[0], value = f.size() > 1 ? f[1] : std::string();
    // The environment is an ordinary registry key here, so its undo lines are SetRegValue or
    // DeleteRegValue lines.
    plan->undo = {UndoOfValue(kEnvironmentKey, name)};
    plan->apply = [name, value, set] {
      if (!set) return DeleteValue(kEnvironmentKey, name);
      // A value with a percent sign, such as %SystemRoot%\bin, is stored as REG_EXPAND_SZ so that
      // Windows expands it; as REG_SZ it would stay literal.
      const win::DWORD type = value.find('%') != std::string::npos ? win::REG_EXPAND_SZ : win::REG_SZ;
      // SetValue writes the bytes as they are, so the terminating null that ParseValue adds for
      // registry lines must be added here.
      return SetValue(kEnvironmentKey, name, type, value + std::string(1, '\0'));
    };
    return Answer();
  }

  static bool ReadWhole(const std::string& path, std::string* text) {
    // Others may read the file meanwhile, but sharing for reading alone keeps them from opening it
    // to write.
    win::FileHandle file = win::CreateFile(path, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    if (!file) return false;
    // Read in pieces and appended, so the caller must pass an empty text.
    char buffer[8192];
    size_t got = 0;
    while (win::ReadFile(file, buffer, sizeof buffer, &got) && got > 0) text->append(buffer, got);
    return true;
  }
};

}  // namespace

}  // namespace syscfg

namespace editorkit {

// The class id is compared without case; a new object is made for each call, with its own client
// and local name.
Editor* CreateEditor(const std::string& clsid) {
  return win::EqualNoCase(clsid, syscfg::kClass) ? new syscfg::SystemEditor() : nullptr;
}

}  // namespace editorkit
