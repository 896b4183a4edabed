// The editing tool's window under Xvfb, started the way the hub starts it.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/file_list.h"
#include "common/text.h"
#include "hub/core/catalogue.h"
#include "taskkit/thread.h"
#include "tests/support/hermetic.h"
#include "tools/frame/tool_settings.h"
#include "tools/frame/tool_window.h"
#include "tools/pdf/edit_modules.h"
#include "tools/pdf/testing/pdf_fixtures.h"

namespace tovu::tools::pdf {
namespace {

bool Pump(const std::function<bool()>& done) {
  return tovu::testing::WaitFor([&] {
    while (gtk_events_pending()) gtk_main_iteration();
    return done();
  });
}

class QuillaryWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (xvfb-run)";
    taskkit::RegisterCurrentThread(kToolUiThread, "tool-ui");
  }
  const ToolProgram program_ = QuillaryProgram();
};

TEST_F(QuillaryWindowTest, StartArgumentsSelectAndListThenMergeRunsToDone) {
  std::string dir = tovu::testing::MakeScratchDir("window");
  const std::string spaced = dir + "/a b.pdf", question = dir + "/what?.pdf";
  testing::MakeTextPdf(spaced, 2, "A");
  testing::MakeTextPdf(question, 1, "Q");

  ToolWindow window(program_, nullptr);
  gtk_widget_show(window.window());
  // Side list: the package's modules in catalogue order, page names.
  EXPECT_EQ(window.page(0).entry().label, "PDF加密");
  EXPECT_EQ(window.page(0).entry().spec->id, "pdfencode");

  const std::string event = Utf16ToUtf8(hub::FormatEventId(1, 203, 109));
  window.HandleStartArguments({"-f=" + event, "-l=" + JoinFileList({spaced, question})});
  ModulePage& page = window.page(window.selected());
  ASSERT_EQ(page.entry().spec->id, "pdfmerge");
  EXPECT_EQ(page.files(), (std::vector<std::string>{spaced, question}));

  ASSERT_TRUE(page.Start());
  ASSERT_TRUE(Pump([&] { return !page.running(); }));
  ASSERT_EQ(page.state(0), RowState::kDone) << page.message(0);
  EXPECT_EQ(page.state(1), RowState::kDone);
  ASSERT_EQ(page.outputs(0).size(), 1u);
  EXPECT_EQ(page.outputs(0)[0], dir + "/a b_合并.pdf");
  EXPECT_EQ(testing::PopplerPages(page.outputs(0)[0]), 3);
  EXPECT_DOUBLE_EQ(page.total_fraction(), 1.0);

  if (const char* shot = std::getenv("TOVU_TOOL_SCREENSHOT")) {
    Pump([] { return true; });
    GdkWindow* w = gtk_widget_get_window(window.window());
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
    ASSERT_TRUE(pixbuf);
    gdk_pixbuf_save(pixbuf, shot, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
  }
}

TEST_F(QuillaryWindowTest, UnknownEventIdSelectsFirstAndOutputFolderIsRemembered) {
  std::string module;
  {
    ToolWindow window(program_, nullptr);
    window.HandleStartArguments({"-f=  1203999"});
    EXPECT_EQ(window.selected(), 0u);
    window.Select(3);
    EXPECT_EQ(window.selected(), 3u);
    module = window.page(3).entry().spec->id;
    EXPECT_EQ(window.page(3).output_folder(), "");
    window.page(3).SetOutputFolder("/srv/out put");
  }
  EXPECT_EQ(LoadOutputFolder("Quillary.exe", module), "/srv/out put");
  ToolWindow again(program_, nullptr);
  EXPECT_EQ(again.page(3).output_folder(), "/srv/out put");
  EXPECT_EQ(again.page(2).output_folder(), "");
}

}  // namespace
}  // namespace tovu::tools::pdf
