// The PDF programs' common steps on qpdf: opening an input, writing an
// output through the job, and turning qpdf's exceptions into results.
//
// Thread: any worker thread; a QPDF object stays on the thread that made it.
// Nothing throws out of Guard; the other functions throw and are called
// inside it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "tools/frame/job.h"

namespace tovu::tools::pdf {

// Runs |body|; qpdf's and the system's exceptions become a failed result
// for |path| (damaged, locked, wrong password, full disk, cancelled ...).
// |password_given| tells a wrong password from a missing one; by default,
// whether the job has an open password.
ItemResult Guard(const std::string& path, const Job& job, const std::function<ItemResult()>& body);
ItemResult Guard(const std::string& path, const Job& job, bool password_given,
                 const std::function<ItemResult()>& body);

// |path| opened with |password| (the job's, unless given); throws on
// failure (see Guard).
std::unique_ptr<QPDF> OpenPdf(const std::string& path, const std::string& password);

// Writes |pdf| to a new output "<stem>.pdf"; |configure| sets the writer's
// options before writing. Reports progress between |from| and |to| and
// stops (throws) when the job is cancelled. The temporary path written, or
// empty with |failure| set when no output could be made.
std::string WritePdf(QPDF& pdf, Job& job, const std::string& stem, ItemResult* failure,
                     const std::function<void(QPDFWriter&)>& configure = nullptr,
                     double from = 0.0, double to = 1.0);

// Throws the frame's cancel exception when the job was cancelled; call
// between pages.
void CheckCancel(const Job& job);

// Page count of an open document.
int PageCount(QPDF& pdf);

}  // namespace tovu::tools::pdf
