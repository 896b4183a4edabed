// The system tool's window under Xvfb: the cleaning page starts with the
// home folder listed and its run lists what it would clean.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/text.h"
#include "hub/core/catalogue.h"
#include "platform/paths.h"
#include "taskkit/thread.h"
#include "tests/support/hermetic.h"
#include "tools/frame/tool_window.h"
#include "tools/system/system_modules.h"

namespace tovu::tools::system {
namespace {

namespace fs = std::filesystem;

bool Pump(const std::function<bool()>& done) {
  return tovu::testing::WaitFor([&] {
    while (gtk_events_pending()) gtk_main_iteration();
    return done();
  });
}

TEST(KeelworkWindowTest, CleaningPageListsTheHomeAndRunsWithoutChoosingFiles) {
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (xvfb-run)";
  taskkit::RegisterCurrentThread(kToolUiThread, "tool-ui");
  const std::string cache = platform::UserCacheFolder() + "/viewer";
  fs::create_directories(cache);
  ASSERT_TRUE(tovu::testing::WriteFile(cache + "/thumbs.db", std::string(2048, 'x')));

  const ToolProgram program = KeelworkProgramFor("");  // the window keeps a reference
  ToolWindow window(program, nullptr);
  gtk_widget_show(window.window());
  window.HandleStartArguments({"-f=" + Utf16ToUtf8(hub::EventId({1, 214, 155}))});
  ModulePage& page = window.page(window.selected());
  ASSERT_EQ(page.entry().spec->id, "c_clearup");
  EXPECT_EQ(page.files(), (std::vector<std::string>{platform::HomeFolder()}));

  ASSERT_TRUE(page.Start());
  ASSERT_TRUE(Pump([&] { return !page.running(); }));
  ASSERT_EQ(page.state(0), RowState::kDone) << page.message(0);
  EXPECT_NE(page.message(0).find("缓存:viewer 2.0 KB"), std::string::npos) << page.message(0);
  EXPECT_TRUE(fs::exists(cache + "/thumbs.db"));  // listed, not cleaned
}

}  // namespace
}  // namespace tovu::tools::system
