// Capturn's window under the test display (xvfb-run): the recorder's page
// starts a recording as its one row, and its stop keeps the recording.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "taskkit/thread.h"
#include "tests/support/hermetic.h"
#include "tools/frame/tool_window.h"
#include "tools/media/testing/media_fixtures.h"
#include "tools/record/record_modules.h"

namespace tovu::tools::record {
namespace {

namespace fs = std::filesystem;

bool Pump(const std::function<bool()>& done) {
  return tovu::testing::WaitFor([&] {
    while (gtk_events_pending()) gtk_main_iteration();
    return done();
  });
}

TEST(CapturnWindowTest, StartRecordsAndStopKeepsTheRecording) {
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (xvfb-run)";
  taskkit::RegisterCurrentThread(kToolUiThread, "tool-ui");
  const std::string out = tovu::testing::MakeScratchDir("window_rec");
  const ToolProgram program = CapturnProgram();
  ToolWindow window(program, nullptr);
  gtk_widget_show(window.window());
  ModulePage& page = window.page(0);
  ASSERT_EQ(page.entry().spec->id, "record_screen");
  // Files handed to a recorder are not its business.
  page.AddFiles({out});
  EXPECT_TRUE(page.files().empty());
  page.SetOutputFolder(out);

  // Until stopped (seconds=0 is the default): stop once frames are on disk.
  ASSERT_TRUE(page.Start());
  EXPECT_EQ(page.files().size(), 1u);
  auto on_disk = [&] {
    for (const auto& e : fs::directory_iterator(out))
      if (e.path().extension() == ".part" && e.file_size() > 2000) return true;
    return false;
  };
  ASSERT_TRUE(Pump(on_disk));
  // The small control stays above other windows and counts the time.
  GtkWidget* control = page.recording_control();
  ASSERT_TRUE(control);
  EXPECT_TRUE(gtk_widget_get_visible(control));
  EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(control)), std::string("录屏"));
  if (const char* shot = std::getenv("TOVU_TOOL_SCREENSHOT")) {
    // The page while recording, with the control where a user would put it.
    gtk_window_move(GTK_WINDOW(control), 420, 8);
    gtk_widget_queue_draw(window.window());
    for (int i = 0; i < 20; ++i) {
      g_usleep(20000);
      while (gtk_events_pending()) gtk_main_iteration();
    }
    GdkWindow* root = gdk_get_default_root_window();
    GdkWindow* main = gtk_widget_get_window(window.window());
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(main),
                                                   gdk_window_get_height(main));
    ASSERT_TRUE(pixbuf);
    gdk_pixbuf_save(pixbuf, shot, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
  }
  GtkWidget* stop = page.recording_stop_button();
  ASSERT_TRUE(stop);
  gtk_button_clicked(GTK_BUTTON(stop));
  ASSERT_TRUE(Pump([&] { return !page.running(); }));
  EXPECT_EQ(page.recording_control(), nullptr);
  ASSERT_EQ(page.state(0), RowState::kDone) << page.message(0);
  ASSERT_EQ(page.outputs(0).size(), 1u);
  EXPECT_EQ(fs::path(page.outputs(0)[0]).parent_path(), out);
  EXPECT_EQ(fs::path(page.outputs(0)[0]).extension(), ".mp4");
  auto facts = media::testing::Probe(page.outputs(0)[0], true);
  ASSERT_TRUE(facts.opened);
  EXPECT_GE(facts.video.frames, 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tovu::tools::record
