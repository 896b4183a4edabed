#include "hub/core/page_bridge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "hub/core/settings_file.h"
#include "hub/core/catalogue.h"
#include "hub/testing/fake_hub_actions.h"
#include "platform/paths.h"
#include "tests/support/hermetic.h"

namespace tovu::hub {
namespace {

using Calls = std::vector<std::string>;

class RecordingCloud : public ModuleInstaller, public CloudDocument {
 public:
  Calls calls;
  std::string contact;
  void RequestInstall(int code) override { calls.push_back("install " + std::to_string(code)); }
  void CancelInstall(int code) override {}
  void RequestUpdate(int code, bool cancel) override {}
  void ForceUpdate(int code) override {}
  std::vector<PageObject> UpdateList() override {
    return {{{"moudle_id", u"pdf_tools"}, {"up_version", u"2.0.0.0"}}};
  }
  void Start() override {}
  std::string ServiceContact() override { return contact; }
  void ReloadLocalDocument() override { calls.push_back("reload"); }
  void OpenTemplate(int id) override { calls.push_back("template " + std::to_string(id)); }
  void OnPageShown() override {}
  void RetryTemplateList() override { calls.push_back("template list"); }
  void SubmitFeedback(const std::u16string& text, const std::vector<std::u16string>& images,
                      const std::u16string& contact) override {
    calls.push_back("feedback " + Utf16ToUtf8(text) + " " + std::to_string(images.size()));
  }
  void PickFeedbackImages() override { calls.push_back("pick"); }
  std::u16string FeedbackThumbnail(const std::u16string& path) override {
    calls.push_back("thumbnail " + Utf16ToUtf8(path));
    return u"data:" + path;
  }
};

class PageBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(false); }
  void Reset(bool pdf_installed) {
    folder_ = tovu::testing::MakeScratchDir("bridge");
    if (pdf_installed) {
      for (const char* program : {"Paginex.exe", "Docsmelt.exe", "Quillary.exe"}) {
        std::filesystem::create_directories(folder_ + "/pdf_tools");
        ASSERT_TRUE(tovu::testing::WriteFile(folder_ + "/pdf_tools/" + program, "x"));
      }
      ASSERT_TRUE(WriteInstallRecord(folder_, u"pdf_tools"));
    }
    state_ = BridgeState();
    actions_ = testing::FakeHubActions();
    cloud_.calls.clear();
    launcher_ = std::make_unique<ToolLauncher>(folder_, u"100", &actions_);
    bridge_ = std::make_unique<PageBridge>(folder_, &state_, &actions_, launcher_.get(), &cloud_,
                                           &cloud_);
  }
  std::string Paginex() const { return platform::JoinPath(folder_, "pdf_tools/Paginex.exe"); }

  std::string folder_;
  BridgeState state_;
  testing::FakeHubActions actions_;
  RecordingCloud cloud_;
  std::unique_ptr<ToolLauncher> launcher_;
  std::unique_ptr<PageBridge> bridge_;
};

TEST_F(PageBridgeTest, ChClickStartsOrInstallsAModule) {
  struct Case {
    const char* name;
    bool installed;
    std::u16string argument;
    PageResult result;
    Calls calls;  // "PAGINEX" stands for the program path
  } cases[] = {
      {"installed", true, u"", PageResult::String(u""),
       {"open PAGINEX [ -f=100201100]", "report 100201100", "post 0x592 101 4"}},
      {"not installed", false, u"", PageResult::Number(1), {"post 0x592 101 0"}},
      {"cancel", true, u"cancel_download", PageResult::Undefined(), {"post 0x592 101 3"}},
      {"from the recent list", true, u"recently", PageResult::String(u""),
       {"post 0x592 101 5", "open PAGINEX [ -f=100201100]", "report 100201100",
        "post 0x592 101 4"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset(c.installed);
    for (std::string& line : c.calls)
      if (auto at = line.find("PAGINEX"); at != std::string::npos) line.replace(at, 7, Paginex());
    EXPECT_EQ(bridge_->ChClick(u"pdf2word", c.argument), c.result);
    EXPECT_EQ(actions_.calls, c.calls);
  }
}

TEST_F(PageBridgeTest, ChClickWindowCommands) {
  struct Case {
    std::u16string name;
    Calls calls;
  } cases[] = {
      {u"main_close", {"post 0x591 0 0"}},     {u"main_min", {"post 0x112 61472 0"}},
      {u"main_max", {"post 0x112 61488 0"}},   {u"main_restore", {"post 0x112 61728 0"}},
      {u"main_login", {"post 0xd1e 0 0"}},     {u"main_logout", {"post 0x597 0 0"}},
      {u"favorite", {"post 0x593 0 0"}},       {u"recommend", {}},
      {u"update", {}},                         {u"fankui_submit", {}},
      {u"copy", {"copy some text"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.name));
    actions_.calls.clear();
    EXPECT_EQ(bridge_->ChClick(c.name, u"some text"), PageResult::Undefined());
    EXPECT_EQ(actions_.calls, c.calls);
  }
  EXPECT_FALSE(state_.login_finished);
  bridge_->ChClick(u"login_finished", u"");
  EXPECT_TRUE(state_.login_finished);
}

TEST_F(PageBridgeTest, ServiceContactAndLinksOpenOnlyAsWebLinks) {
  bridge_->ChClick(u"gotoqq", u"");
  EXPECT_EQ(cloud_.calls, Calls{"reload"});
  for (const char* contact : {"https://example.test/chat", "file:///etc/passwd", "calc.exe"}) {
    cloud_.contact = contact;
    bridge_->ChClick(u"gotoqq", u"");
  }
  for (const char16_t* target :
       {u"http://example.test/a", u"MAILTO:someone@example.test", u"/usr/bin/xterm",
        u"javascript:alert(1)", u"https://", u"file:///home"})
    bridge_->JsCallCpp(target);
  EXPECT_EQ(actions_.calls, (Calls{"document https://example.test/chat",
                                   "document http://example.test/a",
                                   "document MAILTO:someone@example.test"}));
}

TEST_F(PageBridgeTest, TemplatesNeedASignedInUser) {
  bridge_->ChClick(u"muban", u"42");  // no QueryIsLogin: nothing
  actions_.is_login = false;
  bridge_->ChClick(u"muban", u"42");
  actions_.is_login = true;
  bridge_->ChClick(u"muban", u"43");
  EXPECT_EQ(actions_.calls, Calls{"login template 42"});
  EXPECT_EQ(cloud_.calls, Calls{"template 43"});
  cloud_.calls.clear();
  bridge_->ChClick(u"muban_list", u"");
  EXPECT_EQ(cloud_.calls, Calls{"template list"}) << "the view asks again";
}

TEST_F(PageBridgeTest, InitShowMoudleListsCategoriesAndAnswersTheRequestOnce) {
  struct Case {
    const char* name;
    bool installed;
    StartRequest request;
    Calls first_calls;
  } cases[] = {
      {"no request", false, {u"100", 0, -1}, {"post 0x596 0 0"}},
      {"select a module's category", false, {u"100", 0, 101},
       {"post 0x596 0 0", "post 0x598 10 0"}},
      {"open a category, not installed", false, {u"101", 1, 10},
       {"post 0x596 0 0", "post 0x598 10 0", "post 0x592 101 0"}},
      {"open a module, installed", true, {u"  7", 1, 101},
       {"post 0x596 0 0", "post 0x598 10 0", "open PAGINEX [ \"-f=  7201100\"]", "report   7201100"}},
      {"a category outside the nine", false, {u"100", 1, 19}, {"post 0x596 0 0"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset(c.installed);
    launcher_ = std::make_unique<ToolLauncher>(folder_, c.request.origin_code, &actions_);
    bridge_ = std::make_unique<PageBridge>(folder_, &state_, &actions_, launcher_.get(), &cloud_,
                                           &cloud_);
    state_.request = c.request;
    for (std::string& line : c.first_calls)
      if (auto at = line.find("PAGINEX"); at != std::string::npos) line.replace(at, 7, Paginex());
    const PageResult first = bridge_->InitShowMoudle();
    ASSERT_EQ(first.kind, PageResult::Kind::kArray);
    ASSERT_EQ(first.array.size(), 9u);
    EXPECT_EQ(first.array.front(), (PageObject{{"moudle_id", u"system_tools"}}));
    EXPECT_EQ(first.array.back(), (PageObject{{"moudle_id", u"pdf_tools"}}));
    EXPECT_EQ(actions_.calls, c.first_calls);
    actions_.calls.clear();
    EXPECT_EQ(bridge_->InitShowMoudle(), first);
    EXPECT_EQ(actions_.calls, Calls{"post 0x596 0 0"}) << "the request is answered once";
  }
}

TEST_F(PageBridgeTest, ListsVersionUpdatesAndFeedback) {
  state_.favourites.Add(145);
  state_.favourites.Add(101);
  state_.recent.Record(u"pdf2word");
  state_.recent.Record(u"audio_cut");
  state_.client_version = u"1.0.0.1";
  EXPECT_EQ(bridge_->ChFavorite(0), PageResult::Array({{{"moudle_id", u"pdf2word"}},
                                                       {{"moudle_id", u"audio_convert"}}}));
  EXPECT_TRUE(actions_.calls.empty()) << "0 reports nothing";
  bridge_->ChFavorite(1);
  bridge_->ChUpdate(0);
  EXPECT_EQ(bridge_->ChUpdate(1).array.size(), 1u);
  EXPECT_EQ(actions_.calls, (Calls{"report 100200502", "report 100200501"}));
  EXPECT_EQ(bridge_->ChRecently(), PageResult::Array({{{"moudle_id", u"audio_cut"}},
                                                      {{"moudle_id", u"pdf2word"}}}));
  EXPECT_EQ(bridge_->ClientVersion(), PageResult::Object({{"version", u"1.0.0.1"}}));

  actions_.calls.clear();
  EXPECT_EQ(bridge_->ChUpclick(u"tovu", u""), PageResult::Number(1));
  EXPECT_EQ(bridge_->ChUpclick(u"pdf_tools", u"cancel_download"), PageResult::Undefined());
  bridge_->ChFavClick(u"pdf2word");
  bridge_->ChUnfavClick(u"no_such_module");
  bridge_->OnMouseDrag();
  EXPECT_EQ(actions_.calls, (Calls{"post 0x599 100 0", "post 0x599 10 3", "post 0x590 101 1",
                                   "post 0x590 -1 0", "post 0x112 61458 0"}));

  state_.feedback_images = {u"/a.png", u"/b.png", u"/a.png"};
  bridge_->ChUploadDel(u"/a.png");
  EXPECT_EQ(state_.feedback_images, std::vector<std::u16string>{u"/b.png"});
  bridge_->ChFankuiSubmit(u"text", {u"/b.png"}, u"me");
  bridge_->ChUploadWidget();
  EXPECT_EQ(bridge_->ChUploadThumb(u"/b.png"), PageResult::String(u"data:/b.png"));
  EXPECT_EQ(cloud_.calls, (Calls{"feedback text 1", "pick", "thumbnail /b.png"}));
}

// The page is ours: it must know every module of the catalogue and define
// every page function the hub calls.
TEST(WebfrontTest, PageKnowsTheCatalogueAndDefinesThePageFunctions) {
  auto slurp = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  };
  const std::string catalogue = slurp(std::string(TOVU_WEBFRONT_DIR) + "/js/catalogue.js");
  ASSERT_FALSE(catalogue.empty());
  for (const ModuleRow& row : ModuleTable()) {
    // The tools show the page's names for their modules.
    const std::string entry = "['" + Utf16ToUtf8(row.id) + "', '" + Utf16ToUtf8(row.label) + "'";
    EXPECT_NE(catalogue.find(entry), std::string::npos) << entry;
  }
  for (std::u16string_view key : ToolCategories())
    EXPECT_NE(catalogue.find("'" + Utf16ToUtf8(key) + "'"), std::string::npos) << Utf16ToUtf8(key);
  const std::string page = slurp(std::string(TOVU_WEBFRONT_DIR) + "/js/home.js");
  for (const char* name : {"navlistchose", "showfankui", "winmax", "winunmax", "winwh",
                           "inituserinfolay", "chfavorite", "chrecently", "chmdprogess",
                           "updateclick", "setupnum", "pptmodulelist", "pptmoduleinfo",
                           "getuploadimgs"})
    EXPECT_TRUE(std::regex_search(page, std::regex(std::string("window\\.") + name + " = ")))
        << name;
}

}  // namespace
}  // namespace tovu::hub
