// A module library for the loader's test: one module that needs the
// "gone" library.
#include "tools/frame/job.h"
#include "tools/frame/module_library.h"

extern "C" int tovu_gone_value();

namespace {

tovu::tools::ToolProgram TestProgram() {
  tovu::tools::ModuleSpec m;
  m.id = "pdfmerge";
  m.action = "test";
  m.inputs = {tovu::tools::InputKind::kPdf};
  m.run = [](const std::vector<std::string>&, tovu::tools::Job&) {
    return tovu::tools::ItemResult::Done(std::to_string(tovu_gone_value()));
  };
  return {"Test.exe", "pdfedit", "Loaded modules", {m}};
}

}  // namespace

TOVU_TOOL_MODULES(TestProgram)
