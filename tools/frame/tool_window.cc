/*
 * Builds the tool's GTK window, with a title bar, a side list of modules and a stack holding one
 * page per module. It also defines ToolApplication, which routes each launch's command line to
 * that single window. A side-list row and a page share an index, and selected_ tracks the page
 * that is shown. Dropped files and "-l=" lists go to that page, and "-f=" picks the module. The
 * window is created on the first command line, which also registers the UI thread.
 */
#include "tools/frame/tool_window.h"

#include "common/file_list.h"
#include "taskkit/thread.h"
#include "tools/frame/tool_logo.h"

namespace tovu::tools {

namespace {

// The hub page's colours and fonts.
constexpr char kStyle[] = R"(
window { background: #f3f5f9; color: #1f2733;
  font-family: "Microsoft YaHei", "Noto Sans CJK SC", "WenQuanYi Micro Hei", sans-serif; }
.bar { background: linear-gradient(90deg, #1d5fd1, #174aa6); color: #fff; padding: 10px 14px; }
.bar label { color: #fff; font-size: 15px; font-weight: bold; }
.side { background: #ffffff; border-right: 1px solid #dde3ee; }
.side row { padding: 10px 18px; }
.side row:selected { background: #e3ecfd; color: #1d6ff2; }
.side row:selected label { color: #1d6ff2; font-weight: bold; }
.module-title { font-size: 16px; font-weight: bold; }
button.start { background: #1d6ff2; color: #fff; border: none; padding: 6px 22px; }
button.start:disabled { background: #9bbcf5; }
progressbar progress { background: #1d6ff2; border-color: #1d6ff2; }
.failed { color: #d33c3c; }
.missing { color: #b25e00; background: #fff4e5; padding: 8px; }
)";

// The value of the first "-<name>=" argument, or empty; "-f=123" gives "123" for name "f".
std::string Switch(const std::vector<std::string>& args, const std::string& name) {
  const std::string prefix = "-" + name + "=";
  for (const std::string& a : args)
    if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
  return {};
}

}  // namespace

void InstallToolStyle() {
  static bool done = false;
  // Once per process; the screen keeps its own reference to the provider, so the local one is
  // released.
  if (done) return;
  done = true;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

std::string ApplicationId(const std::string& program) {
  // rfind returns npos when there is no ".exe", and substr then keeps the whole name.
  std::string name = program.substr(0, program.rfind(".exe"));
  std::string id = "com.tovusoft.";
  // Each byte that is not a letter or digit, including every byte of a UTF-8 character, becomes
  // '_': "PDF-Tool.exe" gives "com.tovusoft.PDF_Tool".
  for (char c : name) id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return id;
}

ToolWindow::ToolWindow(const ToolProgram& program, GtkApplication* app)
    : program_(program), modules_(OrderedModules(program)) {
  InstallToolStyle();
  window_ = app ? gtk_application_window_new(app) : gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The extra reference keeps window_ valid until the destructor has destroyed it.
  g_object_ref(window_);
  Build();
}

ToolWindow::~ToolWindow() {
  // Pages are released first, while the window that holds their widgets still exists.
  pages_.clear();
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

void ToolWindow::Build() {
  gtk_window_set_title(GTK_WINDOW(window_), program_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), 900, 600);
  GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), "bar");
  if (GdkPixbuf* logo = ToolLogo(24)) {
    gtk_box_pack_start(GTK_BOX(bar), gtk_image_new_from_pixbuf(logo), FALSE, FALSE, 0);
    g_object_unref(logo);
  }
  if (GdkPixbuf* icon = ToolLogo(64)) {
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
  }
  gtk_box_pack_start(GTK_BOX(bar), gtk_label_new(program_.title.c_str()), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(outer), bar, FALSE, FALSE, 0);

  GtkWidget* body = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  side_ = gtk_list_box_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(side_), "side");
  gtk_widget_set_size_request(side_, 170, -1);
  stack_ = gtk_stack_new();
  // Rows and pages are added in the same order, so a row's index is the index of its page in
  // pages_ and modules_.
  for (size_t i = 0; i < modules_.size(); ++i) {
    GtkWidget* label = gtk_label_new(modules_[i].label.c_str());
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    gtk_list_box_insert(GTK_LIST_BOX(side_), label, -1);
    pages_.push_back(std::make_unique<ModulePage>(program_, modules_[i]));
    gtk_stack_add_named(GTK_STACK(stack_), pages_.back()->widget(), modules_[i].spec->id.c_str());
  }
  g_signal_connect(side_, "row-selected", G_CALLBACK(+[](GtkListBox*, GtkListBoxRow* row, gpointer data) {
    auto* self = static_cast<ToolWindow*>(data);
    // A null row means nothing is selected; selected_ keeps its last value.
    if (!row) return;
    self->selected_ = static_cast<size_t>(gtk_list_box_row_get_index(row));
    gtk_stack_set_visible_child(GTK_STACK(self->stack_), self->pages_[self->selected_]->widget());
  }), this);
  gtk_box_pack_start(GTK_BOX(body), side_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(body), stack_, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(outer), body, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), outer);

  // Files and folders dropped anywhere on the window go to the page shown.
  static GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_dest_set(window_, GTK_DEST_DEFAULT_ALL, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(window_, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, int, int, GtkSelectionData* data,
                                  guint, guint, gpointer self) {
                     gchar** uris = gtk_selection_data_get_uris(data);
                     std::vector<std::string> paths;
                     for (gchar** u = uris; u && *u; ++u) {
                       // URIs that are not local files convert to null and are skipped.
                       gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
                       if (path) paths.push_back(path);
                       g_free(path);
                     }
                     g_strfreev(uris);
                     auto* w = static_cast<ToolWindow*>(self);
                     // The drop goes to the page shown; with no modules there is no page to take
                     // it.
                     if (!w->pages_.empty()) w->pages_[w->selected_]->AddFiles(paths);
                   }),
                   this);
  gtk_widget_show_all(outer);
  // Selecting a row fires row-selected, which sets selected_ and shows the page; with no modules
  // Select does nothing.
  Select(0);
}

void ToolWindow::Select(size_t index) {
  // Guards against an empty module list and against an index past the end.
  if (index >= pages_.size()) return;
  gtk_list_box_select_row(GTK_LIST_BOX(side_), gtk_list_box_get_row_at_index(GTK_LIST_BOX(side_), static_cast<int>(index)));
}

void ToolWindow::HandleStartArguments(const std::vector<std::string>& args) {
  // A later start without -f (files sent from a file manager, say) adds
  // to the module the user is in.
  const std::string event = Switch(args, "f");
  // The first start always selects, and ModuleForEventId gives 0 when nothing matches, so a start
  // without "-f=" opens the first module; later starts change module only when they carry "-f=".
  if (!started_ || !event.empty()) Select(ModuleForEventId(modules_, event));
  started_ = true;
  std::vector<std::string> files = SplitFileList(Switch(args, "l"));
  // "-l=" carries the file list, which goes to the module just selected or to the one the user is
  // in.
  if (!files.empty() && !pages_.empty()) pages_[selected_]->AddFiles(files);
}

ToolApplication::ToolApplication(const ToolProgram& program)
    : program_(program),
      app_(gtk_application_new(ApplicationId(program.program).c_str(),
                               G_APPLICATION_HANDLES_COMMAND_LINE)) {
  // With G_APPLICATION_HANDLES_COMMAND_LINE, GApplication raises command-line in the first
  // instance for its own start and for each later launch, so all of them reach one window.
  g_signal_connect(app_, "command-line",
                   G_CALLBACK(+[](GApplication*, GApplicationCommandLine* cl, gpointer self) {
                     static_cast<ToolApplication*>(self)->HandleCommandLine(cl);
                     return 0;
                   }),
                   this);
}

ToolApplication::~ToolApplication() {
  // The window is released before the application it was created with.
  window_.reset();
  g_object_unref(app_);
}

int ToolApplication::Run(int argc, char** argv) {
  return g_application_run(G_APPLICATION(app_), argc, argv);
}

void ToolApplication::Quit() {
  g_application_quit(G_APPLICATION(app_));
}

void ToolApplication::HandleCommandLine(GApplicationCommandLine* cl) {
  if (!window_) {
    taskkit::RegisterCurrentThread(kToolUiThread, "tool-ui");
    // The window is made on the first command line, on the thread that runs the application's
    // loop, which is then registered as the tool's UI thread.
    window_ = std::make_unique<ToolWindow>(program_, app_);
  }
  ++command_lines_;
  int n = 0;
  gchar** argv = g_application_command_line_get_arguments(cl, &n);
  // The program name is left out when present, to match what ToolMain passes to the headless
  // check.
  window_->HandleStartArguments(std::vector<std::string>(argv + (n > 0 ? 1 : 0), argv + n));
  g_strfreev(argv);
  // Raises the window, so a second launch also brings it to the front.
  gtk_window_present(GTK_WINDOW(window_->window()));
}

int RunToolWindow(const ToolProgram& program, int argc, char** argv) {
  ToolApplication app(program);
  return app.Run(argc, argv);
}

}  // namespace tovu::tools
