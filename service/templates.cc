#include "service/templates.h"

#include <cstdio>

namespace tovu::service {

const std::vector<DemoTemplate>& DemoTemplates() {
  static const std::vector<DemoTemplate> list = {
      {3, "年度工作总结", "12", "PPT-3", 3, 0x2f6fde},
      {7, "商务项目汇报", "20", "PPT-7", 2, 0xd9553b},
      {12, "毕业答辩模板", "16", "PPT-12", 4, 0x1e9e6a},
      {15, "产品发布会", "24", "PPT-15", 2, 0x8a44c8},
  };
  return list;
}

const DemoTemplate* FindTemplate(int id) {
  for (const DemoTemplate& t : DemoTemplates())
    if (t.id == id) return &t;
  return nullptr;
}

std::string TemplatePicture(int id, const std::string& picture) {
  const DemoTemplate* t = FindTemplate(id);
  if (!t) return {};
  std::string caption;
  if (picture == "cover") {
    caption = "";
  } else if (picture.rfind("detail", 0) == 0) {
    int n = std::atoi(picture.c_str() + 6);
    if (n < 1 || n > t->images) return {};
    caption = " · " + std::to_string(n);
  } else {
    return {};
  }
  char color[8];
  std::snprintf(color, sizeof color, "#%06x", t->color & 0xffffff);
  return std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"320\" height=\"180\" "
                     "viewBox=\"0 0 320 180\"><defs><linearGradient id=\"g\" x1=\"0\" y1=\"0\" "
                     "x2=\"1\" y2=\"1\"><stop offset=\"0\" stop-color=\"") +
         color +
         "\"/><stop offset=\"1\" stop-color=\"#ffffff\"/></linearGradient></defs>"
         "<rect width=\"320\" height=\"180\" rx=\"8\" fill=\"url(#g)\"/>"
         "<rect x=\"24\" y=\"120\" width=\"180\" height=\"10\" rx=\"5\" fill=\"#ffffff\" "
         "opacity=\"0.7\"/><text x=\"24\" y=\"90\" font-size=\"26\" fill=\"#ffffff\" "
         "font-family=\"sans-serif\">" +
         t->name + caption + "</text></svg>";
}

}  // namespace tovu::service
