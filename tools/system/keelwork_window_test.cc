// The system tool's window under Xvfb: the cleaning page starts with the
// home folder, lists what it would clean with sizes and cleans what is
// ticked.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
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

// A button labelled |label| inside |widget| that is shown.
bool ShownButton(GtkWidget* widget, const std::string& label) {
  if (GTK_IS_BUTTON(widget) && gtk_widget_get_visible(widget)) {
    const gchar* text = gtk_button_get_label(GTK_BUTTON(widget));
    if (text && label == text) return true;
  }
  bool found = false;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c && !found; c = c->next) found = ShownButton(GTK_WIDGET(c->data), label);
    g_list_free(children);
  }
  return found;
}

TEST(KeelworkWindowTest, CleaningPageListsWithSizesAndCleansOnlyWhatIsTicked) {
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (xvfb-run)";
  taskkit::RegisterCurrentThread(kToolUiThread, "tool-ui");
  // The sandbox home's cache: two programs' folders.
  const std::string viewer = platform::UserCacheFolder() + "/viewer";
  const std::string editor = platform::UserCacheFolder() + "/editor";
  fs::create_directories(viewer);
  fs::create_directories(editor);
  ASSERT_TRUE(tovu::testing::WriteFile(viewer + "/thumbs.db", std::string(2048, 'x')));
  ASSERT_TRUE(tovu::testing::WriteFile(editor + "/recent.bin", std::string(3072, 'y')));

  const ToolProgram program = KeelworkProgramFor("");  // the window keeps a reference
  ToolWindow window(program, nullptr);
  gtk_widget_show(window.window());
  window.HandleStartArguments({"-f=" + Utf16ToUtf8(hub::EventId({1, 214, 155}))});
  ModulePage& page = window.page(window.selected());
  ASSERT_EQ(page.entry().spec->id, "c_clearup");
  EXPECT_EQ(page.files(), (std::vector<std::string>{platform::HomeFolder()}));
  // Nothing to open yet, though the whole window was shown after the row.
  EXPECT_FALSE(ShownButton(page.widget(), "打开"));
  // The list is there with the sizes once the page is seen; nothing chosen
  // by typing (the options the list sets are not shown).
  ASSERT_TRUE(Pump([&] { return !page.scanning() && page.check_button("缓存:viewer"); }));
  ASSERT_TRUE(page.check_button("缓存:editor"));
  EXPECT_EQ(page.option_text("items"), "");
  EXPECT_EQ(page.option_text("clean"), "");
  auto size_beside = [&](const std::string& name) {
    GtkWidget* row = gtk_widget_get_parent(page.check_button(name));
    GList* children = gtk_container_get_children(GTK_CONTAINER(row));
    std::string text = gtk_label_get_text(GTK_LABEL(g_list_last(children)->data));
    g_list_free(children);
    return text;
  };
  EXPECT_EQ(size_beside("缓存:viewer"), "2.0 KB");
  EXPECT_EQ(size_beside("缓存:editor"), "3.0 KB");
  for (const std::string& name : page.check_names())
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(page.check_button(name)))) << name;

  // Everything unticked: nothing runs (an empty choice must not mean all).
  for (const std::string& name : page.check_names())
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page.check_button(name)), FALSE);
  EXPECT_FALSE(page.Start());
  // ... and says why.
  GtkWidget* said = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t; t = t->next)
    if (GTK_IS_MESSAGE_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data))) said = GTK_WIDGET(t->data);
  g_list_free(tops);
  ASSERT_TRUE(said);
  gchar* words = nullptr;
  g_object_get(said, "text", &words, nullptr);
  EXPECT_STREQ(words, "请先勾选要处理的项目");
  g_free(words);
  gtk_widget_destroy(said);
  EXPECT_TRUE(fs::exists(viewer + "/thumbs.db"));
  EXPECT_TRUE(fs::exists(editor + "/recent.bin"));

  // Only the viewer's cache ticked: it is cleaned, the editor's stays.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page.check_button("缓存:viewer")), TRUE);
  if (const char* shot = std::getenv("TOVU_TOOL_SCREENSHOT")) {
    for (int i = 0; i < 20; ++i) {
      g_usleep(20000);
      while (gtk_events_pending()) gtk_main_iteration();
    }
    GdkWindow* w = gtk_widget_get_window(window.window());
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
    ASSERT_TRUE(pixbuf);
    gdk_pixbuf_save(pixbuf, shot, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
  }
  ASSERT_TRUE(page.Start());
  ASSERT_TRUE(Pump([&] { return !page.running(); }));
  ASSERT_EQ(page.state(0), RowState::kDone) << page.message(0);
  EXPECT_NE(page.message(0).find("已清理"), std::string::npos) << page.message(0);
  EXPECT_FALSE(ShownButton(page.widget(), "打开"));  // cleaning makes no file
  EXPECT_FALSE(fs::exists(viewer + "/thumbs.db"));
  EXPECT_TRUE(fs::exists(editor + "/recent.bin"));
  // The list is made again and shows what is left; the untick is kept.
  ASSERT_TRUE(Pump([&] { return !page.scanning() && page.check_button("缓存:viewer") &&
                                size_beside("缓存:viewer") == "0 B"; }));
  EXPECT_EQ(size_beside("缓存:editor"), "3.0 KB");
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(page.check_button("缓存:editor"))));
}

}  // namespace
}  // namespace tovu::tools::system
