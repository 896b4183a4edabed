// The tool window: the program's modules on the side (catalogue order, the
// page's names), one ModulePage per module, files dropped on the window go
// to the page shown.
//
// RunToolWindow runs the program as a GtkApplication with one id per
// program ("com.tovusoft.<Program>"): a second start hands its command line
// to the running window over the session bus, which selects the module of
// its " -f=" event id, adds the files of its " -l=" list and raises itself.
//
// Thread: the UI thread only.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/frame/module_page.h"

namespace tovu::tools {

class ToolWindow {
 public:
  // |app| may be null (a plain window, for tests).
  ToolWindow(const ToolProgram& program, GtkApplication* app);
  ~ToolWindow();
  ToolWindow(const ToolWindow&) = delete;
  ToolWindow& operator=(const ToolWindow&) = delete;

  // Handles a start's arguments: "-f=<event id>" selects a module (the
  // first when unknown, or missing at the first start; a later start
  // without it keeps the module shown), "-l=<list>" adds files to it.
  void HandleStartArguments(const std::vector<std::string>& args);

  void Select(size_t index);
  size_t selected() const { return selected_; }
  size_t page_count() const { return pages_.size(); }
  ModulePage& page(size_t index) { return *pages_.at(index); }
  GtkWidget* window() const { return window_; }

 private:
  void Build();

  const ToolProgram& program_;
  std::vector<ModuleEntry> modules_;
  std::vector<std::unique_ptr<ModulePage>> pages_;
  GtkWidget* window_ = nullptr;
  GtkWidget* side_ = nullptr;
  GtkWidget* stack_ = nullptr;
  size_t selected_ = 0;
  bool started_ = false;  // the first start's arguments were handled
};

// Loads the suite's look for tool windows (once per process).
void InstallToolStyle();

// The application id of |program| ("Quillary.exe" -> "com.tovusoft.Quillary").
std::string ApplicationId(const std::string& program);

// The program as a GtkApplication (id ApplicationId(program)): the first
// start on the session bus makes the window and handles its own command
// line; later starts of the same program hand theirs to it and end.
class ToolApplication {
 public:
  explicit ToolApplication(const ToolProgram& program);
  ~ToolApplication();
  ToolApplication(const ToolApplication&) = delete;
  ToolApplication& operator=(const ToolApplication&) = delete;

  // Runs the application's loop (g_application_run); its exit code.
  int Run(int argc, char** argv);
  // Ends Run's loop.
  void Quit();
  // The window, made by the first command line; null before.
  ToolWindow* window() const { return window_.get(); }
  // Command lines handled so far (the first start's and handed-over ones).
  int command_lines() const { return command_lines_; }

 private:
  void HandleCommandLine(GApplicationCommandLine* command_line);

  const ToolProgram& program_;
  GtkApplication* app_ = nullptr;
  std::unique_ptr<ToolWindow> window_;
  int command_lines_ = 0;
};

int RunToolWindow(const ToolProgram& program, int argc, char** argv);

}  // namespace tovu::tools
