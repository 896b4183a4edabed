// The window's preview of one input of a module that picks times: the
// module's picture (a video frame, an audio waveform) under a time slider,
// with buttons that hand the slider's time to the module's options.
//
// Thread: the tool's UI thread. Pictures are made on the tool's workers
// (ToolWorkers) and shown when they come back; only the newest request is
// shown. The panel is owned by its module page.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "taskkit/weak_ptr.h"
#include "tools/frame/module.h"

namespace tovu::tools {

class PreviewPanel {
 public:
  // |picks| names the buttons shown ("start", "end", "time"); |pick| gets
  // one of them and the slider's seconds.
  PreviewPanel(PreviewFunction preview, const std::vector<std::string>& picks,
               std::function<void(const std::string& which, double seconds)> pick);
  ~PreviewPanel();
  PreviewPanel(const PreviewPanel&) = delete;
  PreviewPanel& operator=(const PreviewPanel&) = delete;

  GtkWidget* widget() const { return root_; }

  // Shows |input| from its start (the same file again keeps the time); an
  // empty one clears the panel.
  void Show(const std::string& input);
  // Moves the slider (and the picture) to |seconds|.
  void Seek(double seconds);
  // What the buttons do: hands "start", "end" or "time" and the slider's
  // seconds to the page.
  void Pick(const std::string& which);

  const std::string& input() const { return input_; }
  double seconds() const;
  double duration() const { return duration_; }
  // Requests made and pictures shown, for tests and the look.
  int shown() const { return shown_; }
  const std::string& error() const { return error_; }

 private:
  void Request();
  void OnPicture(int generation, PreviewPicture picture);

  PreviewFunction preview_;
  std::function<void(const std::string&, double)> pick_;
  GtkWidget* root_ = nullptr;
  GtkWidget* image_ = nullptr;
  GtkWidget* scale_ = nullptr;
  GtkWidget* time_ = nullptr;
  std::string input_;
  double duration_ = 0;
  int generation_ = 0;
  bool in_flight_ = false;
  bool again_ = false;  // the slider moved while a picture was being made
  int shown_ = 0;
  std::string error_;
  taskkit::WeakPtrFactory<PreviewPanel> weak_factory_{this};
};

// "m:ss.s" for the slider's label.
std::string ClockText(double seconds);

}  // namespace tovu::tools
