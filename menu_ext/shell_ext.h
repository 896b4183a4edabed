// The extension object and its class factory, the process-wide object
// counter, and the running of a chosen command.
//
// Threading: each object on the thread that created it; the counter is an
// atomic so that the flat interface may be used from several threads.
// Errors are result codes (com_types.h); nothing throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "menu_ext/com_types.h"
#include "menu_ext/menu_model.h"

namespace tovu::menu_ext {

// Live class factories plus live extension objects.
std::atomic<int32_t>& ObjectCounter();

// The settings key under HKEY_CLASSES_ROOT: CLSID\{...}\Settings.
std::string SettingsKey();

// Folder (with its trailing separator) and full path of the library that
// holds this code.
std::string ModulePath();
std::string ModuleFolderWithSeparator();

// The command line sent to the hub (without the program split off).
// |custom| null: no Custom setting. The "-o=" command and the "-l=" list
// (common/file_list.h: "?" and "%" inside a path escaped) are each quoted
// as one argument, so that no file name or command can add arguments.
std::string BuildDispatchCommandLine(const std::string& hub_path, const std::string* custom,
                                     const std::string& command, const Selection& paths);

// Starts |command_line| (program first, Windows quoting rules). A program
// part that is not quoted and holds spaces is found the way the shell
// finds it: the shortest prefix naming an existing file. False with a
// Windows-style |error_code| (2: not found) when nothing started.
// |working_folder| empty: the current one.
bool StartCommandLine(const std::string& command_line, int* error_code, std::string* error,
                      const std::string& working_folder = {});

// How a problem is shown to the user besides the log.
struct ProblemBox {
  std::string caption;
  bool error_icon = false;
  // Registration goes on only after the box is closed; a click in a file
  // manager must never hang on it.
  bool wait = false;
};

// Writes |text| as one line to standard error and to the library's log
// (<config folder>/Menuvine.log). With |box|, a display and "Tipbox.exe"
// beside the library, also shows it in a message box of its own process
// (the library may live inside a file manager, where it opens no windows).
void ReportProblem(const std::string& text, const ProblemBox* box = nullptr);

class ShellExt final : public IContextMenuFace,
                       public IShellExtInitFace,
                       public IPersistFileFace,
                       public IExtractIconFace {
 public:
  ShellExt();
  ShellExt(const ShellExt&) = delete;
  ShellExt& operator=(const ShellExt&) = delete;

  // IUnknownFace
  HResult QueryInterface(const Guid& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  // IContextMenuFace
  HResult QueryContextMenu(MenuModel* menu, uint32_t index, uint32_t first_id, uint32_t last_id,
                           uint32_t flags) override;
  HResult InvokeCommand(const Verb& verb, int show_command) override;
  HResult GetCommandString(uint32_t offset, uint32_t type, std::u16string* buffer,
                           uint32_t size) override;
  HResult HandleMenuMsg(uint32_t msg, uintptr_t wparam, intptr_t lparam) override;
  HResult HandleMenuMsg2(uint32_t msg, uintptr_t wparam, intptr_t lparam,
                         intptr_t* result) override;
  // IShellExtInitFace
  HResult Initialize(const Selection* selection) override;
  // IPersistFileFace
  HResult Load(const std::string& file_name, uint32_t mode) override;
  HResult Save(const std::string& file_name, bool remember) override;
  HResult IsDirty() override;
  // IExtractIconFace
  HResult GetIconLocation(uint32_t flags, std::string* buffer, uint32_t size, int* index,
                          uint32_t* out_flags) override;
  HResult Extract(const std::string& location, uint32_t index, cairo_surface_t** large,
                  cairo_surface_t** small, uint32_t sizes) override;

  // Read-only views for the flat interface and tests.
  bool show_icons() const { return show_icons_; }
  bool dynamic_icons() const { return dynamic_icons_; }
  int32_t label_limit() const { return label_limit_; }
  bool custom_icon() const { return custom_icon_; }
  const std::string& icon_path() const { return icon_path_; }
  const std::string& label() const { return label_; }
  const std::string& first_extension() const { return first_extension_; }
  const MenuTables& tables() const { return tables_; }

 private:
  ~ShellExt();
  HResult RunCommand(uint32_t offset);

  std::string install_folder_;
  int32_t ref_count_ = 0;
  uint32_t file_count_ = 0;
  Selection medium_;           // the selection taken when the menu is built
  bool has_data_object_ = false;
  Selection data_object_;
  bool show_icons_ = true;
  std::string first_path_;
  std::string module_path_;
  std::string first_extension_;
  std::string icon_path_;
  bool custom_icon_ = false;
  std::string label_;
  int32_t label_limit_ = 25;
  bool dynamic_icons_ = false;
  // The tables of the menu this object built, so a command always resolves
  // against its own menu.
  MenuTables tables_;
};

class ClassFactory final : public IClassFactoryFace {
 public:
  ClassFactory();
  HResult QueryInterface(const Guid& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  HResult CreateInstance(IUnknownFace* outer, const Guid& iid, void** out) override;
  HResult LockServer(bool lock) override;

 private:
  ~ClassFactory();
  int32_t ref_count_ = 0;
};

// DllGetClassObject's work.
HResult GetClassObject(const Guid& clsid, const Guid& iid, void** out);

}  // namespace tovu::menu_ext
