/*
 * Builds and drives the GTK page for one module: a file list, option widgets, an output folder, a
 * total progress bar, and optional preview, paint, text and check-list panels. `Build` runs from
 * the constructor and creates the whole widget tree once. `Start` reads and validates the options,
 * splits the rows' files into items with `MakeItems`, and posts each item to a worker through
 * `PostItem`. The workers report back on the UI thread through `OnProgress` and `OnDone`, which
 * map each item to its rows via `item_rows_`. `rows_` is kept in the same order as the list box
 * children, so a list index is also a `rows_` index. `cancel_`, `pending_` and `run_options_` hold
 * the state of one run.
 */
#include "tools/frame/module_page.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "taskkit/thread.h"
#include "tools/frame/content_type.h"
#include "tools/frame/engine.h"
#include "tools/frame/safe_output.h"
#include "tools/frame/stop_key.h"
#include "tools/frame/tool_settings.h"

namespace tovu::tools {

namespace {

// Turns a local path into a file URI and hands it to the desktop's default handler. If the
// conversion fails, nothing is launched; `g_free` of a null pointer does nothing.
void OpenUri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri) g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  g_free(uri);
}

// Shows a modal warning attached to the anchor's toplevel window, or to no parent when the
// toplevel is not a window. The dialog is shown without running a nested loop, so callers return
// at once. Any response destroys it.
void ShowMessage(GtkWidget* anchor, const std::string& text) {
  GtkWidget* top = gtk_widget_get_toplevel(anchor);
  GtkWidget* dialog = gtk_message_dialog_new(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                                             GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

// Lowercases the path before the glob match, so the patterns must be lowercase. For example
// "/A/B.PDF" is tested as "/a/b.pdf" and matches "*.pdf". An empty pattern list matches nothing.
bool MatchesPatterns(const std::string& path, const std::vector<std::string>& patterns) {
  gchar* lower = g_utf8_strdown(path.c_str(), -1);
  bool match = false;
  for (const std::string& p : patterns)
    if (g_pattern_match_simple(p.c_str(), lower)) match = true;
  g_free(lower);
  return match;
}

// Maps each row state to the status label shown in the list. The last return is reached only for a
// value outside the enum.
const char* StateText(RowState state) {
  switch (state) {
    case RowState::kWaiting: return "等待中";
    case RowState::kRunning: return "处理中";
    case RowState::kDone: return "完成";
    case RowState::kFailed: return "失败";
  }
  return "";
}

// Connects "clicked" swapped, so the callback receives `data` (the page) as its first argument.
// Callers pass captureless lambdas, turned into function pointers with unary plus.
GtkWidget* Button(const char* label, GCallback callback, gpointer data) {
  GtkWidget* b = gtk_button_new_with_label(label);
  g_signal_connect_swapped(b, "clicked", callback, data);
  return b;
}

}  // namespace

ModulePage::ModulePage(const ToolProgram& program, const ModuleEntry& entry)
    : program_(program), entry_(entry) {
  Build();
}

// The order matters. Setting the shared flag tells workers still running to stop. Invalidating the
// weak pointers drops their queued `OnProgress` and `OnDone` tasks and any open password dialog's
// response. Only then is the root released.
ModulePage::~ModulePage() {
  if (cancel_) *cancel_ = true;
  CloseRecordingControl();
  weak_factory_.InvalidateWeakPtrs();
  if (root_) g_object_unref(root_);
}

void ModulePage::Build() {
  root_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  // Sinks the floating reference, so the page owns `root_` whether or not a container holds it,
  // until the destructor unrefs it.
  g_object_ref_sink(root_);
  gtk_container_set_border_width(GTK_CONTAINER(root_), 12);
  GtkWidget* heading = gtk_label_new(entry_.label.c_str());
  gtk_widget_set_halign(heading, GTK_ALIGN_START);
  gtk_style_context_add_class(gtk_widget_get_style_context(heading), "module-title");
  gtk_box_pack_start(GTK_BOX(root_), heading, FALSE, FALSE, 0);

  // `missing_runtime` is a callable. When it returns an empty name, no package note is shown, and
  // `notice` below may still explain the problem.
  if (entry_.spec->missing_runtime) {
    std::string package = entry_.spec->missing_runtime();
    if (!package.empty()) {
      GtkWidget* note = gtk_label_new(("这个功能需要系统软件包 " + package +
                                       "，请先安装（例如 sudo apt install " + package + "）")
                                          .c_str());
      gtk_label_set_line_wrap(GTK_LABEL(note), TRUE);
      gtk_style_context_add_class(gtk_widget_get_style_context(note), "missing");
      gtk_box_pack_start(GTK_BOX(root_), note, FALSE, FALSE, 0);
    }
  }

  if (!entry_.spec->notice.empty()) {
    GtkWidget* note = gtk_label_new(entry_.spec->notice.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(note), TRUE);
    gtk_style_context_add_class(gtk_widget_get_style_context(note), "missing");
    gtk_box_pack_start(GTK_BOX(root_), note, FALSE, FALSE, 0);
  }

  // A recorder takes no files: no buttons for them.
  if (!entry_.spec->records) gtk_box_pack_start(GTK_BOX(root_), BuildButtons(), FALSE, FALSE, 0);
  list_ = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list_), GTK_SELECTION_SINGLE);
  // The placeholder is shown only while the list has no rows.
  GtkWidget* placeholder = gtk_label_new(entry_.spec->records ? "点击“开始录制”"
                                                              : "把文件拖到这里，或点击“添加文件”");
  gtk_widget_show(placeholder);
  gtk_list_box_set_placeholder(GTK_LIST_BOX(list_), placeholder);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroll), list_);
  gtk_box_pack_start(GTK_BOX(root_), scroll, TRUE, TRUE, 0);
  // The paint panel is built first, so that when one exists the plain preview panel below is
  // skipped; both would show the same `spec->preview`.
  BuildPaint();
  if (entry_.spec->preview && !paint_) {
    std::vector<std::string> picks;
    for (const OptionSpec& o : entry_.spec->options) {
      // A "start" or "end" option gets a picker of the same name. A "times" option gets a "time"
      // picker, whose picks `PickTime` appends to it.
      if (o.name == "start" || o.name == "end") picks.push_back(o.name);
      if (o.name == "times") picks.push_back("time");
    }
    preview_ = std::make_unique<PreviewPanel>(
        entry_.spec->preview, picks, [this](const std::string& which, double seconds) { PickTime(which, seconds); });
    gtk_box_pack_start(GTK_BOX(root_), preview_->widget(), FALSE, FALSE, 0);
    // `row` is null when the selection is cleared. The index is checked against `rows_` before the
    // selected file is previewed.
    g_signal_connect_swapped(list_, "row-selected", G_CALLBACK(+[](ModulePage* p, GtkListBoxRow* row) {
      const int index = row ? gtk_list_box_row_get_index(row) : -1;
      if (index >= 0 && static_cast<size_t>(index) < p->rows_.size()) p->preview_->Show(p->rows_[index].path);
    }), this);
  }

  if (entry_.spec->shows_text) gtk_box_pack_start(GTK_BOX(root_), BuildTextBox(), FALSE, FALSE, 0);
  if (entry_.spec->check_list.scan) gtk_box_pack_start(GTK_BOX(root_), BuildCheckList(), TRUE, TRUE, 0);
  if (GtkWidget* options = BuildOptions()) gtk_box_pack_start(GTK_BOX(root_), options, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(root_), BuildOutputRow(), FALSE, FALSE, 0);

  GtkWidget* bottom = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  total_ = gtk_progress_bar_new();
  gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(total_), TRUE);
  gtk_widget_set_valign(total_, GTK_ALIGN_CENTER);
  const bool records = entry_.spec->records;
  // For a recorder the start button begins recording; for other modules it starts processing.
  start_ = Button(records ? "开始录制" : "开始处理", G_CALLBACK(+[](ModulePage* p) { p->Start(); }), this);
  gtk_style_context_add_class(gtk_widget_get_style_context(start_), "start");
  // A recorder's cancel is its stop: the recording is kept.
  cancel_button_ = Button(records ? "停止" : "取消", G_CALLBACK(+[](ModulePage* p) { p->Cancel(); }), this);
  // Disabled until `SetRunning(true)`; the cancel button is only live during a run.
  gtk_widget_set_sensitive(cancel_button_, FALSE);
  gtk_box_pack_start(GTK_BOX(bottom), total_, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(bottom), cancel_button_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bottom), start_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(root_), bottom, FALSE, FALSE, 0);
  // Goes through `AddFiles`, which ignores the paths for recorders and during a run.
  if (entry_.spec->default_inputs) AddFiles(entry_.spec->default_inputs());
  // Sets the initial text, which holds only the row count because nothing has run yet.
  UpdateTotal();
}

void ModulePage::ChooseInputs(bool folders) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      folders ? "添加文件夹" : "添加文件", GTK_WINDOW(gtk_widget_get_toplevel(root_)),
      folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "添加", "取消");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
  GtkFileFilter* filter = gtk_file_filter_new();
  std::string name;
  // Joins the input kinds' names with an enumeration comma to name the filter.
  for (InputKind k : entry_.spec->inputs) name += (name.empty() ? "" : "、") + KindName(k);
  gtk_file_filter_set_name(filter, name.c_str());
  // Each pattern is added as given and in uppercase, so "*.pdf" also admits "B.PDF". A mixed-case
  // name such as "x.Pdf" matches neither.
  for (const std::string& pattern : FilePatterns(entry_.spec->inputs)) {
    gtk_file_filter_add_pattern(filter, pattern.c_str());
    gchar* upper = g_utf8_strup(pattern.c_str(), -1);
    gtk_file_filter_add_pattern(filter, upper);
    g_free(upper);
  }
  // The filter only applies in file mode. In folder mode the floating filter is sunk and released
  // so it is not leaked.
  if (!folders) gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  else g_object_unref(g_object_ref_sink(filter));
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
    // Copies each name into `paths` before the list and its strings are freed.
    for (GSList* f = files; f; f = f->next) paths.push_back(static_cast<char*>(f->data));
    g_slist_free_full(files, g_free);
    AddFiles(paths);
  }
  g_object_unref(chooser);
}

GtkWidget* ModulePage::BuildButtons() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  // Files and folders are chosen in different dialogs: a module that takes
  // folders (a search root, a folder to encrypt) gets a button for them.
  const std::vector<InputKind>& kinds = entry_.spec->inputs;
  // `only_folders` is true only when the input kinds are exactly one `kFolder`. A module that also
  // takes files keeps its "add files" button.
  const bool takes_folders = std::find(kinds.begin(), kinds.end(), InputKind::kFolder) != kinds.end();
  const bool only_folders = kinds == std::vector<InputKind>{InputKind::kFolder};
  if (!only_folders)
    gtk_box_pack_start(GTK_BOX(box),
                       Button("添加文件", G_CALLBACK(+[](ModulePage* p) { p->ChooseInputs(false); }), this),
                       FALSE, FALSE, 0);
  if (takes_folders)
    gtk_box_pack_start(GTK_BOX(box),
                       Button("添加文件夹", G_CALLBACK(+[](ModulePage* p) { p->ChooseInputs(true); }), this),
                       FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), Button("移除", G_CALLBACK(+[](ModulePage* p) { p->RemoveSelected(); }), this), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), Button("清空", G_CALLBACK(+[](ModulePage* p) { p->Clear(); }), this), FALSE, FALSE, 0);
  // Reordering is offered only for joining modules, where row order becomes the order `files()`
  // hands to `MakeItems`.
  if (entry_.spec->joins_files) {
    gtk_box_pack_start(GTK_BOX(box), Button("上移", G_CALLBACK(+[](ModulePage* p) { p->MoveSelected(-1); }), this), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), Button("下移", G_CALLBACK(+[](ModulePage* p) { p->MoveSelected(1); }), this), FALSE, FALSE, 0);
  }
  return box;
}

GtkWidget* ModulePage::BuildOptions() {
  // Returns null only when the spec has no options. If every option is skipped below, an empty
  // grid is returned.
  if (entry_.spec->options.empty()) return nullptr;
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  int row = 0;
  for (const OptionSpec& o : entry_.spec->options) {
    // Options filled by the check list (via `AddTicked`) or by painted strokes (via `ItemOptions`)
    // get no widget and are absent from `option_widgets_`.
    if (SetByCheckList(o.name)) continue;
    if (o.type == OptionType::kStrokes) continue;  // painted on the picture
    GtkWidget* label = gtk_label_new(o.label.empty() ? o.name.c_str() : o.label.c_str());
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    GtkWidget* w = nullptr;
    if (o.type == OptionType::kChoice) {
      w = gtk_combo_box_text_new();
      for (size_t i = 0; i < o.choices.size(); ++i) {
        // `choice_labels` may be shorter than `choices`; missing labels fall back to the choice
        // id.
        const std::string& shown = i < o.choice_labels.size() ? o.choice_labels[i] : o.choices[i];
        gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(w), o.choices[i].c_str(), shown.c_str());
      }
      // If the default is not one of the ids, nothing is selected, and `ReadOptions` then yields
      // an empty string.
      gtk_combo_box_set_active_id(GTK_COMBO_BOX(w), o.default_value.c_str());
    } else if (o.type == OptionType::kInteger) {
      w = gtk_spin_button_new_with_range(o.min, o.max, 1);
      // `atof` turns a non-numeric default into 0. The spin button then clamps the value into
      // [min, max].
      gtk_spin_button_set_value(GTK_SPIN_BUTTON(w), std::atof(o.default_value.c_str()));
    } else if (o.type == OptionType::kFile) {
      w = gtk_file_chooser_button_new(o.label.c_str(), GTK_FILE_CHOOSER_ACTION_OPEN);
    } else {
      w = gtk_entry_new();
      gtk_entry_set_text(GTK_ENTRY(w), o.default_value.c_str());
      if (o.type == OptionType::kSecret) gtk_entry_set_visibility(GTK_ENTRY(w), FALSE);
      if (o.type == OptionType::kRanges) gtk_entry_set_placeholder_text(GTK_ENTRY(w), "全部页面");
    }
    gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), w, 1, row, 1, 1);
    // `ReadOptions` and `PickTime` find widgets through this list of (option name, widget) pairs.
    option_widgets_.emplace_back(o.name, w);
    AttachPickers(grid, o.name, row);
    ++row;
  }
  return grid;
}

GtkWidget* ModulePage::BuildOutputRow() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new("输出到"), FALSE, FALSE, 0);
  out_entry_ = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(out_entry_), "与源文件相同的文件夹");
  // The entry starts with the folder saved for this program and module id. An empty text means
  // outputs go beside their sources.
  gtk_entry_set_text(GTK_ENTRY(out_entry_), LoadOutputFolder(program_.program, entry_.spec->id).c_str());
  // Every change is saved at once, including changes made through `SetOutputFolder`.
  g_signal_connect_swapped(out_entry_, "changed", G_CALLBACK(+[](ModulePage* p) {
    SaveOutputFolder(p->program_.program, p->entry_.spec->id, gtk_entry_get_text(GTK_ENTRY(p->out_entry_)));
  }), this);
  // Captureless so that it converts to a function pointer for `G_CALLBACK`. The native dialog runs
  // a nested loop until it is answered.
  auto choose = +[](ModulePage* p) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        "选择输出文件夹", GTK_WINDOW(gtk_widget_get_toplevel(p->root_)),
        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "选择", "取消");
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      gchar* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
      if (folder) p->SetOutputFolder(folder);
      g_free(folder);
    }
    g_object_unref(chooser);
  };
  gtk_box_pack_start(GTK_BOX(box), out_entry_, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), Button("更改", G_CALLBACK(choose), this), FALSE, FALSE, 0);
  // Clearing the entry restores the "beside the source" default.
  gtk_box_pack_start(GTK_BOX(box), Button("源文件夹", G_CALLBACK(+[](ModulePage* p) { p->SetOutputFolder(""); }), this), FALSE, FALSE, 0);
  return box;
}

void ModulePage::SetOutputFolder(const std::string& folder) {
  gtk_entry_set_text(GTK_ENTRY(out_entry_), folder.c_str());  // "changed" saves it
}

std::string ModulePage::output_folder() const { return gtk_entry_get_text(GTK_ENTRY(out_entry_)); }

void ModulePage::AddFiles(const std::vector<std::string>& paths) {
  // Recorders take no files, and rows may not change during a run because `item_rows_` indexes
  // them.
  if (running() || entry_.spec->records) return;
  const auto patterns = FilePatterns(entry_.spec->inputs);
  for (const std::string& path : paths) {
    std::error_code ec;
    const bool takes_folders =
        std::find(entry_.spec->inputs.begin(), entry_.spec->inputs.end(), InputKind::kFolder) !=
        entry_.spec->inputs.end();
    // A folder is expanded only for modules that do not take folders; otherwise the folder path
    // itself becomes a row. A path that does not exist is not a directory, so it is added as
    // given.
    if (!takes_folders && std::filesystem::is_directory(path, ec)) {
      std::vector<std::string> inside;
      // Permission-denied subfolders are skipped, and any other error stops the walk, keeping the
      // files found so far.
      for (auto it = std::filesystem::recursive_directory_iterator(
               path, std::filesystem::directory_options::skip_permission_denied, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec) && MatchesPatterns(it->path().string(), patterns))
          inside.push_back(it->path().string());
      // Sorted so that a folder's files appear in a stable, path-sorted order.
      std::sort(inside.begin(), inside.end());
      for (const std::string& f : inside) AddRow(f);
    } else {
      AddRow(path);
    }
  }
  UpdateTotal();
}

void ModulePage::AddRow(const std::string& path) {
  // Duplicates are detected by exact string. "/a/x.pdf" and "/a/./x.pdf" are both added.
  for (const Row& r : rows_)
    if (r.path == path) return;
  Row row;
  row.path = path;
  row.box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gchar* base = g_path_get_basename(path.c_str());
  GtkWidget* name = gtk_label_new(base);
  g_free(base);
  gtk_widget_set_tooltip_text(name, path.c_str());
  gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_MIDDLE);
  gtk_widget_set_halign(name, GTK_ALIGN_START);
  row.bar = gtk_progress_bar_new();
  gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(row.bar), TRUE);
  gtk_widget_set_valign(row.bar, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(row.bar, 120, -1);
  row.status = gtk_label_new("");
  gtk_label_set_ellipsize(GTK_LABEL(row.status), PANGO_ELLIPSIZE_END);
  gtk_label_set_max_width_chars(GTK_LABEL(row.status), 40);
  row.open = gtk_button_new_with_label("打开");
  row.folder = gtk_button_new_with_label("打开文件夹");
  // Shown only with an output (ShowRow), whatever shows the whole window.
  gtk_widget_set_no_show_all(row.open, TRUE);
  gtk_widget_set_no_show_all(row.folder, TRUE);
  gtk_box_pack_start(GTK_BOX(row.box), name, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(row.box), row.status, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row.box), row.bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row.box), row.open, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row.box), row.folder, FALSE, FALSE, 0);
  // The buttons find their row's output through the widget's data.
  g_signal_connect(row.open, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) {
    if (auto* out = static_cast<const char*>(g_object_get_data(G_OBJECT(b), "output"))) OpenUri(out);
  }), nullptr);
  g_signal_connect(row.folder, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) {
    if (auto* out = static_cast<const char*>(g_object_get_data(G_OBJECT(b), "output")))
      OpenUri(FolderOf(out));
  }), nullptr);
  // Appends the row; the list box wraps `row.box` in a `GtkListBoxRow`, so other methods reach
  // that row as its parent.
  gtk_list_box_insert(GTK_LIST_BOX(list_), row.box, -1);
  gtk_widget_show_all(gtk_widget_get_parent(row.box));
  // Pushed after the list insert, so the list index and the `rows_` index stay equal.
  rows_.push_back(row);
  // The first file added is shown at once in an empty preview or paint panel.
  if (preview_ && preview_->input().empty()) preview_->Show(path);
  if (paint_ && paint_->input().empty()) paint_->Show(path);
  ShowRow(rows_.back());
}

void ModulePage::ShowRow(Row& row) {
  std::string text = StateText(row.state);
  // Status text is the state label, followed by the message after a full-width colon when one is
  // set.
  if (!row.message.empty()) text += "：" + row.message;
  gtk_label_set_text(GTK_LABEL(row.status), text.c_str());
  gtk_widget_set_tooltip_text(row.status, text.c_str());
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(row.bar), row.fraction);
  gtk_widget_set_visible(row.bar, row.state == RowState::kRunning);
  // Only finished rows with outputs get the open buttons, and both open just the first output.
  const bool has_output = row.state == RowState::kDone && !row.outputs.empty();
  for (GtkWidget* b : {row.open, row.folder}) {
    // Each button keeps its own copy of the path, freed by `g_free` when replaced. A null value
    // clears it.
    g_object_set_data_full(G_OBJECT(b), "output",
                           has_output ? g_strdup(row.outputs.front().c_str()) : nullptr, g_free);
    gtk_widget_set_visible(b, has_output);
  }
  GtkStyleContext* style = gtk_widget_get_style_context(row.status);
  if (row.state == RowState::kFailed) gtk_style_context_add_class(style, "failed");
  else gtk_style_context_remove_class(style, "failed");
}

int ModulePage::SelectedIndex() const {
  GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(list_));
  return row ? gtk_list_box_row_get_index(row) : -1;
}

void ModulePage::RemoveSelected() {
  int i = SelectedIndex();
  if (running() || i < 0) return;
  // Destroys the list row, the parent of `box`. The path is copied before `erase` invalidates the
  // row.
  gtk_widget_destroy(gtk_widget_get_parent(rows_[static_cast<size_t>(i)].box));
  const std::string removed = rows_[static_cast<size_t>(i)].path;
  rows_.erase(rows_.begin() + i);
  if (paint_) {
    // The paint panel drops strokes drawn for the removed file. If it was showing that file, it
    // moves to the first remaining row, or to nothing.
    paint_->Forget(removed);
    if (paint_->input() == removed) paint_->Show(rows_.empty() ? std::string() : rows_.front().path);
  }
  UpdateTotal();
  FollowRows();
}

void ModulePage::Clear() {
  if (running()) return;
  for (Row& r : rows_) {
    gtk_widget_destroy(gtk_widget_get_parent(r.box));
    if (paint_) paint_->Forget(r.path);
  }
  rows_.clear();
  if (paint_) paint_->Show("");
  UpdateTotal();
  FollowRows();
}

// Leaves the preview alone while its file is still listed. Otherwise it shows the first row, or
// nothing when the list is empty.
void ModulePage::FollowRows() {
  if (!preview_) return;
  for (const Row& r : rows_)
    if (r.path == preview_->input()) return;
  preview_->Show(rows_.empty() ? std::string() : rows_.front().path);
}

void ModulePage::MoveSelected(int delta) {
  int i = SelectedIndex();
  // Example: with row 2 selected, `delta` -1 gives `j` 1. Moves past either end are ignored.
  int j = i + delta;
  if (running() || i < 0 || j < 0 || j >= static_cast<int>(rows_.size())) return;
  GtkWidget* row = gtk_widget_get_parent(rows_[static_cast<size_t>(i)].box);
  // The extra reference keeps the row alive while it is out of the container; removing it would
  // otherwise destroy it.
  g_object_ref(row);
  gtk_container_remove(GTK_CONTAINER(list_), row);
  gtk_list_box_insert(GTK_LIST_BOX(list_), row, j);
  g_object_unref(row);
  // Moves are by one place, so swapping the two entries matches the list's new order and keeps
  // indices aligned.
  std::swap(rows_[static_cast<size_t>(i)], rows_[static_cast<size_t>(j)]);
  // Reselects the moved row, so repeated clicks keep moving the same file.
  gtk_list_box_select_row(GTK_LIST_BOX(list_), GTK_LIST_BOX_ROW(row));
}

void ModulePage::PickTime(const std::string& which, double seconds) {
  char text[32];
  // One decimal place: 12.345 seconds becomes "12.3".
  std::snprintf(text, sizeof(text), "%.1f", seconds);
  for (const auto& [name, w] : option_widgets_) {
    // Spin buttons are entries too, so they are excluded explicitly; only text entries take picked
    // times.
    if (!GTK_IS_ENTRY(w) || GTK_IS_SPIN_BUTTON(w)) continue;
    if (name == which) {
      gtk_entry_set_text(GTK_ENTRY(w), text);
    } else if (which == "time" && name == "times") {
      const std::string now = gtk_entry_get_text(GTK_ENTRY(w));
      gtk_entry_set_text(GTK_ENTRY(w), (now.empty() ? std::string(text) : now + "," + text).c_str());
    }
  }
}

void ModulePage::BuildPaint() {
  std::vector<OptionSpec> layers;
  for (const OptionSpec& o : entry_.spec->options)
    if (o.type == OptionType::kStrokes) layers.push_back(o);
  // A paint panel needs both stroke options and a preview to draw on.
  if (layers.empty() || !entry_.spec->preview) return;
  paint_ = std::make_unique<PaintPanel>(entry_.spec->preview, layers);
  gtk_box_pack_start(GTK_BOX(root_), paint_->widget(), FALSE, FALSE, 0);
  // Selecting a row shows its file in the paint panel, where its strokes are drawn and kept per
  // file.
  g_signal_connect_swapped(list_, "row-selected", G_CALLBACK(+[](ModulePage* p, GtkListBoxRow* row) {
    const int index = row ? gtk_list_box_row_get_index(row) : -1;
    if (index >= 0 && static_cast<size_t>(index) < p->rows_.size()) p->paint_->Show(p->rows_[index].path);
  }), this);
}

Options ModulePage::ItemOptions(size_t item) const {
  // Starts from the options validated at `Start`. Strokes are added only for items with exactly
  // one input, overriding any option of the same name; joined items get none.
  Options options = run_options_;
  if (paint_ && items_.at(item).size() == 1)
    for (const auto& [name, strokes] : paint_->OptionsFor(items_[item].front())) options[name] = strokes;
  return options;
}

std::string ModulePage::option_text(const std::string& name) const {
  // Reads the widgets as they are now, not the options captured for the running job.
  Options options = ReadOptions();
  auto it = options.find(name);
  return it == options.end() ? std::string() : it->second;
}

std::vector<std::string> ModulePage::files() const {
  std::vector<std::string> out;
  for (const Row& r : rows_) out.push_back(r.path);
  return out;
}

Options ModulePage::ReadOptions() const {
  Options options;
  for (const auto& [name, w] : option_widgets_) {
    // Spin buttons are checked before the plain entry fallback, since they are entries as well. An
    // integer value is stored as decimal text.
    if (GTK_IS_COMBO_BOX(w)) {
      const gchar* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(w));
      options[name] = id ? id : "";
    } else if (GTK_IS_SPIN_BUTTON(w)) {
      options[name] = std::to_string(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(w)));
    } else if (GTK_IS_FILE_CHOOSER(w)) {
      gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(w));
      // An unset file chooser yields an empty string.
      options[name] = path ? path : "";
      g_free(path);
    } else {
      options[name] = gtk_entry_get_text(GTK_ENTRY(w));
    }
  }
  return options;
}

bool ModulePage::Start() {
  if (running()) return false;
  // A recorder's one row is its label. `AddRow` is called directly, since `AddFiles` ignores
  // recorders.
  if (entry_.spec->records) {
    // A recorder's one row is the recording itself.
    Clear();
    AddRow(entry_.label);
  }
  if (rows_.empty()) {
    ShowMessage(root_, "请先添加文件");
    return false;
  }
  std::string error;
  Options given = ReadOptions();
  // `AddTicked` adds the ticked check-list entries to the options; on failure it returns false and
  // the run is not started.
  if (entry_.spec->check_list.scan && !AddTicked(&given)) return false;
  if (!ValidateOptions(*entry_.spec, given, &run_options_, &error)) {
    ShowMessage(root_, error);
    return false;
  }
  // Snapshot of the output folder, so edits during the run do not move outputs.
  run_out_folder_ = gtk_entry_get_text(GTK_ENTRY(out_entry_));
  // Nothing to be beside: a recording goes to the home folder unless a
  // folder was chosen.
  if (entry_.spec->records && run_out_folder_.empty()) run_out_folder_ = g_get_home_dir();
  items_ = MakeItems(*entry_.spec, files());
  item_rows_.clear();
  // For joining modules each item maps to every row. Otherwise item i maps to row i, which relies
  // on `MakeItems` giving one item per file in row order.
  for (size_t i = 0; i < items_.size(); ++i)
    item_rows_.push_back(entry_.spec->joins_files ? [&] {
      std::vector<size_t> all(rows_.size());
      for (size_t r = 0; r < all.size(); ++r) all[r] = r;
      return all;
    }() : std::vector<size_t>{i});
  for (Row& r : rows_) {
    r.state = RowState::kWaiting;
    r.message.clear();
    r.outputs.clear();
    r.fraction = 0;
    ShowRow(r);
  }
  // A fresh flag for each run, so stopping this run leaves no shared flag for the next.
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  link_ = entry_.spec->records ? std::make_shared<RecorderLink>() : nullptr;
  // `OnDone` decrements `pending_` once per finished item; the run ends when it reaches zero.
  pending_ = items_.size();
  SetRunning(true);
  for (size_t i = 0; i < items_.size(); ++i) PostItem(i, std::string());
  UpdateTotal();
  return true;
}

void ModulePage::PostItem(size_t item, const std::string& password) {
  // Tasks back to the page go through the weak pointer, so they do nothing once the page is
  // destroyed.
  auto weak = weak_factory_.GetWeakPtr();
  // Shared by the item's progress calls. 0.123 and 0.127 are both 12 percent, so only the first
  // posts.
  auto last_percent = std::make_shared<std::atomic<int>>(-1);
  // The worker gets copies of everything it uses: the spec pointer, the inputs, the options, the
  // folder, the shared flag and the link. It reads no page state.
  ToolWorkers().Post([spec = entry_.spec, inputs = items_[item], options = ItemOptions(item),
                      out = run_out_folder_, cancel = cancel_, link = link_, weak, item, password,
                      last_percent] {
    auto progress = [weak, item, last_percent](double f) {
      // Only whole percents travel to the window.
      int percent = static_cast<int>(f * 100);
      if (last_percent->exchange(percent) != percent)
        taskkit::PostTask(kToolUiThread, taskkit::Bind(weak, &ModulePage::OnProgress, item, f));
    };
    // Marks the item's rows running before work starts, even if no progress is ever reported.
    taskkit::PostTask(kToolUiThread, taskkit::Bind(weak, &ModulePage::OnProgress, item, 0.0));
    ItemResult result = RunItem(*spec, inputs, options, out, cancel.get(), progress, password, link.get());
    taskkit::PostTask(kToolUiThread, taskkit::Bind(weak, &ModulePage::OnDone, item, result));
  });
}

void ModulePage::OnProgress(size_t item, double fraction) {
  // Rows already finished keep their result. A joined item's rows are shared, so a late progress
  // call must not reset them.
  for (size_t r : item_rows_.at(item)) {
    Row& row = rows_.at(r);
    if (row.state == RowState::kDone || row.state == RowState::kFailed) continue;
    row.state = RowState::kRunning;
    row.fraction = fraction;
    ShowRow(row);
  }
  UpdateTotal();
}

void ModulePage::OnDone(size_t item, ItemResult result) {
  // A locked input that was not cancelled asks for a password; `pending_` stays unchanged so the
  // run continues.
  if (result.error == ErrorKind::kLocked && !cancel_->load()) {
    AskPasswordAndRetry(item);
    return;
  }
  for (size_t r : item_rows_.at(item)) {
    Row& row = rows_.at(r);
    row.state = result.ok() ? RowState::kDone : RowState::kFailed;
    row.message = result.message;
    row.outputs = result.outputs;
    row.fraction = 1.0;
    ShowRow(row);
    // The newest text shows unless the user chose a file to look at.
    if (text_view_ && SelectedIndex() < 0) ShowTextOf(static_cast<int>(r));
  }
  if (--pending_ == 0) {
    SetRunning(false);
    // Rescans the check list once all items finish, so it reflects what is left.
    if (entry_.spec->check_list.scan) Scan();  // what is left now
  }
  UpdateTotal();
}

GtkWidget* ModulePage::BuildTextBox() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  text_view_ = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(text_view_), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text_view_), GTK_WRAP_WORD_CHAR);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_size_request(scroll, -1, 120);
  gtk_container_add(GTK_CONTAINER(scroll), text_view_);
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* label = gtk_label_new("识别出的文字（选中一个文件查看它的结果）");
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(bar), label, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(bar), Button("复制文字", G_CALLBACK(+[](ModulePage* p) { p->CopyShownText(); }), this),
                     FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);
  // Selecting a row shows its recognised text. Clearing the selection leaves the current text.
  g_signal_connect_swapped(list_, "row-selected", G_CALLBACK(+[](ModulePage* p, GtkListBoxRow* row) {
    if (row) p->ShowTextOf(gtk_list_box_row_get_index(row));
  }), this);
  return box;
}

void ModulePage::ShowTextOf(int index) {
  if (!text_view_ || index < 0 || static_cast<size_t>(index) >= rows_.size()) return;
  std::string text;
  for (const std::string& out : rows_[static_cast<size_t>(index)].outputs) {
    // Only the first output ending in ".txt" is read, and other outputs are skipped. With none, or
    // when the file cannot be read, the box is cleared.
    if (!g_str_has_suffix(out.c_str(), ".txt")) continue;
    gchar* bytes = nullptr;
    gsize size = 0;
    if (g_file_get_contents(out.c_str(), &bytes, &size, nullptr)) {
      // Shown only as valid UTF-8; a file changed meanwhile may not be.
      if (g_utf8_validate(bytes, static_cast<gssize>(size), nullptr)) text.assign(bytes, size);
      g_free(bytes);
    }
    break;
  }
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(text_view_)), text.c_str(),
                           static_cast<gint>(text.size()));
}

void ModulePage::SelectRow(size_t index) {
  if (index >= rows_.size()) return;
  gtk_list_box_select_row(GTK_LIST_BOX(list_), GTK_LIST_BOX_ROW(gtk_widget_get_parent(rows_[index].box)));
}

std::string ModulePage::shown_text() const {
  if (!text_view_) return {};
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(text_view_));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  // Takes the whole buffer without hidden characters; the result is always a string, never null.
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string out(text ? text : "");
  g_free(text);
  return out;
}

void ModulePage::CopyShownText() {
  const std::string text = shown_text();
  if (text.empty()) return;
  GtkClipboard* clipboard = gtk_widget_get_clipboard(root_, GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
  // Asks the clipboard manager to keep the text after the program exits.
  gtk_clipboard_store(clipboard);
}

void ModulePage::AskPasswordAndRetry(size_t item) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      "输入密码", GTK_WINDOW(gtk_widget_get_toplevel(root_)), GTK_DIALOG_MODAL, "取消",
      GTK_RESPONSE_CANCEL, "确定", GTK_RESPONSE_OK, nullptr);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gchar* base = g_path_get_basename(items_.at(item).front().c_str());
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new((std::string(base) + " 有打开密码：").c_str()));
  g_free(base);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_container_add(GTK_CONTAINER(area), entry);
  gtk_widget_show_all(dialog);
  // The dialog may outlive the page, so the response handler reaches the page only through a weak
  // pointer.
  auto weak = weak_factory_.GetWeakPtr();
  struct Ask {
    taskkit::WeakPtr<ModulePage> page;
    size_t item;
    GtkWidget* entry;
  };
  // `Ask` is heap-allocated and freed by the destroy notify when the dialog's signal is
  // disconnected. The entry text is read before the dialog is destroyed.
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
    auto* ask = static_cast<Ask*>(data);
    std::string password = gtk_entry_get_text(GTK_ENTRY(ask->entry));
    if (ModulePage* page = ask->page.get()) {
      // An OK with a non-empty password, outside a cancelled run, reposts the item with that
      // password; any other answer is passed to `OnDone` as a locked failure.
      if (response == GTK_RESPONSE_OK && !password.empty() && !page->cancel_->load()) {
        page->PostItem(ask->item, password);
      } else {
        page->OnDone(ask->item, ItemResult::Fail(ErrorKind::kLocked, "有打开密码，未输入密码"));
      }
    }
    gtk_widget_destroy(GTK_WIDGET(d));
  }), new Ask{weak, item, entry}, +[](gpointer data, GClosure*) { delete static_cast<Ask*>(data); },
                        GConnectFlags(0));
}

void ModulePage::Cancel() {
  // Before any `Start` there is no flag and this does nothing. Workers see the flag through the
  // pointer passed to `RunItem`.
  if (cancel_) *cancel_ = true;
}

void ModulePage::SetRunning(bool running) {
  gtk_widget_set_sensitive(start_, !running);
  gtk_widget_set_sensitive(cancel_button_, running);
  // Only recorders get the recording control, and ending any run closes it.
  if (running && entry_.spec->records) ShowRecordingControl();
  if (!running) CloseRecordingControl();
}

double ModulePage::total_fraction() const {
  if (rows_.empty()) return 0;
  double sum = 0;
  // Waiting rows count as zero. Example: four rows, one done (1.0), one at 0.5 and two waiting
  // give 1.5 / 4 = 0.375.
  for (const Row& r : rows_) sum += r.state == RowState::kWaiting ? 0 : r.fraction;
  return sum / static_cast<double>(rows_.size());
}

void ModulePage::UpdateTotal() {
  double f = total_fraction();
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(total_), f);
  size_t done = 0, failed = 0;
  for (const Row& r : rows_) {
    done += r.state == RowState::kDone;
    failed += r.state == RowState::kFailed;
  }
  std::string text = "共 " + std::to_string(rows_.size()) + " 个文件";
  // Done and failed counts, and the percentage, appear only once something has run. 0.375 is shown
  // as 37%.
  if (done || failed || running())
    text += "，完成 " + std::to_string(done) + "，失败 " + std::to_string(failed) + "（" +
            std::to_string(static_cast<int>(f * 100)) + "%）";
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(total_), text.c_str());
}

}  // namespace tovu::tools
