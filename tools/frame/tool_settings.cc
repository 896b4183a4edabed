/*
 * Reads and writes a per-program GLib key file that holds one output-folder key per module group.
 * Each call loads the whole file again, and a save writes it back in full.
 */
#include "tools/frame/tool_settings.h"

#include <glib.h>
#include <glib/gstdio.h>

namespace tovu::tools {

namespace {

constexpr char kOutFolderKey[] = "out_folder";

// Load errors are ignored: a missing or unreadable file gives an empty key file, which makes the
// folder look unset.
GKeyFile* Load(const std::string& program) {
  GKeyFile* file = g_key_file_new();
  g_key_file_load_from_file(file, SettingsPath(program).c_str(), G_KEY_FILE_NONE, nullptr);
  return file;
}

}  // namespace

std::string SettingsPath(const std::string& program) {
  // For program "X" this gives "<user config dir>/TovuSoft/tools/X.ini".
  gchar* path = g_build_filename(g_get_user_config_dir(), "TovuSoft", "tools",
                                 (program + ".ini").c_str(), nullptr);
  std::string out = path;
  g_free(path);
  return out;
}

std::string LoadOutputFolder(const std::string& program, const std::string& module) {
  GKeyFile* file = Load(program);
  gchar* value = g_key_file_get_string(file, module.c_str(), kOutFolderKey, nullptr);
  std::string out = value ? value : "";
  g_free(value);
  g_key_file_free(file);
  return out;
}

bool SaveOutputFolder(const std::string& program, const std::string& module,
                      const std::string& folder) {
  GKeyFile* file = Load(program);
  // An empty folder removes the key rather than storing an empty value, so Load then returns "".
  if (folder.empty())
    g_key_file_remove_key(file, module.c_str(), kOutFolderKey, nullptr);
  else
    g_key_file_set_string(file, module.c_str(), kOutFolderKey, folder.c_str());
  const std::string path = SettingsPath(program);
  gchar* dir = g_path_get_dirname(path.c_str());
  // The settings folder is created first, and readable only by the user (0700), because the save
  // fails if the folder is missing.
  bool ok = g_mkdir_with_parents(dir, 0700) == 0;
  g_free(dir);
  // g_key_file_save_to_file writes a temporary file and renames it.
  ok = ok && g_key_file_save_to_file(file, path.c_str(), nullptr);
  g_key_file_free(file);
  return ok;
}

}  // namespace tovu::tools
