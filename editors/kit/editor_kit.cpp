// The C side of an editor module: DwCreateObject, the object's table, and the agent's client.
#include "editors/kit/editor_kit.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>

#include "platform/station.h"

namespace editorkit {

namespace {

// Members every editor has, with fixed identifiers; a line's methods follow from kFirstMethod.
const char* const kFixed[] = {"LocalName",      "Client",         "VerifyVersion", "GetCommandType",
                              "IsWorkstationOnly", "Translate",    "Immediate",     "GetTargetFiles",
                              "GetBackupFiles", "GetUndoScript",  "BranchTranslate"};
// The fixed identifiers are positions in kFixed plus one, so both lists must keep the same order:
// "LocalName" at index 0 is 1, "BranchTranslate" at index 10 is 11. Methods start at 100, well
// clear of the fixed range.
enum : int32_t {
  kLocalName = 1,
  kClient,
  kVerifyVersion,
  kGetCommandType,
  kIsWorkstationOnly,
  kTranslate,
  kImmediate,
  kGetTargetFiles,
  kGetBackupFiles,
  kGetUndoScript,
  kBranchTranslate,
  kFirstMethod = 100,
};

// The object behind the C interface. The count starts at 1 for the reference DwCreateObject hands
// to its caller, and the position of a name in methods determines its identifier.
struct KitObject : DwObject {
  std::atomic<uint32_t> refs{1};
  std::unique_ptr<Editor> editor;
  std::vector<std::string> methods;
};

// The downcast holds only for objects made by DwCreateObject, which creates each one as a
// KitObject.
KitObject* Of(DwObject* self) { return static_cast<KitObject*>(self); }

// Copies at most size - 1 bytes and terminates the result: "abcdef" into 4 bytes becomes "abc". A
// null buffer or a size of 0 is left alone.
void CopyCut(const std::string& text, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  const size_t n = text.size() < size ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

uint32_t AddRef(DwObject* self) { return ++Of(self)->refs; }

// Decides on the value returned by the atomic decrement instead of reading refs again, so just one
// of several concurrent callers sees 0 and deletes.
uint32_t Release(DwObject* self) {
  const uint32_t left = --Of(self)->refs;
  if (left == 0) delete Of(self);
  return left;
}

// Names match without regard to case. The fixed members are searched first, so they win over an
// editor method of the same name; the editor's second method gets 101.
int32_t GetIdOfName(DwObject* self, const char* name, int32_t* id) {
  if (!name || !id) return DW_E_POINTER;
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(kFixed)); ++i) {
    if (::strcasecmp(kFixed[i], name) == 0) {
      *id = i + 1;
      return DW_S_OK;
    }
  }
  const std::vector<std::string>& methods = Of(self)->methods;
  for (size_t i = 0; i < methods.size(); ++i) {
    if (::strcasecmp(methods[i].c_str(), name) == 0) {
      *id = kFirstMethod + static_cast<int32_t>(i);
      return DW_S_OK;
    }
  }
  return DW_E_UNKNOWNNAME;
}

Answer PutProperty(Editor& editor, int32_t id, const DwArgument& argument) {
  if (id == kLocalName && argument.kind == DW_ARG_STRING) {
    editor.SetLocalName(argument.text ? argument.text : "");
    return Answer();
  }
  if (id == kClient && argument.kind == DW_ARG_OBJECT) {
    editor.Client().Take(argument.object);
    return Answer();
  }
  // A known property given the wrong kind of argument is a type mismatch; any other identifier is
  // not a property at all.
  Answer wrong;
  wrong.status = id == kLocalName || id == kClient ? DW_E_TYPEMISMATCH : DW_E_MEMBERNOTFOUND;
  return wrong;
}

Answer CallMethod(KitObject& object, int32_t id, const std::string& text) {
  Editor& editor = *object.editor;
  switch (id) {
    case kVerifyVersion: return editor.VerifyVersion(text);
    case kGetCommandType: return editor.GetCommandType(text);
    case kGetTargetFiles: return editor.GetTargetFiles(text);
    case kGetBackupFiles: return editor.GetBackupFiles(text);
    case kGetUndoScript: return editor.GetUndoScript(text);
    default: break;
  }
  // With three methods, 100 to 102 are accepted. Testing the lower bound first keeps the
  // subtraction from going negative before the cast to an unsigned type.
  if (id >= kFirstMethod && static_cast<size_t>(id - kFirstMethod) < object.methods.size())
    return editor.Invoke(object.methods[static_cast<size_t>(id - kFirstMethod)], text);
  Answer none;
  none.status = DW_E_MEMBERNOTFOUND;
  return none;
}

// The module keeps its own copy of the platform layer: it follows the process to another station
// (a test process makes one per test).
void FollowStation() {
  // Reloads only when no station is loaded or its root differs from the current one, so the usual
  // call costs just a comparison.
  const win::StationConfig* station = win::Station();
  if (!station || station->root != win::StationRoot()) win::ReloadStation();
}

// Entry point for both property puts and method calls. The editor's Answer is translated into a
// status, a result or exception details, all in memory the caller provides.
int32_t Invoke(DwObject* self, int32_t id, int32_t invokeKind, const DwArgument* argument, DwResult* result,
               DwException* exception) {
  if (!argument || !result || !exception) return DW_E_POINTER;
  FollowStation();
  Answer answer;
  // Nothing may leave the module as a C++ exception: a failure inside becomes an automation one.
  try {
    if (invokeKind == DW_INVOKE_PROPERTYPUT) {
      answer = PutProperty(*Of(self)->editor, id, *argument);
    } else if (argument->kind != DW_ARG_STRING) {
      // Methods take a single string argument; a null text pointer is passed on as an empty
      // string.
      answer.status = DW_E_TYPEMISMATCH;
    } else {
      answer = CallMethod(*Of(self), id, argument->text ? argument->text : "");
    }
  } catch (const std::exception& e) {
    answer = Answer::Exception(kFailed, std::string("Internal error in the editor: ") + e.what());
  } catch (...) {
    answer = Answer::Exception(kFailed, "Internal error in the editor.");
  }
  // Only this path fills in the exception record; the description is cut to fit its fixed buffer.
  if (answer.status == DW_E_EXCEPTION) {
    exception->code = answer.code;
    CopyCut(answer.description, exception->description, sizeof exception->description);
    return DW_E_EXCEPTION;
  }
  // A negative status is a failure and leaves the result untouched.
  if (answer.status < 0) return answer.status;
  // The caller sets result->kind beforehand to say which form it wants. For text it also supplies
  // the buffer and its size, and longer text is cut.
  if (result->kind == DW_RESULT_NUMBER) result->number = answer.number;
  if (result->kind == DW_RESULT_STRING) CopyCut(answer.text, result->text, result->textSize);
  return answer.status;
}

// The initialiser is positional, so the functions must stand in the order of the table's members.
const DwObjectTable kTable = {AddRef, Release, GetIdOfName, Invoke};

}  // namespace

// The comparison is exact: "1.0" or a version with a leading blank is refused. MethodLineOf writes
// this same version into its lines.
Answer Editor::VerifyVersion(const std::string& version) {
  if (version == "1.00.00") return Answer();
  return Answer::Exception(kFailed, "Unsupported version number " + version + ".");
}

// Replaces whatever was held before. Null just leaves the client empty, in which case its calls
// return 1, false or do nothing.
void AgentClient::Take(void* variables) {
  Reset();
  auto* given = static_cast<DwAgentInterface*>(variables);
  if (!given) return;
  auto* table = static_cast<const DwAgentVariablesTable*>(given->table);
  // The pointer is kept beyond this call, so the client takes its own reference, which Reset gives
  // back.
  table->AddRef(given);
  m_variables = given;
  void* commands = nullptr;
  // Without the commands interface m_commands stays null: variables still work, while ExecuteLine
  // and AddUndoScript return 1 and WriteLog drops its text.
  if (table->QueryInterface(given, DW_IID_AGENT_COMMANDS, &commands) >= 0)
    m_commands = static_cast<DwAgentInterface*>(commands);
}

// Clearing both pointers after the release makes a repeated call harmless.
void AgentClient::Reset() {
  if (m_commands) static_cast<const DwAgentCommandsTable*>(m_commands->table)->Release(m_commands);
  if (m_variables) static_cast<const DwAgentVariablesTable*>(m_variables->table)->Release(m_variables);
  m_commands = nullptr;
  m_variables = nullptr;
}

int32_t AgentClient::SetVariable(const std::string& name, const std::string& value) {
  if (!m_variables) return 1;
  return static_cast<const DwAgentVariablesTable*>(m_variables->table)->SetVariable(m_variables, name.c_str(),
                                                                                    value.c_str());
}

bool AgentClient::GetVariable(const std::string& name, std::string* value) {
  // Cleared first, so the caller finds an empty string rather than an old value when the answer is
  // false.
  value->clear();
  if (!m_variables) return false;
  char buffer[260];
  const int32_t n = static_cast<const DwAgentVariablesTable*>(m_variables->table)
                        ->GetVariable(m_variables, name.c_str(), buffer, static_cast<int32_t>(sizeof buffer));
  // A count below 1 is reported as no value; otherwise the last byte is forced to zero, so that
  // the copy into a string stays within the buffer.
  if (n < 1) return false;
  buffer[sizeof buffer - 1] = '\0';
  *value = buffer;
  return true;
}

int32_t AgentClient::ExecuteLine(const std::string& line) {
  if (!m_commands) return 1;
  return static_cast<const DwAgentCommandsTable*>(m_commands->table)->ExecuteLine(m_commands, line.c_str());
}

int32_t AgentClient::AddUndoScript(const std::string& text) {
  if (!m_commands) return 1;
  return static_cast<const DwAgentCommandsTable*>(m_commands->table)->AddUndoScript(m_commands, text.c_str());
}

void AgentClient::WriteLog(int32_t kind, const std::string& text, bool suppressInUndo) {
  if (m_commands)
    static_cast<const DwAgentCommandsTable*>(m_commands->table)
        ->WriteLog(m_commands, kind, text.c_str(), suppressInUndo ? 1 : 0);
}

// Splits at the first ",-" only: "CopyFile,-a,-b" gives method "CopyFile" and data "a,-b". Without
// that mark the whole argument is the method and the data is empty.
void SplitArgument(const std::string& argument, std::string* method, std::string* data) {
  const size_t at = argument.find(",-");
  *method = argument.substr(0, at);
  *data = at == std::string::npos ? std::string() : argument.substr(at + 2);
}

// Yields at most the given number of trimmed fields, the last one keeping any further commas: "a,
// b,c,d" with 3 fields gives "a", "b" and "c,d". Empty data gives no fields at all.
std::vector<std::string> SplitData(const std::string& data, size_t fields) {
  std::vector<std::string> out;
  if (data.empty()) return out;
  size_t start = 0;
  // start may equal the size, so a trailing comma yields a final empty field: "a," with 3 fields
  // gives "a" and "".
  while (fields > 0 && start <= data.size()) {
    size_t end = out.size() + 1 == fields ? std::string::npos : data.find(',', start);
    std::string field = data.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t first = field.find_first_not_of(" \t");
    const size_t last = field.find_last_not_of(" \t");
    out.push_back(first == std::string::npos ? std::string() : field.substr(first, last - first + 1));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// The number is the length of data in bytes, without the leading dash: FileService, CopyFile and
// "a b" give "OLE_OA1, FileService, CopyFile, 1.00.00, , 3, -a b".
std::string MethodLineOf(const std::string& editor, const std::string& method, const std::string& data) {
  return "OLE_OA1, " + editor + ", " + method + ", 1.00.00, , " + std::to_string(data.size()) + ", -" + data;
}

}  // namespace editorkit

extern "C" __attribute__((visibility("default"))) int32_t DwCreateObject(const char* clsid, const DwHostTable* host,
                                                                         DwObject** object) {
  if (!clsid || !object) return DW_E_POINTER;
  *object = nullptr;
  try {
    // A null editor means the class is not one this module offers, which is reported separately
    // from an unexpected failure.
    std::unique_ptr<editorkit::Editor> editor(editorkit::CreateEditor(clsid));
    if (!editor) return DW_E_CLASSNOTAVAILABLE;
    editor->SetHost(host);
    auto made = std::make_unique<editorkit::KitObject>();
    made->table = &editorkit::kTable;
    // The names are taken once, at creation, so the identifiers handed out by GetIdOfName stay
    // valid for the object's life.
    made->methods = editor->Methods();
    made->editor = std::move(editor);
    *object = made.release();
    // Called only after the table, methods and editor are in place, so the editor receives a
    // complete object. The local editor pointer is empty after the move, hence the way through the
    // object.
    static_cast<editorkit::KitObject*>(*object)->editor->OnCreated(*object, clsid);
    return DW_S_OK;
  } catch (...) {
    return DW_E_UNEXPECTED;
  }
}
