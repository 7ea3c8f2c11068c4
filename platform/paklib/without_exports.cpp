// A module named PAKLIB32.DLL without the library's exports, for the tests of a missing export.
#define PAKLIB_EXPORT extern "C" __attribute__((visibility("default")))

PAKLIB_EXPORT int PaklibPlaceholder() { return 0; }
