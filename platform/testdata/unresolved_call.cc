// Calls a function that no library defines: loadable only where calls are
// bound at their first use.
extern "C" int tovu_function_nobody_defines(int);

extern "C" __attribute__((visibility("default"))) int CallsTheMissingFunction(int value) {
  return tovu_function_nobody_defines(value);
}
