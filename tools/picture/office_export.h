// Text saved as a Word document: a flat OpenDocument text written here,
// turned into DOCX by the office suite in headless mode (in a process group
// of its own, with a time-out and the job's cancel).
//
// Thread: any worker thread; blocks while the suite runs. Nothing throws.
#pragma once

#include <string>

#include "tools/frame/job.h"

namespace tovu::tools::picture {

// The Debian package whose suite writes DOCX.
extern const char kWriterPackage[];

// Writes |text| (UTF-8; one paragraph per line, a form feed starts a new
// page) as the job's new output "<stem>.docx"; a failed result when the
// suite is missing (naming kWriterPackage), times out, is cancelled or
// writes nothing.
ItemResult WriteDocx(const std::string& text, Job& job, const std::string& stem, int timeout_s = 120);

// |text| as a flat OpenDocument text (the XML the suite reads).
std::string FlatOdt(const std::string& text);

}  // namespace tovu::tools::picture
