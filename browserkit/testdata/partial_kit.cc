// An incomplete kit: only the first two entry points of the export list.
extern "C" __attribute__((visibility("default"))) bool wkeIsInitialize() { return false; }
extern "C" __attribute__((visibility("default"))) void wkeInitializeEx(const void*) {}
