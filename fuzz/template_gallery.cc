// The template list and detail answers of the web service, the JSON the
// page receives from them, and the file names their picture URLs are stored
// under.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "hub/cloud/template_gallery.h"

using namespace tovu::hub;

namespace {

// What reaches the page must stay JSON, whatever the service sent.
void CheckPageJson(const std::string& text) {
  Json::Value v;
  if (!tovu::ParseJsonText(text, &v)) std::abort();
}

// A stored picture's name never leaves its template folder.
void CheckPictureName(const std::string& url) {
  const std::string name = PictureFileName(url, 1);
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\:") != std::string::npos) {
    std::abort();
  }
  EncodePictureUrl(url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto list = ParseTemplateList(text)) {
    CheckPageJson(TemplateListJson(*list));
    for (const auto& [id, t] : *list) CheckPictureName(t.cover);
  }
  if (auto detail = ParseTemplateDetail(text)) {
    CheckPageJson(TemplateDetailJson(*detail));
    CheckPictureName(detail->cover);
    for (const std::string& image : detail->images) CheckPictureName(image);
    for (const auto& [id, t] : detail->recommends) CheckPictureName(t.cover);
  }
  TemplateDetailBody(1, text);
  return 0;
}
