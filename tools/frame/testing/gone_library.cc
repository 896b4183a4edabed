// A library the test module library needs, left out to play a library
// missing on the user's machine.
extern "C" __attribute__((visibility("default"))) int tovu_gone_value() { return 42; }
