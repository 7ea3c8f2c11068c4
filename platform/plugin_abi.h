/* The C interface between the agent and its plug-in editor modules (SYSCFG32.DLL, PKGRUN32.DLL,
 * any other ".NAS_Batch" server): named objects with named members, reference counted, and the
 * agent's callback object. Plain C, so a module built with another compiler or runtime works.
 * docs/plugin-abi.md describes every rule. */
#ifndef DESKWARD_PLATFORM_PLUGIN_ABI_H
#define DESKWARD_PLATFORM_PLUGIN_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Longest member name and ProgID; longer ones are never found. */
#define DW_MAX_NAME 31
/* Buffer sizes, terminator included: string answers and exception descriptions (cut to fit). */
#define DW_TEXT_SIZE 4096
#define DW_DESCRIPTION_SIZE 1024

/* Statuses (HRESULT values): not negative means success. */
#define DW_S_OK ((int32_t)0)
#define DW_E_UNEXPECTED ((int32_t)0x8000FFFF)
#define DW_E_NOINTERFACE ((int32_t)0x80004002)
#define DW_E_POINTER ((int32_t)0x80004003)
#define DW_E_INVALIDARG ((int32_t)0x80070057)
#define DW_E_MEMBERNOTFOUND ((int32_t)0x80020003)
#define DW_E_TYPEMISMATCH ((int32_t)0x80020005)
#define DW_E_UNKNOWNNAME ((int32_t)0x80020006)
#define DW_E_EXCEPTION ((int32_t)0x80020009)
#define DW_E_CLASSNOTAVAILABLE ((int32_t)0x80040111)
#define DW_E_CLASSNOTREG ((int32_t)0x80040154)
#define DW_E_UNAVAILABLE ((int32_t)0x800401E3)
#define DW_E_CLASSSTRING ((int32_t)0x800401F3)
#define DW_E_ERRORINDLL ((int32_t)0x800401F9)
#define DW_E_MODNOTFOUND ((int32_t)0x8007007E)

/* How a member is invoked, and the kinds of its one argument and of its answer. */
#define DW_INVOKE_METHOD 1
#define DW_INVOKE_PROPERTYPUT 4
#define DW_ARG_STRING 8
#define DW_ARG_OBJECT 13
#define DW_RESULT_NONE 0
#define DW_RESULT_NUMBER 3
#define DW_RESULT_STRING 8

typedef struct DwObject DwObject;

typedef struct DwArgument {
  int32_t kind;       /* DW_ARG_STRING: text; DW_ARG_OBJECT: object (an interface, may be null) */
  const char* text;
  void* object;
} DwArgument;

typedef struct DwResult {
  int32_t kind;       /* what the caller wants: DW_RESULT_NONE, _NUMBER or _STRING */
  int32_t number;     /* DW_RESULT_NUMBER: the answer */
  char* text;         /* DW_RESULT_STRING: the caller's buffer of textSize characters */
  uint32_t textSize;
} DwResult;

typedef struct DwException {
  int16_t code;                             /* the exception's own code */
  char description[DW_DESCRIPTION_SIZE];    /* terminated; empty: none */
} DwException;

/* Slots of every editor object. The first member of an object is its table. */
typedef struct DwObjectTable {
  uint32_t (*AddRef)(DwObject* self);
  uint32_t (*Release)(DwObject* self);
  /* A member's identifier by name (no case); DW_E_UNKNOWNNAME when there is none. */
  int32_t (*GetIdOfName)(DwObject* self, const char* name, int32_t* id);
  /* DW_E_EXCEPTION with *exception filled, DW_E_MEMBERNOTFOUND, or the member's status. */
  int32_t (*Invoke)(DwObject* self, int32_t id, int32_t invokeKind, const DwArgument* argument, DwResult* result,
                    DwException* exception);
} DwObjectTable;

struct DwObject {
  const DwObjectTable* table;
};

/* What the agent offers a module: the table of running objects. */
typedef struct DwHostTable {
  uint32_t size; /* sizeof(DwHostTable) of the agent */
  /* Makes object the running instance of its class (counts a reference); *cookie revokes it. */
  int32_t (*RegisterActiveObject)(const char* clsid, DwObject* object, uint32_t* cookie);
  int32_t (*RevokeActiveObject)(uint32_t cookie);
} DwHostTable;

/* The one export of a module: a new object of the class (count 1), DW_E_CLASSNOTAVAILABLE for a
 * class it does not serve. Must not let any exception out. */
typedef int32_t (*DwCreateObjectProc)(const char* clsid, const DwHostTable* host, DwObject** object);
#define DW_CREATE_OBJECT_EXPORT "DwCreateObject"

/* The agent's callback object: three interfaces, each a pointer to a struct whose first member is
 * its table. QueryInterface takes the interface identifier as text ("{B4B0EBA2-...}"). */
#define DW_IID_AGENT_VARIABLES "{B4B0EBA2-E92A-1068-A7BA-0000C09BEE56}"
#define DW_IID_AGENT_PATHS "{B4B0EBA4-E92A-1068-A7BA-0000C09BEE56}"
#define DW_IID_AGENT_COMMANDS "{B4B0EBA8-E92A-1068-A7BA-0000C09BEE56}"
#define DW_IID_UNKNOWN "{00000000-0000-0000-C000-000000000046}"

typedef struct DwAgentVariablesTable {
  int32_t (*QueryInterface)(void* self, const char* iid, void** out);
  uint32_t (*AddRef)(void* self);
  uint32_t (*Release)(void* self);
  /* 0 when set, 1 when it cannot be set. */
  int32_t (*SetVariable)(void* self, const char* name, const char* value);
  /* The value (cut to size - 1) and its length + 1; 0 undefined; -1 invalid name. */
  int32_t (*GetVariable)(void* self, const char* name, char* buffer, int32_t size);
  /* 8: the Windows installation is the station's own; 16: a shared one. */
  int32_t (*GetContext)(void* self);
  uint32_t (*GetVariableFlags)(void* self, const char* name);
} DwAgentVariablesTable;

typedef struct DwAgentPathsTable {
  int32_t (*QueryInterface)(void* self, const char* iid, void** out);
  uint32_t (*AddRef)(void* self);
  uint32_t (*Release)(void* self);
  /* In place in path (a buffer of size characters): drive letter -> network path, and back.
   * 1 when translated, 0 when the path stays as it was. */
  int32_t (*ToNetworkPath)(void* self, char* path, int32_t size);
  int32_t (*ToLetterPath)(void* self, char* path, int32_t size);
} DwAgentPathsTable;

typedef struct DwAgentCommandsTable {
  int32_t (*QueryInterface)(void* self, const char* iid, void** out);
  uint32_t (*AddRef)(void* self);
  uint32_t (*Release)(void* self);
  /* Runs a method line (or "sleep1") and returns its method result code. */
  int32_t (*ExecuteLine)(void* self, const char* line);
  int32_t (*Reserved)(void* self); /* returns 1 */
  /* Appends undo lines to the undo record; 0 when taken. */
  int32_t (*AddUndoScript)(void* self, const char* text);
  /* A log line (kind 0 information, 2 warning, 3 error, 4 detail) with message 2026; with
   * suppressInUndo set it is not written while undo lines run. */
  int32_t (*WriteLog)(void* self, int32_t kind, const char* text, int32_t suppressInUndo);
} DwAgentCommandsTable;

/* Any of the three interfaces as a pointer: the table comes first. */
typedef struct DwAgentInterface {
  const void* table;
} DwAgentInterface;

#ifdef __cplusplus
}
#endif

#endif
