// The editor hosts: none, and the plug-in modules of platform/plugin.h.
#include "agent/methods/method_executor_plugin.h"

#include "agent/methods/agent_client.h"
#include "platform/plugin.h"

namespace agent {

namespace {

// Carries the executor's editor calls to plug-in objects by member name and turns each outcome
// into an EditorCall. PluginEditorHost resolves a ProgID to a class, attaches to a running
// instance or creates one, and wraps it in a PluginEditorObject that holds the reference. Statuses
// pass through as numbers, so the editor constants must equal the platform's, which the assertion
// below enforces at compile time.
static_assert(kEditorException == DW_E_EXCEPTION && kEditorMemberNotFound == DW_E_MEMBERNOTFOUND &&
              kEditorClassNotRegistered == DW_E_CLASSNOTREG);

EditorCall CallOf(const win::MemberCall& member) {
  EditorCall call;
  call.status = member.status;
  call.exceptionCode = member.exceptionCode;
  call.description = member.description;
  return call;
}

// The argument only borrows the characters of text, so the string must live until the member call
// has returned.
DwArgument StringArgument(const std::string& text) { return DwArgument{DW_ARG_STRING, text.c_str(), nullptr}; }

// One editor object; every call looks its member up afresh.
class PluginEditorObject : public EditorObject {
 public:
  explicit PluginEditorObject(win::ObjectRef object) : m_object(std::move(object)) {}

  void SetLocalName(const std::string& localName) override {
    // The outcome is dropped, so an editor that rejects the property is still used.
    win::CallMember(m_object.get(), "LocalName", DW_INVOKE_PROPERTYPUT, StringArgument(localName), DW_RESULT_NONE);
  }
  // The agent's client object goes over as its IAgentVariables interface; any other source (or
  // none) as a null object.
  void SetClient(VariableSource* client) override {
    // A null client passes through the cast as null, so one test covers both a missing client and
    // one of another type.
    auto* agentClient = dynamic_cast<AgentClient*>(client);
    const DwArgument argument{DW_ARG_OBJECT, nullptr, agentClient ? agentClient->Variables() : nullptr};
    win::CallMember(m_object.get(), "Client", DW_INVOKE_PROPERTYPUT, argument, DW_RESULT_NONE);
  }
  EditorCall VerifyVersion(const std::string& version) override { return Method("VerifyVersion", version); }
  EditorCall GetCommandType(const std::string& argument, uint32_t* flags) override {
    const win::MemberCall call = win::CallMember(m_object.get(), "GetCommandType", DW_INVOKE_METHOD,
                                                 StringArgument(argument), DW_RESULT_NUMBER);
    // On failure *flags keeps what the caller put there, so the caller chooses the default.
    if (call.status >= 0) *flags = static_cast<uint32_t>(call.number);
    return CallOf(call);
  }
  EditorCall GetTargetFiles(const std::string& argument, std::string* answer) override {
    return Text("GetTargetFiles", argument, answer);
  }
  EditorCall GetBackupFiles(const std::string& argument, std::string* answer) override {
    return Text("GetBackupFiles", argument, answer);
  }
  EditorCall GetUndoScript(const std::string& argument, std::string* answer) override {
    return Text("GetUndoScript", argument, answer);
  }
  // A name the editor does not know counts as a member it does not have.
  EditorCall Invoke(const std::string& method, const std::string& data) override {
    EditorCall call = Method(method, data);
    // Gives the caller one status to test for a missing method. The other calls pass the
    // unknown-name status on unchanged.
    if (call.status == DW_E_UNKNOWNNAME) call.status = kEditorMemberNotFound;
    return call;
  }

 private:
  EditorCall Method(const std::string& name, const std::string& argument) {
    return CallOf(win::CallMember(m_object.get(), name, DW_INVOKE_METHOD, StringArgument(argument), DW_RESULT_NONE));
  }
  EditorCall Text(const std::string& name, const std::string& argument, std::string* answer) {
    win::MemberCall call =
        win::CallMember(m_object.get(), name, DW_INVOKE_METHOD, StringArgument(argument), DW_RESULT_STRING);
    // As with the flags, a failed call leaves *answer untouched.
    if (call.status >= 0) *answer = std::move(call.text);
    return CallOf(call);
  }

  win::ObjectRef m_object;
};

}  // namespace

std::unique_ptr<EditorObject> UnavailableEditorHost::Create(const std::string&, int32_t* status) {
  *status = kEditorClassNotRegistered;
  return nullptr;
}

PluginEditorHost::PluginEditorHost(std::function<void()> acquire, std::function<void()> release)
    : m_acquire(std::move(acquire)), m_release(std::move(release)) {}

PluginEditorHost::~PluginEditorHost() {
  // Release runs only after Initialize, so the use count is not given back without having been
  // taken.
  if (m_initialized && m_release) m_release();
}

int32_t PluginEditorHost::Initialize() {
  // Repeated calls acquire once, matching the single release in the destructor.
  if (!m_initialized && m_acquire) m_acquire();
  m_initialized = true;
  return DW_S_OK;
}

std::unique_ptr<EditorObject> PluginEditorHost::Create(const std::string& progId, int32_t* status) {
  std::string clsid;
  *status = win::CLSIDFromProgID(progId, &clsid);
  if (*status < 0) return nullptr;
  win::ObjectRef object;
  // A failed attach is not reported; it only leads to creation, whose status then replaces that of
  // the ProgID lookup.
  if (win::GetActiveObject(clsid, object.put()) < 0) *status = win::CoCreateInstance(clsid, object.put());
  // A success that delivers no object also ends here, so the wrapper is not built around null.
  if (*status < 0 || !object) return nullptr;
  *status = DW_S_OK;
  return std::make_unique<PluginEditorObject>(std::move(object));
}

}  // namespace agent
