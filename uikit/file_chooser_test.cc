// The desktop's open-file dialog as GTK shows it without a portal: the test
// finds the dialog among the toplevels, reads what it offers, and answers
// it as the user's buttons would.
#include "uikit/file_chooser.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "tests/support/hermetic.h"
#include "uikit/testing/test_util.h"
#include "uikit/uikit.h"

namespace tovu::uikit {
namespace {

using testing::RunUntil;

class Owner : public WindowImplBase {
 protected:
  std::string GetWindowClassName() const override { return "UikitChooserOwner"; }
  std::string GetSkinFile() override { return "test_main.xml"; }
};

GtkFileChooserDialog* FindChooserDialog() {
  GtkFileChooserDialog* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found = GTK_FILE_CHOOSER_DIALOG(w->data);
  g_list_free(windows);
  return found;
}

// The dialog's list of files (the tree view that takes several rows).
GtkTreeView* FindFileList(GtkWidget* widget) {
  if (GTK_IS_TREE_VIEW(widget) &&
      gtk_tree_selection_get_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(widget))) ==
          GTK_SELECTION_MULTIPLE)
    return GTK_TREE_VIEW(widget);
  GtkTreeView* found = nullptr;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c && !found; c = c->next) found = FindFileList(GTK_WIDGET(c->data));
    g_list_free(children);
  }
  return found;
}

TEST(FileChooserTest, PatternsMatchEitherCase) {
  struct Case {
    const char* pattern;
    const char* expected;
  } cases[] = {{"*.jpg", "*.[jJ][pP][gG]"}, {"*.PNG", "*.[pP][nN][gG]"}, {"*", "*"}};
  for (const Case& c : cases) EXPECT_EQ(CaseInsensitivePattern(c.pattern), c.expected);
}

class FileChooserDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_setenv("GTK_USE_PORTAL", "0", TRUE);
    ASSERT_TRUE(InitUiKit());
  }
  void SetUp() override { ASSERT_TRUE(owner_.Create(0, "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE)); }

  // Shows the dialog and waits for it.
  GtkFileChooserDialog* Show(bool multiple) {
    OpenFileOptions options;
    options.title = "添加图片";
    options.filters = {{"图片格式(*.jpg;*.png)", "*.jpg;*.png"}, {"PNG文件 (*.PNG)", " *.PNG "}};
    options.multiple = multiple;
    ShowOpenFileDialog(owner_.GetHWND(), options, [this](auto chosen) {
      done_ = true;
      chosen_ = std::move(chosen);
    });
    GtkFileChooserDialog* dialog = nullptr;
    RunUntil([&] { return (dialog = FindChooserDialog()) != nullptr; });
    return dialog;
  }

  Owner owner_;
  bool done_ = false;
  std::optional<std::vector<std::string>> chosen_;
};

TEST_F(FileChooserDialogTest, OffersPicturesOverItsOwnerAndReturnsTheChosenFiles) {
  const std::string dir = tovu::testing::MakeScratchDir("chooser");
  for (const char* name : {"a.png", "B.JPG", "notes.txt"})
    ASSERT_TRUE(tovu::testing::WriteFile(dir + "/" + name, "x"));

  GtkFileChooserDialog* dialog = Show(true);
  ASSERT_TRUE(dialog);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "添加图片");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)),
            static_cast<GtkWindow*>(owner_.GetNativeWindow()));
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  std::vector<std::string> names;
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  for (GSList* f = filters; f; f = f->next) names.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
  g_slist_free(filters);
  EXPECT_EQ(names, (std::vector<std::string>{"图片格式(*.jpg;*.png)", "PNG文件 (*.PNG)"}));

  // The first filter lets pictures through in either case, nothing else.
  GtkFileFilter* pictures = gtk_file_chooser_get_filter(chooser);
  ASSERT_TRUE(pictures);
  for (const auto& [name, shown] : {std::pair{"a.png", true}, {"B.JPG", true}, {"notes.txt", false}}) {
    GtkFileFilterInfo info = {};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    EXPECT_EQ(gtk_file_filter_filter(pictures, &info), shown) << name;
  }

  // The user selects everything the folder shows: with the picture filter
  // that is both pictures and not the text file.
  ASSERT_TRUE(gtk_file_chooser_set_current_folder(chooser, dir.c_str()));
  GtkTreeView* files = FindFileList(GTK_WIDGET(dialog));
  ASSERT_TRUE(files);
  ASSERT_TRUE(RunUntil([&] {
    GtkTreeModel* model = gtk_tree_view_get_model(files);
    return model && gtk_tree_model_iter_n_children(model, nullptr) == 2;
  }));
  gtk_tree_selection_select_all(gtk_tree_view_get_selection(files));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(RunUntil([&] { return done_; }));
  ASSERT_TRUE(chosen_);
  std::vector<std::string> got = *chosen_;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{dir + "/B.JPG", dir + "/a.png"}));
}

TEST_F(FileChooserDialogTest, CancelledDialogAnswersNothing) {
  GtkFileChooserDialog* dialog = Show(false);
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(RunUntil([&] { return done_; }));
  EXPECT_FALSE(chosen_);
}

}  // namespace
}  // namespace tovu::uikit
