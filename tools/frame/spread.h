// One item's work spread over the tool's workers: |count| independent
// steps (pages to draw, say) taken in turn by the calling thread and by
// helpers posted to ToolWorkers(). The calling thread always takes part,
// so the work ends even when every worker is busy with other items.
//
// Each taking thread first calls |make_step| once on itself to get its own
// step function (with its own copy of a document that is not thread-safe),
// then runs steps until none is left. A step returns false with |error|
// set to stop the rest. Spread returns when no helper runs any more; a
// helper that starts later does nothing.
//
// Thread: blocks the calling worker; |progress| is called on it with the
// number of finished steps.
#pragma once

#include <functional>
#include <string>

#include "tools/frame/job.h"

namespace tovu::tools {

using SpreadStep = std::function<bool(size_t index, std::string* error)>;

// True when every step ran and succeeded (and the job was not cancelled);
// else false with the first step's |error| (empty when cancelled).
bool Spread(size_t count, const Job& job, const std::function<SpreadStep()>& make_step,
            const std::function<void(size_t finished)>& progress, std::string* error);

}  // namespace tovu::tools
