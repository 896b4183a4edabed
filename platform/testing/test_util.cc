#include "platform/testing/test_util.h"

#include <glib.h>
#include <sys/stat.h>

#include "tests/support/hermetic.h"

namespace tovu::platform::test {

ToolResult RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<gchar*> args;
  for (const std::string& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
  args.push_back(nullptr);
  gchar** envp = g_get_environ();
  for (const std::string& e : env) {
    size_t eq = e.find('=');
    envp = g_environ_setenv(envp, e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), TRUE);
  }
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  ToolResult result;
  GError* error = nullptr;
  if (g_spawn_sync(nullptr, args.data(), envp, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                   &status, &error)) {
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = out ? out : "";
    result.err = err ? err : "";
  } else {
    result.err = error ? error->message : "spawn failed";
    g_clear_error(&error);
  }
  g_free(out);
  g_free(err);
  g_strfreev(envp);
  return result;
}

std::string WriteScript(const std::string& folder, const std::string& name,
                        const std::string& body) {
  std::string path = folder + "/" + name;
  tovu::testing::WriteFile(path, body);
  chmod(path.c_str(), 0755);
  return path;
}

}  // namespace tovu::platform::test
