// Output files that never replace anything.
//
// A PendingOutput is a temporary file ("<folder>/.<stem>.XXXXXX.part")
// created in the output folder itself, so putting it in place is a rename
// on one file system. Commit() gives it the first free name of
// "<stem><ext>", "<stem>(1)<ext>", "<stem>(2)<ext>", ... with an atomic
// no-replace rename (or a hard link where the file system has no such
// rename), so an input or an existing file is never written over and a
// crash or a full disk leaves no half file under a final name. A pending
// output that is never committed is deleted with its object.
//
// Thread: one object per thread at a time; different objects may be used
// on different threads. Errors are errno values.
#pragma once

#include <memory>
#include <string>

namespace tovu::tools {

class PendingOutput {
 public:
  // Null with |error| set when the temporary file cannot be created (a
  // folder that does not exist, is not a folder or is not writable).
  static std::unique_ptr<PendingOutput> Create(const std::string& folder, const std::string& stem,
                                               const std::string& ext, int* error);
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Where to write the content (the file exists, empty).
  const std::string& temp_path() const { return temp_path_; }

  // Flushes the file to disk and gives it its final name; that path, or
  // empty with |error| set (the temporary file is then removed).
  std::string Commit(int* error);

 private:
  PendingOutput(std::string folder, std::string stem, std::string ext, std::string temp_path);

  const std::string folder_;
  const std::string stem_;
  const std::string ext_;
  const std::string temp_path_;
  bool committed_ = false;
};

// "<base name of input without extension>_<action><suffix>", e.g.
// OutputStem("/a/report.pdf", "压缩", "") == "report_压缩".
std::string OutputStem(const std::string& input, const std::string& action,
                       const std::string& suffix = std::string());

// The folder part of |path| ("." when it has none).
std::string FolderOf(const std::string& path);

}  // namespace tovu::tools
