// Loads Tallyx.dll, reports one event and ends at once, as a dispatch start
// of the hub does.
//   report_and_exit <Tallyx.dll> <event id>
#include <string>

#include "platform/dynlib.h"
#include "stats/tallyx_binding.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  void* lib = tovu::platform::LoadLibraryByPath(argv[1]);
  auto tj = tovu::stats::LookupTjFunc(lib);
  if (!tj) return 1;
  std::string id = argv[2];
  tj(u"ads", u"tovu", std::u16string(id.begin(), id.end()).c_str(), 1);
  return 0;
}
