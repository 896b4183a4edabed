// The cutting tool's window under Xvfb: the preview follows the slider and
// hands its time to the module's options.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "taskkit/thread.h"
#include "tests/support/hermetic.h"
#include "tools/frame/module_page.h"
#include "tools/frame/program_modules.h"
#include "tools/media/media_modules.h"
#include "tools/media/testing/media_fixtures.h"

namespace tovu::tools::media {
namespace {

// Empties GTK's event queue on each poll so queued preview updates reach the panel, until |done|
// holds; the result is whatever WaitFor reports.
bool Pump(const std::function<bool()>& done) {
  return tovu::testing::WaitFor([&] {
    while (gtk_events_pending()) gtk_main_iteration();
    // Checked only after the queue is empty, so a state set by an event just handled is seen in
    // the same poll.
    return done();
  });
}

class MediaWindowTest : public ::testing::Test {
 protected:
  // Runs once for the suite: GTK must be initialised before any widget is built, and this thread
  // is registered as kToolUiThread with taskkit.
  static void SetUpTestSuite() {
    // Set before GTK starts so it does not try to reach the accessibility bus, which a bare Xvfb
    // session lacks.
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    // gtk_init_check returns false instead of aborting when no display opens, so the suite fails
    // with this hint.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (xvfb-run)";
    taskkit::RegisterCurrentThread(kToolUiThread, "tool-ui");
  }
};

TEST_F(MediaWindowTest, PreviewFollowsTheSliderAndFillsStartAndEnd) {
  const std::string dir = tovu::testing::MakeScratchDir("media_window");
  const std::string video = dir + "/clip one.mp4";
  // A 3-second clip whose name holds a space; the check below expects the preview to get this
  // exact path.
  ASSERT_TRUE(testing::MakeVideo(video, 3));
  const ToolProgram program = ClipwrightProgram();
  const std::vector<ModuleEntry> entries = OrderedModules(program);
  const ModuleEntry* cut = nullptr;
  // |cut| points into |entries|, which must outlive |page|.
  for (const ModuleEntry& e : entries)
    if (e.spec->id == "video_cut") cut = &e;
  ASSERT_NE(cut, nullptr);

  ModulePage page(program, *cut);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), page.widget());
  gtk_widget_show_all(window);
  ASSERT_NE(page.preview(), nullptr);
  page.AddFiles({video});
  PreviewPanel& preview = *page.preview();
  EXPECT_EQ(preview.input(), video);
  // Waits for a first picture and a known duration; on failure prints the preview's error text.
  ASSERT_TRUE(Pump([&] { return preview.shown() >= 1 && preview.duration() > 0; })) << preview.error();
  EXPECT_NEAR(preview.duration(), 3.0, 0.2);

  // Seek is asynchronous: shown() counts pictures delivered, so waiting for it to pass |before|
  // confirms the 1.5 s frame arrived.
  preview.Seek(1.5);
  const int before = preview.shown();
  ASSERT_TRUE(Pump([&] { return preview.shown() > before; }));
  preview.Pick("start");
  // No wait follows this seek: Pick("end") is expected to take 2.5 even before that frame is
  // shown.
  preview.Seek(2.5);
  preview.Pick("end");
  EXPECT_EQ(page.option_text("start"), "1.5");
  EXPECT_EQ(page.option_text("end"), "2.5");

  // Only when TOVU_TOOL_SCREENSHOT names a file: waits for one more picture, ignoring the wait's
  // result, then saves the whole window there as PNG.
  if (const char* shot = std::getenv("TOVU_TOOL_SCREENSHOT")) {
    Pump([&] { return preview.shown() > before + 1; });
    GdkWindow* w = gtk_widget_get_window(window);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
    ASSERT_TRUE(pixbuf);
    gdk_pixbuf_save(pixbuf, shot, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
  }
  gtk_widget_destroy(window);
}

// The preview shows a file of the list: a cleared list empties it, and the
// next file added shows at once (it stayed on the removed one before).
TEST_F(MediaWindowTest, PreviewFollowsTheListWhenFilesGo) {
  const std::string dir = tovu::testing::MakeScratchDir("media_window_list");
  const std::string first = dir + "/first.mp4", second = dir + "/second.mp4";
  ASSERT_TRUE(testing::MakeVideo(first, 2));
  ASSERT_TRUE(testing::MakeVideo(second, 3));
  const ToolProgram program = ClipwrightProgram();
  const std::vector<ModuleEntry> entries = OrderedModules(program);
  const ModuleEntry* cut = nullptr;
  for (const ModuleEntry& e : entries)
    if (e.spec->id == "video_cut") cut = &e;
  ASSERT_NE(cut, nullptr);
  ModulePage page(program, *cut);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), page.widget());
  gtk_widget_show_all(window);
  PreviewPanel& preview = *page.preview();

  // With two files added, the preview takes the first in the list.
  page.AddFiles({first, second});
  EXPECT_EQ(preview.input(), first);
  page.Clear();
  EXPECT_EQ(preview.input(), "");
  page.AddFiles({second});
  EXPECT_EQ(preview.input(), second);
  // A duration above 2.5 s tells the 3 s second file from the 2 s first one.
  ASSERT_TRUE(Pump([&] { return preview.shown() >= 1 && preview.duration() > 2.5; })) << preview.error();
  gtk_widget_destroy(window);
}

// Modules that do not pick times have no preview.
TEST_F(MediaWindowTest, OnlyTimePickingModulesHaveAPreview) {
  const ToolProgram program = ClipwrightProgram();
  // Builds a page for every module; only video_cut and video_screenshot may have a preview, and a
  // mismatch prints the module id.
  for (const ModuleEntry& e : OrderedModules(program)) {
    ModulePage page(program, e);
    const bool picks = e.spec->id == "video_cut" || e.spec->id == "video_screenshot";
    EXPECT_EQ(page.preview() != nullptr, picks) << e.spec->id;
  }
}

}  // namespace
}  // namespace tovu::tools::media
