// The web service's request handlers as its server calls them: a path
// matched against each route, query and form values, multipart fields and
// bodies, all chosen by the input. No socket: the server's parsing is the
// HTTP library's; what is fed here is what our handlers then read.
#include <fuzzer/FuzzedDataProvider.h>
#include <httplib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "service/routes.h"
#include "service/sqlite_store.h"

using namespace tovu::service;
namespace fs = std::filesystem;

namespace {

struct Service {
  SqliteStore store;
  ServiceContext context;
  std::vector<Route> routes;
  std::vector<std::regex> patterns;
  fs::path root;

  Service() {
    root = fs::temp_directory_path() / ("tovu-fuzz-service-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "packages");
    if (!store.Open(":memory:")) std::abort();
    context.store = &store;
    context.data_dir = (root / "data").string();
    context.packages_dir = (root / "packages").string();
    context.keys = {"0123456789abcdef", "0123456789abcdefg"};
    context.limits.max_picture_bytes = 256;
    context.limits.max_pictures = 3;
    routes = Routes(context, false);
    for (const Route& r : routes) patterns.emplace_back(r.pattern);
    std::atexit([] { fs::remove_all(Get().root); });
  }
  static Service& Get() {
    static Service* service = new Service;
    return *service;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Service& s = Service::Get();
  FuzzedDataProvider in(data, size);
  const size_t index = in.ConsumeIntegralInRange<size_t>(0, s.routes.size() - 1);
  const Route& route = s.routes[index];

  httplib::Request req;
  req.method = route.method;
  // The path either comes whole from the input or is the route's own
  // pattern with the input in its first group.
  const std::string piece = in.ConsumeRandomLengthString(80);
  std::string path = route.pattern;
  if (const size_t group = path.find('('); group != std::string::npos) {
    path = path.substr(0, group) + piece;
  }
  req.path = path;
  if (!std::regex_match(req.path, req.matches, s.patterns[index])) return 0;

  httplib::detail::parse_query_text(in.ConsumeRandomLengthString(200), req.params);
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:  // a form body
      req.set_header("Content-Type", "application/x-www-form-urlencoded");
      req.body = in.ConsumeRandomLengthString(400);
      httplib::detail::parse_query_text(req.body, req.params);
      break;
    case 1: {  // multipart fields
      req.set_header("Content-Type", "multipart/form-data; boundary=x");
      const int count = in.ConsumeIntegralInRange(0, 6);
      for (int i = 0; i < count; ++i) {
        static const char* const kNames[] = {"soft", "content", "phoneNo", "image1",
                                             "image2", "image3", "image4", "x"};
        httplib::MultipartFormData field;
        field.name = in.PickValueInArray(kNames);
        field.filename = in.ConsumeRandomLengthString(40);
        field.content = in.ConsumeRandomLengthString(300);
        req.files.emplace(field.name, field);
      }
      break;
    }
    default:  // a raw body (JSON or anything)
      req.set_header("Content-Type", "application/json");
      req.body = in.ConsumeRemainingBytesAsString();
      break;
  }

  httplib::Response res;
  route.handler(req, res);
  if (res.status != -1 && (res.status < 100 || res.status > 599)) std::abort();  // -1: 200
  // What the service calls JSON must be JSON.
  if (res.get_header_value("Content-Type").rfind("application/json", 0) == 0 && !res.body.empty()) {
    Json::Value v;
    if (!tovu::ParseJsonText(res.body, &v)) std::abort();
  }
  // Stored feedback pictures go with each input.
  std::error_code ec;
  fs::remove_all(s.root / "data", ec);
  return 0;
}
