// The paths of the suite's web service.
//
// Thread: RegisterRoutes runs on the starting thread before the server
// listens; handlers then run on the server's connection threads, several at
// once. Everything they share lives in ServiceContext, read-only after start
// except the Store and the EventQueue, which are safe to use from any of them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "service/event_queue.h"
#include "service/store.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}

namespace tovu::service {

struct ServiceKeys {
  std::string login_page;  // 16 characters: encrypts the sign-in result
  std::string stats_salt;  // 17 characters: signs usage events
};

// What one request may ask of the service.
struct ServiceLimits {
  int login_timeout_seconds = 120;  // a sign-in ticket's life, confirmed or not
  size_t max_pictures = 6;          // feedback pictures per request
  size_t max_picture_bytes = 4u << 20;
};

struct ServiceContext {
  Store* store = nullptr;
  EventQueue* events = nullptr;  // statistics events; null: written one by one
  std::string data_dir;       // feedback files live below it
  std::string packages_dir;   // <category>.zip and <category>.version
  std::string overrides_path; // optional test overrides (JSON), re-read per request
  std::string public_base;    // empty: derived from each request's Host
  std::string package_base;   // empty: this service serves the packages
  ServiceKeys keys;
  ServiceLimits limits;
  std::string admin_password; // /admin: HTTP basic, user "admin"; empty: always refused
};

using RouteHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

// One path of the service: "GET" or "POST", the path or its regular
// expression (groups land in Request::matches), and its handler, which
// keeps a pointer to |context|.
struct Route {
  const char* method;
  const char* pattern;
  RouteHandler handler;
};

// Every path, in registration order. |tls| tells which scheme the server
// speaks, for addresses derived from the Host header.
std::vector<Route> Routes(ServiceContext& context, bool tls);

// Registers every path of Routes() on |server|.
void RegisterRoutes(httplib::Server& server, ServiceContext& context, bool tls);

}  // namespace tovu::service
