// What a tool module is to the frame: its id, the word its output names
// carry, the inputs it takes (by content), its options and its work.
//
// A module's Run is called on a worker thread with the inputs of one item
// (one file, or the whole list for modules that join files) and returns its
// result; it must not throw. It checks the job's cancel flag often (between
// pages at the latest) and creates its outputs only through the job
// (job.h), which writes them under temporary names and puts them in place
// when the item succeeds.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tovu::tools {

class Job;
struct ItemResult;

// What a file is by its content (content_type.h tells it).
// kSiteVideo: closed formats of single video sites, known only by their
// extension (.qlv, .qsv, .kux); the module finds out whether it can read one.
// kText: UTF-8 text (no NUL bytes, valid sequences).
// kAnyFile: any readable file (the module checks its content itself);
// kFolder: a folder; kDxf: a drawing in DXF text form.
enum class InputKind {
  kPdf, kImage, kHeif, kWord, kSheet, kSlides, kVideo, kAudio, kSiteVideo, kText, kAnyFile, kFolder, kDxf
};

enum class OptionType {
  kText,      // any text
  kSecret,    // any text, shown masked in the window
  kInteger,   // whole number in [min, max]
  kChoice,    // one of |choices|
  kRanges,    // page ranges "1-3,5,8-" (page_ranges.h); empty means all pages
  kFile,      // path of a file the module reads (a picture, another PDF); the
              // module checks it when it runs
  kStrokes,   // brush strokes on the picture (paint_strokes.h); the window
              // paints them on its preview, each picture its own
};

struct OptionSpec {
  std::string name;           // headless name, part of the interface
  std::string label;          // the window's label
  OptionType type = OptionType::kText;
  std::string default_value;  // used when the option is not given
  int min = 0;
  int max = 0;
  std::vector<std::string> choices;
  // What the window shows for each of |choices| (same order); empty: the
  // choices themselves.
  std::vector<std::string> choice_labels;
};

// Option name -> value; after ValidateOptions every option of the module
// is present.
using Options = std::map<std::string, std::string>;

// What the window shows of one input while the user picks times: the
// frame at a time of a video, or an audio file's waveform with the time
// marked. |error| set (plain words) when there is nothing to show.
struct PreviewPicture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;  // width * height * 3
  double duration = 0;             // seconds of the input; 0 when unknown
  // The input's own size when |rgb| shows it scaled (a picture to paint
  // on); 0 when not given.
  int source_width = 0;
  int source_height = 0;
  std::string error;
};
// Called on a worker thread; fits the picture in |max_width| x |max_height|.
using PreviewFunction = std::function<PreviewPicture(const std::string& input, double seconds,
                                                     int max_width, int max_height)>;

// One thing a module would work on, as its window lists it before a run.
struct CheckEntry {
  std::string name;    // what the run is given back when ticked
  std::string detail;  // shown beside it (a size, say)
};

// A module whose window first lists what it would work on, each with a tick
// box, and then works on the ticked ones only.
struct CheckList {
  // Called on a worker thread with the module's inputs; |error| (plain
  // words) when there is nothing to list.
  std::function<std::vector<CheckEntry>(const std::vector<std::string>& inputs, std::string* error)> scan;
  std::string option;  // the run gets the ticked names here (JoinNames)
  Options run_with;    // and these options (the window shows neither)
};

// A list of names in one option value: comma-separated, a comma or a
// backslash inside a name written "\," / "\\" (names come from folder names,
// which may hold either). SplitNames trims spaces around each name and drops
// empty ones.
std::string JoinNames(const std::vector<std::string>& names);
std::vector<std::string> SplitNames(const std::string& text);

struct ModuleSpec {
  std::string id;                  // catalogue id, e.g. "pdfmerge"
  std::string action;              // output name word, e.g. "合并"
  std::vector<InputKind> inputs;   // accepted kinds
  bool joins_files = false;        // all files make one item (merge)
  std::vector<OptionSpec> options;
  std::function<ItemResult(const std::vector<std::string>& inputs, Job& job)> run;
  // Empty when everything the module needs at run time is there; else the
  // Debian package to install, shown in the window and given as the error.
  std::function<std::string()> missing_runtime;
  // A standing note the window shows in the module (a limit, say).
  std::string notice;
  // A recorder takes no files: it runs as one item with no inputs, writing
  // into the output folder (headless without --out: the current folder),
  // and its job's cancel means stop: what it recorded is kept.
  bool records = false;
  // When set, the window shows the selected file with a time slider; its
  // "设为开始"/"设为结束" buttons fill the options "start" and "end" (or add
  // to "times"), where the module has them. A module with kStrokes options
  // shows the picture (at 0 s, with its source size) to paint on instead.
  PreviewFunction preview;
  // For modules that work on a place rather than on chosen files (the
  // user's home folder, say): the inputs used when none are given; the
  // window lists them from the start. Empty: files must be given.
  std::function<std::vector<std::string>()> default_inputs;
  // Empty |scan|: no check list.
  CheckList check_list;
  // Results that are text (recognised words): the window shows the text of
  // the selected file's ".txt" output (or the last one finished) in a box
  // with "复制文字".
  bool shows_text = false;
};

// A tool program: its file name, title, catalogue package and modules.
struct ToolProgram {
  std::string program;   // "Quillary.exe"
  std::string package;   // catalogue package key, "pdfedit"
  std::string title;     // window title
  std::vector<ModuleSpec> modules;  // any order; the catalogue orders them
};

// The module with |id|, or nullptr.
const ModuleSpec* FindModule(const ToolProgram& program, const std::string& id);

// |given| checked against |module|'s options and completed with defaults.
// False with |error| set (plain words naming the option) when a name is not
// an option of the module or a value does not fit its type.
bool ValidateOptions(const ModuleSpec& module, const Options& given, Options* out,
                     std::string* error);

}  // namespace tovu::tools
