#include "platform/paths.h"
#include "tools/frame/job.h"
#include "tools/wx/wx_modules.h"

namespace tovu::tools::wx {

namespace {

constexpr char kNotHere[] =
    "这个功能用于同时登录多个聊天账号，但它所服务的聊天程序不能在这个桌面上运行，所以这里无法使用。"
    "可以在浏览器中使用聊天程序的网页版。";

}  // namespace

ModuleSpec MultipleModule() {
  ModuleSpec m;
  m.id = "wx_multiple";
  m.action = "多开";
  m.inputs = {InputKind::kFolder};
  m.notice = kNotHere;
  m.run = [](const std::vector<std::string>&, Job&) { return ItemResult::Fail(ErrorKind::kFailed, kNotHere); };
  // Nothing to choose: the page starts with the user's home folder listed.
  m.default_inputs = [] { return std::vector<std::string>{platform::HomeFolder()}; };
  return m;
}

ToolProgram DuplexaProgram() { return {"Duplexa.exe", "wxtool", "多开工具", {MultipleModule()}}; }

}  // namespace tovu::tools::wx
