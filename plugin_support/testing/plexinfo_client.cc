// Test peer: a tool program of the suite that loads Plexinfo.dll by name and
// runs the commands given on its command line, writing what it gets to the
// output file, one line each:
//   plexinfo_client <Plexinfo.dll> <plug-in name> <admin 0|1> <output> <command>...
// Commands:
//   host:<window>              SetMainHwnd: the requester's host window
//   islogin, loginout          "islogin 0|1", "loginout 0|1"
//   login:<A|B>:<text>         QueryLogin with callback A or B; callbacks
//                              write "login-cb <A|B> <window> <result> <text>"
//   showinfo                   QueryShowPluginInfo; every summary writes
//                              "summary <user id>"
//   password-get               "password <text>"
//   password-set:<text>        sets it, writes "password-set"
//   contact                    "contact <link>" (the link known now)
//   wait-service / wait-gone   waits (at most 60 s) until the service window
//                              of the plug-in's style exists / is gone
//   wait-line:<text>           waits (at most 60 s) until the output has a
//                              line equal to <text>
//   wait-contact               waits until a contact is known
//   sleep:<ms>
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "platform/cpuinfo.h"
#include "platform/msgwin/msgwin.h"
#include "plugin_support/account_records.h"

namespace {

std::mutex g_mu;
std::string g_output;
std::vector<std::string> g_lines;

void Emit(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_lines.push_back(line);
  std::ofstream(g_output, std::ios::app) << line << std::endl;
}

bool HasLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_mu);
  for (const std::string& l : g_lines) {
    if (l == line) return true;
  }
  return false;
}

template <typename F>
bool WaitUntil(F done) {
  for (int i = 0; i < 600; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

void LoginA(std::uint32_t window, std::int32_t result, const char* text) {
  Emit("login-cb A " + std::to_string(window) + " " + std::to_string(result) + " " + text);
}
void LoginB(std::uint32_t window, std::int32_t result, const char* text) {
  Emit("login-cb B " + std::to_string(window) + " " + std::to_string(result) + " " + text);
}
void Summary(tovu::account::TOVUShowInfo info) {
  Emit("summary " + tovu::account::GetField(info.user_id));
}

template <typename T>
T Bind(void* lib, const char* name) {
  void* f = dlsym(lib, name);
  if (!f) {
    std::fprintf(stderr, "plexinfo_client: missing %s\n", name);
    std::exit(3);
  }
  return reinterpret_cast<T>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  g_output = argv[4];
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "plexinfo_client: %s\n", dlerror());
    return 3;
  }
  using LoginCb = void (*)(std::uint32_t, std::int32_t, const char*);
  using SummaryCb = void (*)(tovu::account::TOVUShowInfo);
  auto set_name = Bind<void (*)(const char16_t*, int)>(lib, "SetCurPluginName");
  auto set_hwnd = Bind<void (*)(std::uint32_t)>(lib, "SetMainHwnd");
  auto query_login = Bind<void (*)(LoginCb, const char*)>(lib, "QueryLogin");
  auto query_show = Bind<void (*)(SummaryCb)>(lib, "QueryShowPluginInfo");
  auto is_login = Bind<bool (*)()>(lib, "QueryIsLogin");
  auto login_out = Bind<bool (*)()>(lib, "QueryLoginOut");
  auto password = Bind<void (*)(const char16_t*, char16_t*)>(lib, "SetOrGetClientPassword");
  auto instance = Bind<void* (*)()>(lib, "_ZN14PlexinfoHelper11GetInstanceEv");
  // A const member returning a string: the same call as a free function
  // taking the object.
  auto contact =
      Bind<std::string (*)(const void*)>(lib, "_ZNK14PlexinfoHelper14ServiceContactB5cxx11Ev");

  const std::string plugin = argv[2];
  const bool admin = std::string(argv[3]) == "1";
  set_name(tovu::Utf8ToUtf16(plugin).c_str(), admin ? 1 : 0);
  set_hwnd(0);
  const std::string service_class =
      admin ? tovu::account::kAdminServiceClass : tovu::account::kServiceClass;
  const std::string processor_id = tovu::platform::ProcessorIdentifier();

  for (int i = 5; i < argc; ++i) {
    const std::string cmd = argv[i];
    const size_t colon = cmd.find(':');
    const std::string verb = cmd.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : cmd.substr(colon + 1);
    if (verb == "host") {
      set_hwnd(static_cast<std::uint32_t>(std::stoul(arg)));
    } else if (verb == "islogin") {
      Emit(std::string("islogin ") + (is_login() ? "1" : "0"));
    } else if (verb == "loginout") {
      Emit(std::string("loginout ") + (login_out() ? "1" : "0"));
    } else if (verb == "login") {
      const size_t c2 = arg.find(':');
      query_login(arg.substr(0, c2) == "B" ? LoginB : LoginA, arg.substr(c2 + 1).c_str());
    } else if (verb == "showinfo") {
      query_show(Summary);
    } else if (verb == "password-get") {
      char16_t buffer[100] = {};
      password(u"", buffer);
      Emit("password " + tovu::Utf16ToUtf8(buffer));
    } else if (verb == "password-set") {
      char16_t buffer[100] = {};
      const std::u16string wanted = tovu::Utf8ToUtf16(arg);
      std::copy(wanted.begin(), wanted.end(), buffer);
      password(u"", buffer);
      Emit("password-set");
    } else if (verb == "contact") {
      Emit("contact " + contact(instance()));
    } else if (verb == "wait-contact") {
      WaitUntil([&] { return !contact(instance()).empty(); });
    } else if (verb == "wait-service") {
      WaitUntil([&] { return tovu::platform::FindMsgWindow(service_class, processor_id) != 0; });
    } else if (verb == "wait-gone") {
      WaitUntil([&] { return tovu::platform::FindMsgWindow(service_class, processor_id) == 0; });
    } else if (verb == "wait-line") {
      WaitUntil([&] { return HasLine(arg); });
    } else if (verb == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(arg)));
    } else {
      std::fprintf(stderr, "plexinfo_client: unknown command %s\n", cmd.c_str());
      return 2;
    }
  }
  Emit("done");
  // The library's threads keep running; leave without unwinding them.
  std::fflush(nullptr);
  std::_Exit(0);
}
