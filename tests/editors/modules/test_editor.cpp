// TESTEDIT.DLL, for tests only: a recording editor whose answers the line chooses. Every call is
// appended to C:\TESTEDIT.LOG as "member|argument". Methods (data in brackets):
//   Note [text]            succeeds
//   Raise [code, text]     an automation exception with that code and description
//   Status [hex]           fails with that status, no exception
//   Crash                  throws inside the module
//   UserSide               GetCommandType answers 0 (the user context's line)
//   Marked                 GetCommandType answers 6 (user context, block mark)
//   NoType                 GetCommandType fails (the flags stay as they were)
//   Targets [list]         GetTargetFiles answers the list
//   NoTargets              GetTargetFiles fails with an exception without description
//   Backup [files]         GetBackupFiles answers the files, GetUndoScript a Note line
//   Nested [line]          runs the line through the agent's ExecuteLine, records the result
//   SetVar [name, value]   sets a variable through the agent's client, records the answer
//   Instance               records the object's serial number
// VerifyVersion takes "1.00.00" and "2.00.00"; "0.00.00" fails without an exception.
// The class {…0002} is registered as the running object when it is created.
#include <atomic>
#include <stdexcept>

#include "editors/kit/editor_kit.h"
#include "platform/file.h"
#include "platform/path.h"

namespace {

constexpr const char* kPlainClass = "{7E57ED17-0000-4000-8000-000000000001}";
constexpr const char* kActiveClass = "{7E57ED17-0000-4000-8000-000000000002}";

std::atomic<int> g_serial{0};

void Record(const std::string& member, const std::string& argument) {
  const std::string line = member + "|" + argument + "\r\n";
  win::FileHandle file = win::CreateFile("C:\\TESTEDIT.LOG", win::GENERIC_WRITE, win::FILE_SHARE_READ, win::OPEN_ALWAYS);
  if (file && win::SetFilePointer(file, 0, win::FILE_END)) win::WriteFile(file, line.data(), line.size());
}

bool Is(const std::string& method, const char* name) { return win::EqualNoCase(method, name); }

class TestEditor : public editorkit::Editor {
 public:
  TestEditor() : m_serial(++g_serial) {}

  std::vector<std::string> Methods() const override {
    return {"Note", "Raise", "Status", "Crash", "UserSide", "Marked", "NoType", "Targets", "NoTargets", "Backup",
            "Nested", "SetVar", "Instance"};
  }

  editorkit::Answer VerifyVersion(const std::string& version) override {
    Record("VerifyVersion", version);
    if (version == "0.00.00") return Failed(static_cast<int32_t>(0x80004005));
    if (version == "2.00.00") return {};
    return Editor::VerifyVersion(version);
  }
  editorkit::Answer GetCommandType(const std::string& argument) override {
    Record("GetCommandType", argument);
    const std::string method = MethodOf(argument);
    if (Is(method, "UserSide")) return editorkit::Answer::Number(0);
    if (Is(method, "Marked")) return editorkit::Answer::Number(6);
    if (Is(method, "NoType")) return Failed(static_cast<int32_t>(0x80004005));
    return editorkit::Answer::Number(3);
  }
  editorkit::Answer GetTargetFiles(const std::string& argument) override {
    Record("GetTargetFiles", argument);
    std::string method, data;
    editorkit::SplitArgument(argument, &method, &data);
    if (Is(method, "NoTargets")) return editorkit::Answer::Exception(editorkit::kFailed, "");
    return editorkit::Answer::Text(Is(method, "Targets") ? data : std::string());
  }
  editorkit::Answer GetBackupFiles(const std::string& argument) override {
    Record("GetBackupFiles", argument);
    std::string method, data;
    editorkit::SplitArgument(argument, &method, &data);
    return editorkit::Answer::Text(Is(method, "Backup") ? data : std::string());
  }
  editorkit::Answer GetUndoScript(const std::string& argument) override {
    Record("GetUndoScript", argument);
    std::string method, data;
    editorkit::SplitArgument(argument, &method, &data);
    if (!Is(method, "Backup")) return editorkit::Answer::Text("");
    return editorkit::Answer::Text(editorkit::MethodLineOf("TestEditor", "Note", "undo " + data));
  }

  // The running instance: one reference held by the table, entered when it is made.
  void OnCreated(DwObject* self, const std::string& clsid) override {
    uint32_t cookie = 0;
    if (win::EqualNoCase(clsid, kActiveClass) && Host() && Host()->RegisterActiveObject)
      Host()->RegisterActiveObject(kActiveClass, self, &cookie);
  }

  editorkit::Answer Invoke(const std::string& method, const std::string& data) override {
    Record(method, data);
    if (Is(method, "Raise")) {
      const std::vector<std::string> fields = editorkit::SplitData(data, 2);
      const int code = fields.empty() ? 0 : std::stoi(fields[0]);
      return editorkit::Answer::Exception(static_cast<int16_t>(code), fields.size() > 1 ? fields[1] : "");
    }
    if (Is(method, "Status")) return Failed(static_cast<int32_t>(std::stoul(data, nullptr, 16)));
    if (Is(method, "Crash")) throw std::runtime_error("crashed on purpose");
    if (Is(method, "Nested")) Record("Nested result", std::to_string(Client().ExecuteLine(data)));
    if (Is(method, "SetVar")) {
      const std::vector<std::string> fields = editorkit::SplitData(data, 2);
      Record("SetVar result", std::to_string(Client().SetVariable(fields.at(0), fields.size() > 1 ? fields[1] : "")));
    }
    // The module's own counter's address tells loads of the module apart.
    if (Is(method, "Instance"))
      Record("Instance serial",
             std::to_string(m_serial) + "@" + std::to_string(reinterpret_cast<uintptr_t>(&g_serial)) + " " + LocalName());
    return {};
  }

 private:
  static editorkit::Answer Failed(int32_t status) {
    editorkit::Answer a;
    a.status = status;
    return a;
  }
  static std::string MethodOf(const std::string& argument) {
    std::string method, data;
    editorkit::SplitArgument(argument, &method, &data);
    return method;
  }
  int m_serial;
};

}  // namespace

namespace editorkit {

Editor* CreateEditor(const std::string& clsid) {
  if (win::EqualNoCase(clsid, kPlainClass) || win::EqualNoCase(clsid, kActiveClass)) return new TestEditor();
  return nullptr;
}

}  // namespace editorkit
