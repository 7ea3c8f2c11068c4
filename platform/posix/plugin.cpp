// Plug-in classes through the registry, modules through LoadLibrary, and the running objects.
#include "platform/plugin.h"

#include <strings.h>

#include <map>
#include <mutex>

#include "platform/faults.h"
#include "platform/module.h"
#include "platform/registry.h"

namespace win {

namespace {

// Running objects by class (no case), each holding one reference.
struct ActiveEntry {
  std::string clsid;
  DwObject* object;
};
// The table gives its references back when the process ends, as objects still running then end.
struct ActiveTable : std::map<uint32_t, ActiveEntry> {
  ~ActiveTable() {
    for (auto& [cookie, entry] : *this) entry.object->table->Release(entry.object);
  }
};
// Guards g_active and g_nextCookie. It is not recursive, so no object's Release may run while it
// is held.
std::mutex g_activeLock;
ActiveTable g_active;
uint32_t g_nextCookie = 1;

bool SameClass(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

// The default value of a key of HKCR, or empty.
std::string ClassesDefault(const std::string& path) {
  RegKey key;
  // A missing key and an unreadable value both come back as empty, which callers treat as "not
  // registered".
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return std::string();
  std::string value;
  if (RegQueryString(key.get(), "", &value) != ERROR_SUCCESS) return std::string();
  return value;
}

// Plug-ins call this through the host table with raw pointers, so nulls are refused here:
// RegisterActiveObject dereferences them, and a std::string cannot be built from a null clsid.
int32_t HostRegister(const char* clsid, DwObject* object, uint32_t* cookie) {
  if (!clsid || !object || !cookie) return DW_E_POINTER;
  return RegisterActiveObject(clsid, object, cookie);
}
int32_t HostRevoke(uint32_t cookie) { return RevokeActiveObject(cookie); }

const DwHostTable g_hostTable = {sizeof(DwHostTable), HostRegister, HostRevoke};

}  // namespace

int32_t CLSIDFromProgID(const std::string& progId, std::string* clsid) {
  clsid->clear();
  // Checked before the path is built: an empty progId would look up "\CLSID" instead of a class's
  // own key.
  if (progId.empty() || progId.size() > DW_MAX_NAME) return DW_E_CLASSSTRING;
  *clsid = ClassesDefault(progId + "\\CLSID");
  return clsid->empty() ? DW_E_CLASSNOTREG : DW_S_OK;
}

int32_t CoCreateInstance(const std::string& clsid, DwObject** object) {
  *object = nullptr;
  const std::string module = ClassesDefault("CLSID\\" + clsid + "\\InprocServer32");
  if (module.empty()) return DW_E_CLASSNOTREG;
  // Tested after the registry lookup, so an unregistered class still gives DW_E_CLASSNOTREG even
  // when a fault is set for it.
  if (faults::Fires("CoCreateInstance", clsid)) return DW_E_UNEXPECTED;
  // The module stays loaded for the process's life: objects it made may still be referenced.
  HMODULE handle = LoadLibrary(module);
  if (!handle) return DW_E_MODNOTFOUND;
  auto create = reinterpret_cast<DwCreateObjectProc>(GetProcAddress(handle, DW_CREATE_OBJECT_EXPORT));
  if (!create) return DW_E_ERRORINDLL;
  const int32_t status = create(clsid.c_str(), &g_hostTable, object);
  // A success status without an object counts as a failure: DW_S_OK with null becomes
  // DW_E_UNEXPECTED, while a negative status is passed on as it is. Either way the caller sees a
  // null *object.
  if (status < 0 || !*object) {
    *object = nullptr;
    return status < 0 ? status : DW_E_UNEXPECTED;
  }
  return status;
}

int32_t GetActiveObject(const std::string& clsid, DwObject** object) {
  *object = nullptr;
  std::lock_guard<std::mutex> lock(g_activeLock);
  for (const auto& [cookie, entry] : g_active) {
    if (SameClass(entry.clsid, clsid)) {
      // The reference for the caller is taken under the lock; otherwise a revoke on another thread
      // could release the last one between the lookup and this call.
      entry.object->table->AddRef(entry.object);
      *object = entry.object;
      return DW_S_OK;
    }
  }
  return DW_E_UNAVAILABLE;
}

// Keeps at most one entry per class: a new registration replaces the old one, whose cookie then
// gets DW_E_INVALIDARG from RevokeActiveObject. The new reference is taken before the old one is
// released, so registering the same object again never drops its count to zero in between.
int32_t RegisterActiveObject(const std::string& clsid, DwObject* object, uint32_t* cookie) {
  object->table->AddRef(object);
  DwObject* replaced = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_activeLock);
    for (auto it = g_active.begin(); it != g_active.end(); ++it) {
      if (SameClass(it->second.clsid, clsid)) {
        replaced = it->second.object;
        g_active.erase(it);
        // The erase invalidated the iterator, so the loop must end here; with one entry per class
        // there is nothing further to find.
        break;
      }
    }
    *cookie = g_nextCookie++;
    g_active[*cookie] = {clsid, object};
  }
  // Released outside the lock: the object's release may revoke itself.
  if (replaced) replaced->table->Release(replaced);
  return DW_S_OK;
}

// The entry leaves the table under the lock and its reference is given back after it, since
// Release may call back into this table. A second revoke of the same cookie finds nothing and
// releases nothing.
int32_t RevokeActiveObject(uint32_t cookie) {
  DwObject* object = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_activeLock);
    auto it = g_active.find(cookie);
    if (it == g_active.end()) return DW_E_INVALIDARG;
    object = it->second.object;
    g_active.erase(it);
  }
  object->table->Release(object);
  return DW_S_OK;
}

const DwHostTable* PluginHostTable() { return &g_hostTable; }

ObjectRef& ObjectRef::operator=(ObjectRef&& other) noexcept {
  // Without this test a self-assignment would release the object and then lose the pointer.
  if (this != &other) {
    Reset();
    m_object = other.m_object;
    other.m_object = nullptr;
  }
  return *this;
}

void ObjectRef::Reset() {
  if (m_object) m_object->table->Release(m_object);
  m_object = nullptr;
}

// Works in two steps: the name is turned into an id, then the id is invoked. A negative status
// from either ends the call with number and text left unset; only DW_E_EXCEPTION also brings a
// code and description.
MemberCall CallMember(DwObject* object, const std::string& name, int32_t invokeKind, const DwArgument& argument,
                      int32_t resultKind) {
  MemberCall call;
  if (!object) {
    call.status = DW_E_POINTER;
    return call;
  }
  int32_t id = 0;
  call.status = name.size() > DW_MAX_NAME ? DW_E_UNKNOWNNAME : object->table->GetIdOfName(object, name.c_str(), &id);
  if (call.status < 0) return call;
  // The module writes text into this caller-owned buffer, so no memory changes hands. For other
  // result kinds it stays empty and the module gets a null pointer with size 0.
  std::string buffer(resultKind == DW_RESULT_STRING ? DW_TEXT_SIZE : 0, '\0');
  DwResult result{resultKind, 0, resultKind == DW_RESULT_STRING ? buffer.data() : nullptr,
                  static_cast<uint32_t>(buffer.size())};
  DwException exception{};
  call.status = object->table->Invoke(object, id, invokeKind, &argument, &result, &exception);
  if (call.status == DW_E_EXCEPTION) {
    // The module filled this array, so it is terminated here before being read as a C string.
    exception.description[DW_DESCRIPTION_SIZE - 1] = '\0';
    call.exceptionCode = exception.code;
    call.description = exception.description;
    return call;
  }
  if (call.status < 0) return call;
  call.number = result.number;
  if (resultKind == DW_RESULT_STRING) {
    buffer.back() = '\0';  // a module that filled the whole buffer is cut, never read past
    // Copying through c_str() stops at the first null, which drops the unused rest of the buffer.
    call.text = buffer.c_str();
  }
  return call;
}

}  // namespace win
