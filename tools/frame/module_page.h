// One module's page in the tool window: its file list, options, output
// folder, start and cancel, a row per file with its state, and the total
// progress.
//
// Work runs on the tool's worker pool (engine.h); progress and results come
// back to the UI thread as tasks bound weakly to the page, so a page that is
// gone drops them.
//
// Thread: the UI thread only, which must be registered with the thread kit
// as kToolUiThread before the first Start().
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "taskkit/weak_ptr.h"
#include "tools/frame/job.h"
#include "tools/frame/paint_panel.h"
#include "tools/frame/preview_panel.h"
#include "tools/frame/program_modules.h"

namespace tovu::tools {

inline constexpr int kToolUiThread = 1;

class StopKey;

enum class RowState { kWaiting, kRunning, kDone, kFailed };

class ModulePage {
 public:
  ModulePage(const ToolProgram& program, const ModuleEntry& entry);
  ~ModulePage();
  ModulePage(const ModulePage&) = delete;
  ModulePage& operator=(const ModulePage&) = delete;

  GtkWidget* widget() const { return root_; }
  const ModuleEntry& entry() const { return entry_; }

  // Adds files (folders are walked for files the module takes); a path
  // already listed is not added twice. Ignored while running.
  void AddFiles(const std::vector<std::string>& paths);
  void Clear();
  void RemoveSelected();
  // The "添加文件" / "添加文件夹" dialog; what the user picks is added.
  void ChooseInputs(bool folders);
  // The preview follows the list: a file no longer in it gives way to the
  // first one left, or to nothing.
  void FollowRows();
  // Moves the selected row up (-1) or down (+1): the merge order.
  void MoveSelected(int delta);
  void SetOutputFolder(const std::string& folder);  // remembered per module
  std::string output_folder() const;                // empty: beside the inputs

  // Starts the module over the listed files; false (with a dialog) when
  // the options do not fit or nothing is listed. A recorder (module.h)
  // lists no files: its one row is the recording, Cancel stops it and
  // keeps it, and it goes to the home folder when no folder was chosen.
  bool Start();
  void Cancel();

  bool running() const { return pending_ > 0; }
  std::vector<std::string> files() const;
  RowState state(size_t row) const { return rows_.at(row).state; }
  const std::string& message(size_t row) const { return rows_.at(row).message; }
  const std::vector<std::string>& outputs(size_t row) const { return rows_.at(row).outputs; }
  double total_fraction() const;
  // While a recorder runs: the small always-on-top window with the elapsed
  // time and a stop button; null otherwise.
  GtkWidget* recording_control() const { return control_; }
  GtkWidget* recording_stop_button() const { return control_stop_; }
  // The control's pause/resume button, its time label and its sound level
  // bar (shown once the recorder measures sound); null when not recording.
  GtkWidget* recording_pause_button() const { return control_pause_; }
  GtkWidget* recording_time_label() const { return control_time_; }
  GtkWidget* recording_level_bar() const { return control_level_; }
  // What the control says of the desktop-wide stop key (its name, or why
  // it is not there).
  GtkWidget* recording_key_label() const { return control_key_; }
  // Pauses or resumes the running recorder (the control's button).
  void SetPaused(bool paused);
  bool paused() const { return link_ && link_->paused(); }
  // The preview of modules that pick times; null for the others.
  PreviewPanel* preview() const { return preview_.get(); }
  // The painting of modules with stroke options; null for the others.
  PaintPanel* paint() const { return paint_.get(); }
  // The text box of a module that shows text (empty otherwise), and its
  // "复制文字" button's work.
  std::string shown_text() const;
  // Selects row |index| as a click on it does.
  void SelectRow(size_t index);
  void CopyShownText();
  // The option |name|'s text as the window shows it (tests).
  std::string option_text(const std::string& name) const;
  // A module with a check list (module.h): lists what it would work on
  // (on the pool; the page's first showing starts it, and every run's end),
  // each ticked at first. Start then needs at least one ticked.
  void Scan();
  bool scanning() const { return scanning_; }
  std::vector<std::string> check_names() const;
  GtkWidget* check_button(const std::string& name) const;
  // Shows |value| in the option |name|'s field (a picker's choice).
  void SetOption(const std::string& name, const std::string& value);
  // The first picker button beside the option |name| (option_picker.h), or
  // null.
  GtkWidget* picker_button(const std::string& name) const;

 private:
  struct Row {
    std::string path;
    GtkWidget* box = nullptr;
    GtkWidget* status = nullptr;
    GtkWidget* bar = nullptr;
    GtkWidget* open = nullptr;
    GtkWidget* folder = nullptr;
    RowState state = RowState::kWaiting;
    std::string message;
    std::vector<std::string> outputs;
    double fraction = 0;
  };

  void Build();
  void ShowRecordingControl();
  void CloseRecordingControl();
  void ShowElapsed();
  GtkWidget* BuildRecordingControl();
  void AttachPickers(GtkWidget* grid, const std::string& option, int row);
  GtkWidget* BuildCheckList();
  bool SetByCheckList(const std::string& option) const;
  bool AddTicked(Options* given);
  void OnScanned(std::vector<CheckEntry> entries, std::string error);
  GtkWidget* BuildOptions();
  GtkWidget* BuildOutputRow();
  GtkWidget* BuildButtons();
  Options ReadOptions() const;
  void AddRow(const std::string& path);
  void ShowRow(Row& row);
  void PostItem(size_t item, const std::string& password);
  void OnProgress(size_t item, double fraction);
  void OnDone(size_t item, ItemResult result);
  void AskPasswordAndRetry(size_t item);
  void UpdateTotal();
  void PickTime(const std::string& which, double seconds);
  void BuildPaint();
  // The run's options for |item|: its own painted strokes over the rest.
  Options ItemOptions(size_t item) const;
  void SetRunning(bool running);
  int SelectedIndex() const;

  const ToolProgram& program_;
  const ModuleEntry entry_;
  GtkWidget* root_ = nullptr;
  GtkWidget* list_ = nullptr;
  GtkWidget* total_ = nullptr;
  GtkWidget* start_ = nullptr;
  GtkWidget* cancel_button_ = nullptr;
  GtkWidget* out_entry_ = nullptr;
  std::vector<std::pair<std::string, GtkWidget*>> option_widgets_;
  std::vector<std::pair<std::string, GtkWidget*>> picker_buttons_;
  GtkWidget* checks_box_ = nullptr;
  GtkWidget* checks_status_ = nullptr;
  std::vector<std::pair<std::string, GtkWidget*>> checks_;  // name, tick box
  bool scanning_ = false;
  std::vector<Row> rows_;
  std::vector<std::vector<size_t>> item_rows_;       // rows of each item of the run
  std::vector<std::vector<std::string>> items_;
  Options run_options_;
  std::string run_out_folder_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  size_t pending_ = 0;
  GtkWidget* control_ = nullptr;
  GtkWidget* control_stop_ = nullptr;
  GtkWidget* control_time_ = nullptr;
  GtkWidget* control_pause_ = nullptr;
  GtkWidget* control_level_ = nullptr;
  GtkWidget* control_key_ = nullptr;
  std::unique_ptr<StopKey> stop_key_;
  guint control_tick_ = 0;
  std::shared_ptr<RecorderLink> link_;  // while a recorder runs
  std::unique_ptr<PreviewPanel> preview_;
  std::unique_ptr<PaintPanel> paint_;
  GtkWidget* text_view_ = nullptr;  // modules that show text
  GtkWidget* BuildTextBox();
  // Shows the text output of row |index| (when it has one).
  void ShowTextOf(int index);
  taskkit::WeakPtrFactory<ModulePage> weak_factory_{this};
};

}  // namespace tovu::tools
