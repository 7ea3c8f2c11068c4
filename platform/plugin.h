// Plug-in objects as the agent uses them: a class found through its ProgID
// (HKCR\<ProgID>\CLSID -> HKCR\CLSID\{...}\InprocServer32 -> module), created from its module or
// taken from the table of running objects, and its members called by name. The C interface of
// the modules is platform/plugin_abi.h; docs/plugin-abi.md.
#pragma once

#include <cstdint>
#include <string>

#include "platform/plugin_abi.h"

namespace win {

// The class identifier of a ProgID (names of at most DW_MAX_NAME characters): DW_E_CLASSSTRING
// for a longer or empty one, DW_E_CLASSNOTREG when HKCR has no CLSID for it.
int32_t CLSIDFromProgID(const std::string& progId, std::string* clsid);

// A new object of the class from the module its InprocServer32 names (loaded with LoadLibrary
// and kept loaded): DW_E_CLASSNOTREG without that key, DW_E_MODNOTFOUND when the module cannot
// be loaded, DW_E_ERRORINDLL when it has no DwCreateObject, or the module's own failure.
int32_t CoCreateInstance(const std::string& clsid, DwObject** object);

// The running object of a class (one more reference), or DW_E_UNAVAILABLE.
int32_t GetActiveObject(const std::string& clsid, DwObject** object);
// Enters object as the running one of its class (holding a reference) until revoked; a second
// registration of the same class replaces the first.
int32_t RegisterActiveObject(const std::string& clsid, DwObject* object, uint32_t* cookie);
int32_t RevokeActiveObject(uint32_t cookie);

// The table given to every module.
const DwHostTable* PluginHostTable();

// One counted reference to an object.
class ObjectRef {
 public:
  ObjectRef() = default;
  explicit ObjectRef(DwObject* adopted) : m_object(adopted) {}
  ObjectRef(ObjectRef&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
  ObjectRef& operator=(ObjectRef&& other) noexcept;
  ObjectRef(const ObjectRef&) = delete;
  ObjectRef& operator=(const ObjectRef&) = delete;
  ~ObjectRef() { Reset(); }

  DwObject* get() const { return m_object; }
  DwObject** put() {
    Reset();
    return &m_object;
  }
  void Reset();
  explicit operator bool() const { return m_object != nullptr; }

 private:
  DwObject* m_object = nullptr;
};

// The outcome of one call by name.
struct MemberCall {
  int32_t status = DW_S_OK;
  int16_t exceptionCode = 0;  // with DW_E_EXCEPTION
  std::string description;    // with DW_E_EXCEPTION, may be empty
  int32_t number = 0;         // DW_RESULT_NUMBER
  std::string text;           // DW_RESULT_STRING, at most DW_TEXT_SIZE - 1 characters
};

// Looks the name up afresh (DW_E_UNKNOWNNAME for a name longer than DW_MAX_NAME) and invokes it
// with one argument, wanting an answer of resultKind.
MemberCall CallMember(DwObject* object, const std::string& name, int32_t invokeKind, const DwArgument& argument,
                      int32_t resultKind);

}  // namespace win
