/*
 * Turns a command line into one batch run of a module and prints one tab-separated line per item.
 * Parse fills a Request. RunHeadless then looks up the module, fills in default inputs, checks the
 * files against whether the module records, validates the options and hands the items to RunBatch.
 * A recorder runs with StopOnSignals installed, so SIGINT or SIGTERM set the shared
 * g_stop_recording flag that RunBatch is given. The earlier handlers are restored before any
 * result is printed.
 */
#include "tools/frame/headless.h"

#include <atomic>
#include <csignal>
#include <memory>

#include "tools/frame/engine.h"

namespace tovu::tools {

namespace {

// Everything Parse takes from the command line; option values stay raw text until ValidateOptions
// checks them against the module.
struct Request {
  std::string module;
  Options options;
  std::string password;
  std::string out_folder;
  std::vector<std::string> files;
};

// "--name value" or "--name=value" at args[*i]; advances *i.
bool TakeValue(const std::vector<std::string>& args, size_t* i, const std::string& name,
               std::string* value, bool* matched, std::string* error) {
  const std::string& a = args[*i];
  *matched = false;
  // The exact form takes the following argument as the value, so "--out dir" consumes two entries
  // and leaves *i on "dir" for the caller's ++i.
  if (a == name) {
    *matched = true;
    if (*i + 1 >= args.size()) {
      *error = name + " 后面缺少值";
      return false;
    }
    *value = args[++*i];
    return true;
  }
  // The "=" form keeps the value in the same argument, and "--module=" gives an empty value. An
  // argument such as "--modules" matches neither form and leaves *matched false.
  if (a.rfind(name + "=", 0) == 0) {
    *matched = true;
    *value = a.substr(name.size() + 1);
  }
  return true;
}

bool Parse(const std::vector<std::string>& args, Request* req, std::string* error) {
  bool files_only = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An argument not starting with '-', an empty argument, a lone "-" and everything after "--"
    // count as files, kept in command-line order.
    if (files_only || a.empty() || a[0] != '-' || a == "-") {
      req->files.push_back(a);
      continue;
    }
    if (a == "--") {
      files_only = true;
      continue;
    }
    bool matched = false;
    std::string value;
    // Each known name is tried in turn; a name given twice keeps the later value.
    if (!TakeValue(args, &i, "--module", &req->module, &matched, error)) return false;
    if (matched) continue;
    if (!TakeValue(args, &i, "--out", &req->out_folder, &matched, error)) return false;
    if (matched) continue;
    if (!TakeValue(args, &i, "--password", &req->password, &matched, error)) return false;
    if (matched) continue;
    if (!TakeValue(args, &i, "--option", &value, &matched, error)) return false;
    if (matched) {
      // The value splits at its first '=': "pages=1-3" gives name "pages" and value "1-3", and
      // "a=b=c" gives "a" and "b=c". A missing '=' or an empty name is rejected.
      size_t eq = value.find('=');
      if (eq == std::string::npos || eq == 0) {
        *error = "--option 应写成 名称=值：" + value;
        return false;
      }
      req->options[value.substr(0, eq)] = value.substr(eq + 1);
      continue;
    }
    *error = "未知参数 " + a;
    return false;
  }
  if (req->module.empty()) {
    *error = "缺少 --module";
    return false;
  }
  return true;
}

// Ctrl+C (or a polite kill) stops a recorder, which then keeps what it has.
std::atomic<bool> g_stop_recording{false};

// Only stores the flag; the recorder sees it through the pointer that RunBatch receives.
extern "C" void StopRecording(int) { g_stop_recording.store(true); }

class StopOnSignals {
 public:
  StopOnSignals() {
    // Clears any stop left from an earlier run before the handlers can set it again.
    g_stop_recording = false;
    old_int_ = std::signal(SIGINT, StopRecording);
    old_term_ = std::signal(SIGTERM, StopRecording);
  }
  ~StopOnSignals() {
    std::signal(SIGINT, old_int_);
    std::signal(SIGTERM, old_term_);
  }

 private:
  void (*old_int_)(int) = SIG_DFL;
  void (*old_term_)(int) = SIG_DFL;
};

std::string ModuleIds(const ToolProgram& program) {
  std::string ids;
  for (const ModuleSpec& m : program.modules) ids += (ids.empty() ? "" : " ") + m.id;
  return ids;
}

}  // namespace

bool IsHeadlessCommandLine(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--module" || a.rfind("--module=", 0) == 0) return true;
  return false;
}

int RunHeadless(const ToolProgram& program, const std::vector<std::string>& args,
                std::ostream& out, std::ostream& err) {
  Request req;
  std::string error;
  if (!Parse(args, &req, &error)) {
    err << program.program << ": " << error << "\n";
    return 2;
  }
  const ModuleSpec* module = FindModule(program, req.module);
  if (!module) {
    err << program.program << ": 没有模块 " << req.module << "（可用：" << ModuleIds(program)
        << "）\n";
    return 2;
  }
  // default_inputs is consulted only when no files were named on the command line.
  if (req.files.empty() && module->default_inputs) req.files = module->default_inputs();
  // A recorder must end up with no files, and every other module with at least one; either
  // mismatch is a usage error with exit code 2.
  if (req.files.empty() != module->records) {
    err << program.program << ": "
        << (module->records ? "模块 " + req.module + " 不处理文件" : std::string("没有要处理的文件"))
        << "\n";
    return 2;
  }
  Options options;
  if (!ValidateOptions(*module, req.options, &options, &error)) {
    err << program.program << ": " << error << "\n";
    return 2;
  }
  auto items = MakeItems(*module, req.files);
  // Non-recording modules get a local flag that nothing in this file sets.
  std::atomic<bool> cancel{false};
  std::unique_ptr<StopOnSignals> stop_on_signals;
  if (module->records) stop_on_signals = std::make_unique<StopOnSignals>();
  std::vector<ItemResult> results =
      RunBatch(*module, items, options, req.out_folder, req.password,
               module->records ? &g_stop_recording : &cancel, nullptr);
  // Restores the earlier handlers before printing, so a Ctrl+C during output acts as it would
  // without this run.
  stop_on_signals.reset();
  int code = 0;
  // Any failed item makes the exit code 1; a note line follows only an ok line.
  for (size_t i = 0; i < items.size(); ++i) {
    const ItemResult& r = results[i];
    // A recorder's line names the module in place of an input.
    const std::string& input = items[i].empty() ? module->id : items[i].front();
    if (r.ok()) {
      out << "ok\t" << input;
      for (const std::string& o : r.outputs) out << "\t" << o;
      out << "\n";
      if (!r.message.empty()) out << "note\t" << input << "\t" << r.message << "\n";
    } else {
      out << "failed\t" << input << "\t" << r.message << "\n";
      code = 1;
    }
  }
  out.flush();
  return code;
}

}  // namespace tovu::tools
