// Demo document templates with generated pictures (SVG).
//
// Thread: read-only data and pure functions, for any request thread.
#pragma once

#include <string>
#include <vector>

namespace tovu::service {

struct DemoTemplate {
  int id;
  const char* name;
  const char* num;
  const char* code;
  int images;  // detail pictures detail1.svg .. detailN.svg
  unsigned color;
};

const std::vector<DemoTemplate>& DemoTemplates();
const DemoTemplate* FindTemplate(int id);

// Picture "cover" or "detail<N>" of a template, as SVG text; empty when the
// template or picture does not exist.
std::string TemplatePicture(int id, const std::string& picture);
// The same picture as PNG (a colour fade and a bar, no text): what the
// template list and detail point at, the kind of file the hub stores.
std::string TemplatePicturePng(int id, const std::string& picture);

}  // namespace tovu::service
