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

}  // namespace tovu::service
