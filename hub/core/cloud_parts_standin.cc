// Stand-in for the cloud side until it is linked: nothing is downloaded,
// installed or updated. Every request is logged, so a user's click on a
// tool that is not installed leaves a trace.
#include "hub/core/catalogue.h"
#include "hub/core/cloud_parts.h"
#include "hub/core/hub_log.h"
#include "common/text.h"

namespace tovu::hub {
namespace {

constexpr char kTag[] = "MainWnd";

class StandInInstaller : public ModuleInstaller {
 public:
  void RequestInstall(int code) override {
    HUB_LOG(kTag) << "module installation not available: " << Utf16ToUtf8(KeyOfCode(code));
  }
  void CancelInstall(int code) override {}
  void RequestUpdate(int code, bool cancel) override {
    HUB_LOG(kTag) << "update not available: " << Utf16ToUtf8(KeyOfCode(code));
  }
  void ForceUpdate(int code) override {}
  std::vector<PageObject> UpdateList() override { return {}; }
};

class StandInDocument : public CloudDocument {
 public:
  void Start() override {}
  std::string ServiceContact() override { return {}; }
  void ReloadLocalDocument() override {}
  void OpenTemplate(int template_id) override {}
  void OnPageShown() override {}
  void SubmitFeedback(const std::u16string&, const std::vector<std::u16string>&,
                      const std::u16string&) override {
    HUB_LOG(kTag) << "feedback not available";
  }
  void PickFeedbackImages() override {}
};

}  // namespace

CloudParts MakeCloudParts(CloudHost*) {
  return {std::make_unique<StandInInstaller>(), std::make_unique<StandInDocument>()};
}

}  // namespace tovu::hub
