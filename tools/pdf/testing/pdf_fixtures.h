// Test PDFs made at test time (Cairo, qpdf) and what poppler reads from
// results. For the PDF programs' tests only.
#pragma once

#include <string>

namespace tovu::tools::pdf::testing {

// |pages| A4 portrait pages; page n shows "<prefix><n>".
void MakeTextPdf(const std::string& path, int pages, const std::string& prefix = "Page");
// One page filled by a large photo-like picture (stored losslessly).
void MakePicturePdf(const std::string& path);
// |in| written to |out| with an open password (and owner password).
void EncryptPdf(const std::string& in, const std::string& out, const std::string& user,
                const std::string& owner);

// Poppler's view of a result; -1 pages when it does not open with |password|.
int PopplerPages(const std::string& path, const std::string& password = std::string());
// Whether poppler refuses it without a password.
bool PopplerNeedsPassword(const std::string& path);
// Text of page |index| (0-based), trimmed.
std::string PopplerText(const std::string& path, int index,
                        const std::string& password = std::string());
// Whether page |index| shows wider than tall (a portrait page turned 90°).
bool PopplerLandscape(const std::string& path, int index);

}  // namespace tovu::tools::pdf::testing
