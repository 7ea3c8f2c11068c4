/* The C interface of the archive library PAKLIB32.DLL: its three exports and the notification
   targets it calls. Every export answers non-zero for success. Paths are DOS paths of the station. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A notification target called as a function (notification message 0): (code, text); a non-zero
   answer refuses the step. */
typedef int32_t (*PaklibNotifyFunction)(int32_t code, const char* text);

/* A notification target that is a window (notification message not 0): the library sends it
   (message, code, text) through its window procedure and waits for the answer. */
struct PaklibWindow;
typedef intptr_t (*PaklibWindowProc)(struct PaklibWindow* window, uint32_t message, uintptr_t wParam,
                                     intptr_t lParam);
struct PaklibWindow {
  PaklibWindowProc proc;
  void* context; /* the owner's, untouched by the library */
};

/* Calls a target as its message number says: 0 when there is none or it goes ahead, else 1. */
static inline int32_t PaklibCallTarget(void* target, uint32_t message, int32_t code, const char* text) {
  if (!target) return 0;
  if (message == 0) return ((PaklibNotifyFunction)target)(code, text) != 0;
  struct PaklibWindow* window = (struct PaklibWindow*)target;
  return window->proc(window, message, (uintptr_t)code, (intptr_t)text) != 0;
}

enum {
  PAKLIB_TEXT_SIZE = 100, /* error text and error detail buffers, including the final NUL */
  PAKLIB_WORK_SIZE = 260, /* the work buffer */
};

/* ExpandArchive flags. */
enum {
  PAKLIB_CLEAR_READONLY = 0x0002, /* an existing read-only file is replaced */
  PAKLIB_VERSION = 0x0020,        /* an existing file is replaced only by a newer entry */
  PAKLIB_SHARED_APP = 0x0040,     /* accepted; the caller has placed the destination */
  PAKLIB_NOTIFY = 0x0800,         /* announce each change to the notification target first */
};

/* Expands every file of archive (zip, CAB, tar and the other formats the library reads) into
   destDir, creating directories as needed. workDir is where temporary data may go (the library
   uses the destination itself); reserved must be 0. On failure *errorCode, errorText and
   errorDetail (PAKLIB_TEXT_SIZE each) describe it. workBuffer (PAKLIB_WORK_SIZE) receives the
   last path written. */
typedef int32_t (*PaklibExpandArchive)(const char* workDir, const char* archive, const char* destDir,
                                       int32_t reserved, int32_t* errorCode, char* errorText,
                                       char* errorDetail, uint32_t flags, void* notifyTarget,
                                       uint32_t notifyMessage, char* workBuffer);

/* Compresses source into destination (gzip). workPath names the destination as well. */
typedef int32_t (*PaklibCompressFile)(const char* workPath, const char* source, const char* destination);

/* Expands source (gzip, SZDD or KWAJ; any other file is copied unchanged) into destination. */
typedef int32_t (*PaklibExpandFile)(const char* workPath, const char* source, const char* destination);

#ifdef __cplusplus
}
#endif
