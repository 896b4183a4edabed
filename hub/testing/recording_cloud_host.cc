/*
 * Records every call from the cloud side as a text line in |lines_|, and keeps page calls whole in
 * |calls_|. Add is the one writer: it checks the calling thread, appends under |mu_|, and wakes
 * waiters on |cv_|. The readers WaitFor, Count, Exact, Lines, PageCalls and Clear take the same
 * mutex. That lets calls arrive on one thread while a test waits on another.
 */
#include "hub/testing/recording_cloud_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/text.h"
#include "taskkit/thread.h"

namespace tovu::hub::testing {

void RecordingCloudHost::CallPage(const std::string& name, const std::vector<PageArg>& args) {
  PageCall call{name, {}};
  // Only text arguments are kept; int arguments are dropped.
  for (const PageArg& a : args)
    if (const auto* text = std::get_if<std::u16string>(&a)) call.texts.push_back(*text);
  const std::string first = call.texts.empty() ? std::string() : Utf16ToUtf8(call.texts[0]);
  // The line key is the name and the first text, so CallPage("show", {5, u"a", u"b"}) records
  // "show:a" and keeps texts {a, b}; a call with no text gives "show:".
  Add(name + ":" + first, std::move(call));
}

void RecordingCloudHost::CallPageWithTexts(const std::string& name,
                                           const std::vector<std::u16string>& texts) {
  Add("texts:" + name, PageCall{name, texts});
}

void RecordingCloudHost::StartAfterInstallation(const std::vector<std::u16string>& waiting,
                                                bool ok) {
  std::string ids;
  // Ids are joined with commas: {u"7", u"9"} with ok gives "start:7,9:ok"; an empty list gives
  // "start::ok".
  for (const std::u16string& id : waiting) ids += (ids.empty() ? "" : ",") + Utf16ToUtf8(id);
  Add("start:" + ids + (ok ? ":ok" : ":fail"));
}

void RecordingCloudHost::ReportEvent(const std::u16string& id) {
  Add("event:" + Utf16ToUtf8(id));
}

void RecordingCloudHost::ChooseFiles(const FileChooserRequest&, FileChooserDone done) {
  ++dialogs;
  if (hold) {
    // A newer held callback replaces any earlier one.
    held = std::move(done);
  } else {
    // Answers synchronously on the caller's thread, before ChooseFiles returns.
    done(next);
  }
}

void RecordingCloudHost::OnSelfUpdateFinished(SelfUpdateAction action) {
  Add(action == SelfUpdateAction::kReloadPage ? "self:reload" : "self:restart");
}

bool RecordingCloudHost::WaitFor(const std::string& prefix, int count) {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate is checked under |mu_| on each wake-up; the result is false once 60 seconds pass
  // without |count| matching lines.
  return cv_.wait_for(lock, std::chrono::seconds(60),
                      [&] { return CountLocked(prefix) >= count; });
}

int RecordingCloudHost::Count(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(mu_);
  return CountLocked(prefix);
}

int RecordingCloudHost::Exact(const std::string& line) {
  std::lock_guard<std::mutex> lock(mu_);
  // A whole-line match, unlike Count, which matches prefixes.
  return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
}

std::vector<std::string> RecordingCloudHost::Lines() {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

std::string RecordingCloudHost::Dump() {
  std::string all;
  // Works on the copy from Lines, so |mu_| is not held while building the text.
  for (const std::string& line : Lines()) all += line + "\n";
  return all;
}

std::vector<RecordingCloudHost::PageCall> RecordingCloudHost::PageCalls(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<PageCall> calls;
  for (const PageCall& call : calls_)
    if (name.empty() || call.name == name) calls.push_back(call);
  return calls;
}

std::vector<std::string> RecordingCloudHost::PageCallTexts() {
  std::vector<std::string> texts;
  for (const PageCall& call : PageCalls()) {
    std::string text = call.name;
    for (const std::u16string& t : call.texts) text += " " + Utf16ToUtf8(t);
    texts.push_back(text);
  }
  return texts;
}

void RecordingCloudHost::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  // |dialogs|, |held| and the other public fields are left as they are.
  lines_.clear();
  calls_.clear();
}

void RecordingCloudHost::Add(std::string line, std::optional<PageCall> call) {
  // EXPECT_EQ records a failure but still records the line; a thread unknown to taskkit compares
  // as -1.
  if (expect_thread) EXPECT_EQ(*expect_thread, taskkit::CurrentThreadId().value_or(-1)) << line;
  std::lock_guard<std::mutex> lock(mu_);
  lines_.push_back(std::move(line));
  if (call) calls_.push_back(std::move(*call));
  // Called after both pushes, so a waiter that wakes sees the new line.
  cv_.notify_all();
}

// The caller must hold |mu_|. rfind(prefix, 0) == 0 is a starts-with test, so an empty prefix
// counts every line.
int RecordingCloudHost::CountLocked(const std::string& prefix) const {
  int n = 0;
  for (const std::string& line : lines_) n += line.rfind(prefix, 0) == 0;
  return n;
}

}  // namespace tovu::hub::testing
