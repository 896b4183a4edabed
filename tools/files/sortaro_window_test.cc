// The file tool's window under Xvfb: started the way the hub starts it, a
// folder and a file encrypted into one file and opened again.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/file_list.h"
#include "common/text.h"
#include "hub/core/catalogue.h"
#include "taskkit/thread.h"
#include "tests/support/hermetic.h"
#include "tools/files/file_modules.h"
#include "tools/frame/tool_window.h"

namespace tovu::tools::files {
namespace {

namespace fs = std::filesystem;
using tovu::testing::MakeScratchDir;
using tovu::testing::ReadFile;
using tovu::testing::WriteFile;

// Runs every pending GTK event inside WaitFor's loop until done() holds, so the results of the
// page's run reach it on this thread; the return value is WaitFor's.
bool Pump(const std::function<bool()>& done) {
  return tovu::testing::WaitFor([&] {
    while (gtk_events_pending()) gtk_main_iteration();
    return done();
  });
}

// The masked entries of |widget|'s tree, in the order they were built.
void SecretEntries(GtkWidget* widget, std::vector<GtkEntry*>* out) {
  // Password fields are found by their hidden text rather than by name; the walk is depth first,
  // so the order follows the widget tree.
  if (GTK_IS_ENTRY(widget) && !gtk_entry_get_visibility(GTK_ENTRY(widget))) out->push_back(GTK_ENTRY(widget));
  if (GTK_IS_CONTAINER(widget)) {
    // gtk_container_get_children returns a new list that the caller must free; the children
    // themselves are not referenced by it.
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) SecretEntries(GTK_WIDGET(c->data), out);
    g_list_free(children);
  }
}

// The labels of |widget|'s buttons, in the order they were built.
void ButtonLabels(GtkWidget* widget, std::vector<std::string>* out) {
  // A button without a text label returns null and is skipped, so image-only buttons never match.
  if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)))
    out->push_back(gtk_button_get_label(GTK_BUTTON(widget)));
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) ButtonLabels(GTK_WIDGET(c->data), out);
    g_list_free(children);
  }
}

bool HasButton(ModulePage& page, const std::string& label) {
  std::vector<std::string> labels;
  ButtonLabels(page.widget(), &labels);
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

void TypePasswords(ModulePage& page, const std::string& password) {
  std::vector<GtkEntry*> entries;
  SecretEntries(page.widget(), &entries);
  ASSERT_FALSE(entries.empty());
  // Every masked entry gets the same text, filling the password and any confirmation field alike,
  // so the two always agree.
  for (GtkEntry* e : entries) gtk_entry_set_text(e, password.c_str());
}

class SortaroWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // NO_AT_BRIDGE keeps GTK from reaching for an accessibility bus that a bare Xvfb session
    // lacks.
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (xvfb-run)";
    // The test thread is registered under kToolUiThread before any window is built.
    taskkit::RegisterCurrentThread(kToolUiThread, "tool-ui");
  }
};

TEST_F(SortaroWindowTest, FolderAndFileEncryptedAndOpenedAgain) {
  const std::string dir = MakeScratchDir("sortaro-window");
  fs::create_directories(dir + "/photos/2024");
  ASSERT_TRUE(WriteFile(dir + "/photos/2024/a.txt", "summer"));
  ASSERT_TRUE(WriteFile(dir + "/报告 2024.txt", "report?"));
  const std::string out = MakeScratchDir("sortaro-window-out");

  const ToolProgram program = SortaroProgram();  // the window keeps a reference
  ToolWindow window(program, nullptr);
  gtk_widget_show(window.window());
  const std::string event = Utf16ToUtf8(hub::EventId({1, 213, 168}));
  // Start arguments in the hub's form: -f carries the event id and -l the joined input list; the
  // page they select must be the encryption one.
  window.HandleStartArguments({"-f=" + event, "-l=" + JoinFileList({dir + "/photos", dir + "/报告 2024.txt"})});
  ModulePage& encrypt = window.page(window.selected());
  ASSERT_EQ(encrypt.entry().spec->id, "file_encryption");
  // Folders are chosen in a dialog of their own.
  EXPECT_TRUE(HasButton(encrypt, "添加文件"));
  EXPECT_TRUE(HasButton(encrypt, "添加文件夹"));
  // The folder is listed as itself, not as the files inside it.
  EXPECT_EQ(encrypt.files(), (std::vector<std::string>{dir + "/photos", dir + "/报告 2024.txt"}));

  TypePasswords(encrypt, "窗口 pw");
  ASSERT_TRUE(encrypt.Start());
  // Start only begins the run; Pump drives the loop until running() turns false, and the assertion
  // stops the test if that never happens.
  ASSERT_TRUE(Pump([&] { return !encrypt.running(); }));
  ASSERT_EQ(encrypt.state(0), RowState::kDone) << encrypt.message(0);
  ASSERT_EQ(encrypt.outputs(0).size(), 1u);
  const std::string sealed = encrypt.outputs(0)[0];
  EXPECT_EQ(sealed, dir + "/photos_加密.tvseal");

  size_t decrypt_index = 0;
  // decrypt_index stays 0 when no page matches, which is why the id is asserted again after the
  // search.
  for (size_t i = 0; i < program.modules.size(); ++i)
    if (window.page(i).entry().spec->id == "file_decryption") decrypt_index = i;
  ModulePage& decrypt = window.page(decrypt_index);
  ASSERT_EQ(decrypt.entry().spec->id, "file_decryption");
  EXPECT_FALSE(HasButton(decrypt, "添加文件夹"));
  decrypt.AddFiles({sealed});
  decrypt.SetOutputFolder(out);
  TypePasswords(decrypt, "窗口 pw");
  ASSERT_TRUE(decrypt.Start());
  ASSERT_TRUE(Pump([&] { return !decrypt.running(); }));
  ASSERT_EQ(decrypt.state(0), RowState::kDone) << decrypt.message(0);
  EXPECT_EQ(decrypt.outputs(0), (std::vector<std::string>{out + "/photos_加密_解密"}));
  EXPECT_EQ(ReadFile(out + "/photos_加密_解密/photos/2024/a.txt"), "summer");
  EXPECT_EQ(ReadFile(out + "/photos_加密_解密/报告 2024.txt"), "report?");

  // A wrong password is that row's plain error.
  TypePasswords(decrypt, "wrong");
  ASSERT_TRUE(decrypt.Start());
  ASSERT_TRUE(Pump([&] { return !decrypt.running(); }));
  EXPECT_EQ(decrypt.state(0), RowState::kFailed);
  EXPECT_NE(decrypt.message(0).find("密码不对"), std::string::npos) << decrypt.message(0);
}

}  // namespace
}  // namespace tovu::tools::files
