/*
 * Lets a test evaluate script in the main window's page and read back the result as a string. The
 * kit setup binds the native function "tovuprobe", whose calls push their first argument onto a
 * shared list. AskPage clears that list, has the page pass a value to tovuprobe, and runs the loop
 * until a value arrives. AskPageUntil and DoInPage are built on AskPage.
 */
#include "hub/testing/page_probe.h"

#include <filesystem>
#include <vector>

#include "common/text.h"
#include "hub/ui/main_wnd.h"
#include "tests/support/hermetic.h"
#include "tests/support/main_loop.h"
#include "uikit/uikit.h"

namespace tovu::hub::testing {
namespace {

std::vector<std::string>& Values() {
  static std::vector<std::string> values;
  return values;
}

// The bound native function; it stringifies argument 0 and queues it for AskPage.
jsValue Probe(jsExecState es, void*) {
  const browserkit::NodeApi* k = uikit::WkeKit();
  Values().push_back(k->jsToTempString(es, k->jsArg(es, 0)));
  return k->jsUndefined();
}

}  // namespace

bool StartPageKit(const std::string& node_dll) {
  if (!uikit::InitUiKit()) return false;
  // node_dll is copied into a fresh scratch folder that then becomes the install folder, so
  // node.dll is in place before the web kit starts.
  const std::string kit = tovu::testing::MakeScratchDir("kit");
  std::error_code ec;
  std::filesystem::copy_file(node_dll, kit + "/node.dll", ec);
  if (ec) return false;
  uikit::SetInstallFolder(kit);
  if (!uikit::InitializeWkeKit()) return false;
  uikit::CWkeWebkitUI::BindFunction("tovuprobe", Probe, nullptr, 1);
  return true;
}

std::string AskPage(const std::string& expression) {
  CMainWnd* window = CMainWnd::Instance();
  if (!window || !window->web()) return "(no window)";
  // Clearing first keeps a stale value from being taken as this answer.
  Values().clear();
  window->web()->CallJsFunction(
      "eval", {Utf8ToUtf16("Promise.resolve(" + expression +
                           ").then(v => tovuprobe(String(v)), e => tovuprobe('error: ' + e))")});
  if (!tovu::testing::RunUntil([] { return !Values().empty(); })) return "(no answer)";
  return Values().front();
}

std::string AskPageUntil(const std::string& expression, const std::string& expected) {
  std::string value;
  // RunUntil's own result is ignored; the last value is returned so the caller can compare it or
  // print it.
  tovu::testing::RunUntil([&] { return (value = AskPage(expression)) == expected; });
  return value;
}

void DoInPage(const std::string& statement) {
  // The statement runs inside a function returning 'ok', so the wait ends once it has run; errors
  // arrive as "error: ..." and are dropped.
  AskPage("(() => { " + statement + "; return 'ok'; })()");
}

void ClearPageProbe() { Values().clear(); }

}  // namespace tovu::hub::testing
