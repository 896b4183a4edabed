// The main window as the cloud side sees it, for tests: every call is
// recorded, the open-file dialog answers what the test set.
//
// Lines: "<page function>:<first text argument>" (CallPage),
// "texts:<page function>" (CallPageWithTexts), "start:<ids>:ok|fail",
// "event:<id>", "self:reload|restart". Page calls are also kept whole.
//
// Threads: calls may come from any thread; with |expect_thread| set, each
// must come from that framework thread (a failed expectation otherwise).
// The public fields are set before the code under test runs, except
// |shown|, which may change at any time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hub/core/cloud_seam.h"

namespace tovu::hub::testing {

class RecordingCloudHost : public CloudHost, public SelfUpdateHost {
 public:
  struct PageCall {
    std::string name;
    std::vector<std::u16string> texts;  // the text arguments, or the array
  };

  RecordingCloudHost() = default;
  explicit RecordingCloudHost(std::string install_folder) : folder(std::move(install_folder)) {}

  std::string folder = "/nonexistent";
  std::u16string origin = u"100";
  std::atomic<bool> shown{true};
  std::optional<int> expect_thread;
  // The dialog: answers |next| at once, or keeps the answer for the test
  // (|held|) while |hold| is set.
  std::optional<std::vector<std::string>> next;
  bool hold = false;
  FileChooserDone held;
  int dialogs = 0;
  std::vector<std::u16string> images;

  // CloudHost and SelfUpdateHost.
  const std::string& InstallFolder() const override { return folder; }
  const std::u16string& OriginCode() const override { return origin; }
  bool TestChannel() const override { return false; }
  void CallPage(const std::string& name, const std::vector<PageArg>& args) override;
  void CallPageWithTexts(const std::string& name,
                         const std::vector<std::u16string>& texts) override;
  void StartAfterInstallation(const std::vector<std::u16string>& waiting, bool ok) override;
  void ReportEvent(const std::u16string& id) override;
  bool PageShown() const override { return shown; }
  std::vector<std::u16string>& FeedbackImages() override { return images; }
  void ChooseFiles(const FileChooserRequest& request, FileChooserDone done) override;
  void OnSelfUpdateFinished(SelfUpdateAction action) override;

  // Waits (at most 60 s) until |count| lines start with |prefix|.
  bool WaitFor(const std::string& prefix, int count = 1);
  int Count(const std::string& prefix);
  int Exact(const std::string& line);
  std::vector<std::string> Lines();
  std::string Dump();
  // The calls of page function |name| (every page call when empty).
  std::vector<PageCall> PageCalls(const std::string& name = {});
  // Every page call as "<name>" and its texts, separated by spaces.
  std::vector<std::string> PageCallTexts();
  // Forgets every line and page call.
  void Clear();

 private:
  void Add(std::string line, std::optional<PageCall> call = std::nullopt);
  int CountLocked(const std::string& prefix) const;

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::vector<PageCall> calls_;
};

}  // namespace tovu::hub::testing
