/*
 * Turns a file list into items and runs each item through fixed steps: runtime check, empty-input
 * and cancel checks, content sniffing of every input, the module's run with a Job, then committing
 * the outputs. RunBatch posts one task per item to the shared pool. It stores each result at its
 * item's index and waits on a condition variable until the count of unfinished items reaches zero.
 */
#include "tools/frame/engine.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "tools/frame/content_type.h"
#include "tools/frame/safe_output.h"

namespace tovu::tools {

WorkerPool& ToolWorkers() {
  // The pool is heap-allocated and never deleted, so it is not torn down at exit while tasks may
  // still run; hardware_concurrency may report 0, hence the floor of 1.
  static WorkerPool* pool =
      new WorkerPool(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  return *pool;
}

std::vector<std::vector<std::string>> MakeItems(const ModuleSpec& module,
                                                const std::vector<std::string>& files) {
  std::vector<std::vector<std::string>> items;
  // A recorder gets exactly one empty item, whatever files were given. A joining module gets one
  // item holding all files in the given order, or no item when there are no files. Other modules
  // get one item per file.
  if (module.records) {
    items.push_back({});
  } else if (module.joins_files) {
    if (!files.empty()) items.push_back(files);
  } else {
    for (const std::string& f : files) items.push_back({f});
  }
  return items;
}

namespace {

std::string KindsText(const std::vector<InputKind>& kinds) {
  std::string text;
  // Example: {kPdf, kImage} gives "PDF文件或图片".
  for (InputKind k : kinds) text += (text.empty() ? "" : "或") + KindName(k);
  return text;
}

ItemResult CheckInputs(const ModuleSpec& module, const std::vector<std::string>& inputs) {
  // Stops at the first input that is unreadable or of the wrong kind, so later inputs are not
  // sniffed.
  for (const std::string& path : inputs) {
    int error = 0;
    switch (SniffInput(path, module.inputs, &error)) {
      case SniffResult::kAccepted:
        break;
      case SniffResult::kUnreadable:
        return ItemResult::Fail(ErrorKind::kUnreadable,
                                "无法读取 " + path + "：" + std::strerror(error));
      case SniffResult::kWrongType:
        return ItemResult::Fail(ErrorKind::kWrongType,
                                path + " 不是" + KindsText(module.inputs));
    }
  }
  return ItemResult::Done();
}

}  // namespace

ItemResult RunItem(const ModuleSpec& module, const std::vector<std::string>& inputs,
                   const Options& options, const std::string& out_folder,
                   const std::atomic<bool>* cancel, ProgressCallback progress,
                   const std::string& password, RecorderLink* recorder) {
  if (module.missing_runtime) {
    std::string package = module.missing_runtime();
    // An empty package name means the runtime is present.
    if (!package.empty())
      return ItemResult::Fail(ErrorKind::kMissingRuntime, "缺少运行组件，请安装软件包 " + package);
  }
  // Only recorders may run with no inputs.
  if (inputs.empty() && !module.records) return ItemResult::Fail(ErrorKind::kBadInput, "没有文件");
  if (cancel && cancel->load()) return ItemResult::Fail(ErrorKind::kCancelled, "已取消");
  ItemResult check = CheckInputs(module, inputs);
  if (!check.ok()) return check;

  std::string folder = out_folder;
  // A recorder with no inputs writes to the current folder.
  if (folder.empty()) folder = inputs.empty() ? "." : FolderOf(inputs.front());
  Job job(options, folder, cancel, std::move(progress), password);
  job.set_recorder(recorder);
  ItemResult result = module.run(inputs, job);
  // For a recorder, the cancel flag is its stop, so what it made is still committed. Other modules
  // return kCancelled here without committing their outputs.
  if (job.cancelled() && !module.records) return ItemResult::Fail(ErrorKind::kCancelled, "已取消");
  if (!result.ok()) return result;
  ItemResult failure;
  if (!job.CommitOutputs(&result.outputs, &failure)) return failure;
  // Full progress is reported only after the outputs are in place.
  job.Progress(1.0);
  return result;
}

std::vector<ItemResult> RunBatch(const ModuleSpec& module,
                                 const std::vector<std::vector<std::string>>& items,
                                 const Options& options, const std::string& out_folder,
                                 const std::string& password, const std::atomic<bool>* cancel,
                                 const std::function<void(size_t, const ItemResult&)>& on_done) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<ItemResult> results;
    size_t left = 0;
  };
  // The shared state lives in a shared_ptr copied into each task. The by-reference captures stay
  // valid because this function waits for every task before it returns.
  auto shared = std::make_shared<Shared>();
  shared->results.resize(items.size());
  shared->left = items.size();
  for (size_t i = 0; i < items.size(); ++i) {
    ToolWorkers().Post([=, &module, &items, &options, &out_folder, &password, &on_done] {
      ItemResult r = RunItem(module, items[i], options, out_folder, cancel, nullptr, password);
      std::lock_guard<std::mutex> lock(shared->mu);
      // Called under the mutex, which serialises on_done calls and orders each one before its
      // count update.
      if (on_done) on_done(i, r);
      shared->results[i] = std::move(r);
      if (--shared->left == 0) shared->cv.notify_all();
    });
  }
  std::unique_lock<std::mutex> lock(shared->mu);
  // With no items, |left| starts at 0 and the wait returns at once.
  shared->cv.wait(lock, [&] { return shared->left == 0; });
  return std::move(shared->results);
}

}  // namespace tovu::tools
