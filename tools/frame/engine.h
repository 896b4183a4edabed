// The job engine: a module run over a list of files, item by item, on the
// tool's worker pool.
//
// Each file is one item, except for modules that join files (merge), where
// the whole list is one item. An item's inputs are checked first (readable,
// of a kind the module takes, by content), then the module runs, then its
// outputs are put in place. A failed item never stops the others.
//
// Thread: RunItem runs on the calling thread; RunBatch blocks its caller
// while the items run on the pool. Callbacks come on worker threads.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "common/worker_pool.h"
#include "tools/frame/job.h"
#include "tools/frame/module.h"

namespace tovu::tools {

// The process's pool, as many workers as cores, made on first use.
WorkerPool& ToolWorkers();

// The items of |files| for |module|.
std::vector<std::vector<std::string>> MakeItems(const ModuleSpec& module,
                                                const std::vector<std::string>& files);

// Runs one item. |options| are validated ones; an empty |out_folder| means
// beside the first input. |cancel| and |recorder| (a recorder's controls,
// kept alive by the caller until this returns) may be null.
ItemResult RunItem(const ModuleSpec& module, const std::vector<std::string>& inputs,
                   const Options& options, const std::string& out_folder,
                   const std::atomic<bool>* cancel, ProgressCallback progress,
                   const std::string& password = std::string(), RecorderLink* recorder = nullptr);

// Runs every item on ToolWorkers() and returns the results in item order;
// |password| opens locked inputs.
// |on_done| (may be empty) gets each item's index and result as it ends;
// calls are serialised.
std::vector<ItemResult> RunBatch(const ModuleSpec& module,
                                 const std::vector<std::vector<std::string>>& items,
                                 const Options& options, const std::string& out_folder,
                                 const std::string& password, const std::atomic<bool>* cancel,
                                 const std::function<void(size_t, const ItemResult&)>& on_done);

}  // namespace tovu::tools
