// NOFACT.DLL, for tests only: a loadable module without the editor export.
extern "C" __attribute__((visibility("default"))) int DwSomethingElse() { return 0; }
