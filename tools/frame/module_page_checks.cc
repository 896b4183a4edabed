// A module's check list (module.h): what it would work on, listed with a
// tick box each before the run, which then gets the ticked ones only.
#include <algorithm>

#include "taskkit/thread.h"
#include "tools/frame/engine.h"
#include "tools/frame/module_page.h"

namespace tovu::tools {

// Builds a status label and a "重新扫描" button above a scrolling list box, and keeps the label in
// checks_status_ and the list box in checks_box_ for Scan and OnScanned to fill. It connects to
// root_, so root_ must already exist when this runs.
GtkWidget* ModulePage::BuildCheckList() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  GtkWidget* top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  checks_status_ = gtk_label_new("");
  gtk_widget_set_halign(checks_status_, GTK_ALIGN_START);
  GtkWidget* rescan = gtk_button_new_with_label("重新扫描");
  // The rescan button goes through Scan, which ignores the click while a scan or a run is under
  // way.
  g_signal_connect_swapped(rescan, "clicked", G_CALLBACK(+[](ModulePage* p) { p->Scan(); }), this);
  gtk_box_pack_start(GTK_BOX(top), checks_status_, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(top), rescan, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), top, FALSE, FALSE, 0);
  checks_box_ = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(checks_box_), GTK_SELECTION_NONE);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  // The width of -1 keeps the natural width; only the height is fixed, at 160.
  gtk_widget_set_size_request(scroll, -1, 160);
  gtk_container_add(GTK_CONTAINER(scroll), checks_box_);
  gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);
  // The list is made when the user first sees the page, not at start-up.
  g_signal_connect_swapped(root_, "map", G_CALLBACK(+[](ModulePage* p) {
    // "map" fires on every showing of the page. The guard scans only while no list has been made
    // yet and no scan is under way, so showing the page again keeps the list that is there.
    if (p->checks_.empty() && !p->scanning_) p->Scan();
  }), this);
  return box;
}

// True for the check-list option and for every option named in run_with, but only when the module
// has a scan function. AddTicked fills these options, so they are not read from typed fields.
bool ModulePage::SetByCheckList(const std::string& option) const {
  const CheckList& list = entry_.spec->check_list;
  return list.scan && (option == list.option || list.run_with.count(option) > 0);
}

void ModulePage::Scan() {
  // A second scan, or a scan during a run, is refused, so only one scan's results can ever arrive
  // at a time.
  if (scanning_ || running()) return;
  scanning_ = true;
  gtk_label_set_text(GTK_LABEL(checks_status_), "正在扫描…");
  auto weak = weak_factory_.GetWeakPtr();
  // files() is copied on the UI thread before the worker runs the scan. The result is posted back
  // bound to a weak pointer, so it is dropped if the page is gone by then.
  ToolWorkers().Post([spec = entry_.spec, inputs = files(), weak] {
    std::string error;
    std::vector<CheckEntry> entries = spec->check_list.scan(inputs, &error);
    taskkit::PostTask(kToolUiThread, taskkit::Bind(weak, &ModulePage::OnScanned, entries, error));
  });
}

void ModulePage::OnScanned(std::vector<CheckEntry> entries, std::string error) {
  scanning_ = false;
  // What the user unticked stays unticked in the new list.
  std::vector<std::string> unticked;
  // The unticked names are saved before the boxes are destroyed. A name the user unticked, such as
  // "缩略图", stays unticked after a rescan, and a name that is new to the list comes in ticked.
  for (const auto& [name, box] : checks_)
    if (!gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box))) unticked.push_back(name);
  gtk_container_foreach(GTK_CONTAINER(checks_box_), +[](GtkWidget* w, gpointer) { gtk_widget_destroy(w); }, nullptr);
  // checks_ is cleared after the widgets are destroyed, since its pointers now point at nothing.
  checks_.clear();
  for (const CheckEntry& e : entries) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget* tick = gtk_check_button_new_with_label(e.name.c_str());
    const bool off = std::find(unticked.begin(), unticked.end(), e.name) != unticked.end();
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(tick), !off);
    gtk_box_pack_start(GTK_BOX(row), tick, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), gtk_label_new(e.detail.c_str()), FALSE, FALSE, 0);
    gtk_list_box_insert(GTK_LIST_BOX(checks_box_), row, -1);
    checks_.emplace_back(e.name, tick);
  }
  gtk_widget_show_all(checks_box_);
  // An error message wins over the count. Three entries with no error show "共 3 项，勾选后点击开始".
  const std::string status = !error.empty() ? error
                             : entries.empty() ? "没有可处理的项目"
                                               : "共 " + std::to_string(entries.size()) + " 项，勾选后点击开始";
  gtk_label_set_text(GTK_LABEL(checks_status_), status.c_str());
}

// Joins the ticked names with JoinNames into list.option and copies run_with's fixed values into
// |given|. When nothing is ticked it returns false and shows a modal note instead; the note asks
// the user to wait if a scan is still running.
bool ModulePage::AddTicked(Options* given) {
  const CheckList& list = entry_.spec->check_list;
  std::vector<std::string> names;
  for (const auto& [name, box] : checks_)
    if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box))) names.push_back(name);
  const std::string ticked = JoinNames(names);
  // An empty list would mean everything to the module: never send one.
  if (ticked.empty()) {
    GtkWidget* top = gtk_widget_get_toplevel(root_);
    // The dialog gets a parent only when the page's top-level widget is a window.
    GtkWidget* dialog = gtk_message_dialog_new(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, GTK_DIALOG_MODAL,
                                               GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                               scanning_ ? "正在扫描，请稍候" : "请先勾选要处理的项目");
    // Any answer to the dialog destroys it.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
    return false;
  }
  (*given)[list.option] = ticked;
  // The run_with values overwrite anything |given| already held under those names.
  for (const auto& [name, value] : list.run_with) (*given)[name] = value;
  return true;
}

std::vector<std::string> ModulePage::check_names() const {
  std::vector<std::string> names;
  for (const auto& [name, box] : checks_) names.push_back(name);
  return names;
}

// Returns the first tick box with that name, or null when there is none.
GtkWidget* ModulePage::check_button(const std::string& name) const {
  for (const auto& [n, box] : checks_)
    if (n == name) return box;
  return nullptr;
}

}  // namespace tovu::tools
