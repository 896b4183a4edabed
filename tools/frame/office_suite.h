// One file converted by the office suite in headless mode, the way every
// tool program runs it: a scratch folder of its own with a private profile
// (so a user's open office session is neither used nor disturbed), the
// input linked under a plain name (odd characters of the user's file name
// never reach the command line), the suite's output read back from the
// scratch folder and nothing written next to the user's file.
//
// Thread: a worker thread (RunChild blocks it). Nothing throws.
#pragma once

#include <string>

#include "tools/frame/job.h"

namespace tovu::tools {

// A folder below the temporary folder, removed with everything in it when
// the object goes. path() is empty when it could not be made.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix = "tovu-office");
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct OfficeConversion {
  std::string source;     // the file to convert
  std::string link_name;  // its plain name in the scratch folder, e.g. "input.docx"
  std::string infilter;   // import filter; empty: the suite's choice
  std::string target;     // the --convert-to argument, e.g. "pdf:draw_pdf_Export"
  std::string out_ext;    // extension of what the suite writes, e.g. "pdf"
  std::string package;    // Debian package holding the needed part of the suite
  int timeout_s = 120;
  std::string timeout_text = "转换";  // "<text>超时（N 秒），已停止"
};

struct OfficeRun {
  // Not OK when the suite is missing, could not start, was cancelled or
  // timed out; OK otherwise.
  ItemResult failure = ItemResult::Done();
  // The result inside |scratch| when the suite exited 0 and wrote a
  // non-empty file; empty when it did not (a damaged or unsupported input:
  // the caller says which).
  std::string produced;
};

OfficeRun RunOfficeConversion(const OfficeConversion& conversion, const ScratchFolder& scratch,
                              Job& job);

// The package to install when the suite is not on $PATH, else empty.
std::string MissingOfficeSuite(const std::string& package);

}  // namespace tovu::tools
