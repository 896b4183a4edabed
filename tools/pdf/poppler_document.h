// PDFs opened by poppler for drawing and reading text, with the frame's
// plain-words errors for damaged and locked files.
//
// Thread: any; a document is used by one thread at a time.
#pragma once

#include <poppler.h>

#include <memory>
#include <string>

#include "tools/frame/job.h"

namespace tovu::tools::pdf {

struct DocumentDeleter {
  void operator()(PopplerDocument* d) const { g_object_unref(d); }
};
using Document = std::unique_ptr<PopplerDocument, DocumentDeleter>;

// |path| opened with |password| (empty: none); null with |result| telling
// why (damaged, locked, or - with |password_given| - a wrong password).
Document Open(const std::string& path, const std::string& password, bool password_given,
              ItemResult* result);

}  // namespace tovu::tools::pdf
