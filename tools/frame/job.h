// One item of work as a module sees it, and its result.
//
// The engine makes a Job per item, hands it to the module's Run on a worker
// thread, and afterwards commits the outputs the module asked for (when the
// item succeeded and was not cancelled) or deletes them.
//
// Thread: a Job is used by the one thread that runs its item; the cancel
// flag may be set from any thread; the progress callback is called on the
// item's thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/frame/module.h"
#include "tools/frame/recorder_link.h"

namespace tovu::tools {

class PendingOutput;

enum class ErrorKind {
  kNone,
  kUnreadable,      // cannot open or read an input
  kWrongType,       // content is not what the module takes
  kDamaged,         // the file is broken
  kLocked,          // needs an open password that was not given
  kWrongPassword,   // the given password does not open it
  kBadInput,        // readable, but the request does not fit it (pages past the end)
  kOutputFolder,    // cannot write in the output folder
  kDiskFull,
  kCancelled,
  kMissingRuntime,  // a library or helper program is not installed
  kFailed,          // anything else
};

struct ItemResult {
  ErrorKind error = ErrorKind::kNone;
  std::string message;               // the error in plain words, or a note on success
  std::vector<std::string> outputs;  // final paths, in creation order
  bool ok() const { return error == ErrorKind::kNone; }
  static ItemResult Fail(ErrorKind kind, std::string message);
  static ItemResult Done(std::string note = std::string());
};

using ProgressCallback = std::function<void(double fraction)>;

class Job {
 public:
  Job(Options options, std::string out_folder, const std::atomic<bool>* cancel,
      ProgressCallback progress, std::string password);
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  const std::string& option(const std::string& name) const;
  int int_option(const std::string& name) const;
  bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }
  // For waits that watch the flag themselves (a helper program's run).
  const std::atomic<bool>* cancel_flag() const { return cancel_; }
  void Progress(double fraction) const;
  // Open password the user gave for locked inputs (empty: none).
  const std::string& password() const { return password_; }
  const std::string& out_folder() const { return out_folder_; }
  // A recorder's controls (pause, level, time); null when nobody watches.
  RecorderLink* recorder() const { return recorder_; }
  void set_recorder(RecorderLink* link) { recorder_ = link; }

  // A temporary file for an output named "<stem><ext>" (see safe_output.h);
  // its path to write, or empty with |failure| filled (output folder or
  // disk errors).
  std::string NewOutput(const std::string& stem, const std::string& ext, ItemResult* failure);
  // Forget every output asked for so far (they are deleted).
  void DropOutputs();
  // An output the module put in place itself (a folder, or a file it had to
  // check after placing); listed after the committed ones.
  void AddPlacedOutput(std::string path) { placed_.push_back(std::move(path)); }

  // Engine side: commits every output in order; false with |failure|
  // filled when one cannot be placed (the ones placed before are removed).
  bool CommitOutputs(std::vector<std::string>* finals, ItemResult* failure);

 private:
  const Options options_;
  const std::string out_folder_;
  const std::atomic<bool>* const cancel_;
  const ProgressCallback progress_;
  const std::string password_;
  std::vector<std::unique_ptr<PendingOutput>> outputs_;
  std::vector<std::string> placed_;
  RecorderLink* recorder_ = nullptr;
};

// Maps a write error (errno) to a result: full disk, or output folder.
ItemResult WriteFailure(int error, const std::string& where);

}  // namespace tovu::tools
