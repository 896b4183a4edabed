/*
 * Connects the hub page's script to PageBridge through the browser kit's API table. Helpers read
 * call arguments by position and turn PageResult values into script values. A macro builds one
 * native function per bridge call; each looks up the live main window on every call.
 * BindBridgeFunctions registers them under their page names. The two Call functions work the other
 * way: they build one array argument and call a named global function in the view's global
 * execution state.
 */
#include "hub/ui/page_kit_adapter.h"

#include "hub/ui/main_wnd.h"
#include "hub/core/page_bridge.h"

namespace tovu::hub {
namespace {

// Dereferences the kit pointer without a check. It is reached only through bound functions, and
// binding needs the kit, or after the Call functions have checked WkeKit().
const browserkit::NodeApi& Kit() { return *uikit::WkeKit(); }

std::u16string ArgText(jsExecState es, int index) {
  const char16_t* text = Kit().jsToTempStringW(es, Kit().jsArg(es, index));
  // The text is copied into an owned string at once. A null pointer becomes an empty string, so a
  // missing argument reads as empty.
  return text ? std::u16string(text) : std::u16string();
}

int ArgInt(jsExecState es, int index) { return Kit().jsToInt(es, Kit().jsArg(es, index)); }

std::vector<std::u16string> ArgTextList(jsExecState es, int index) {
  std::vector<std::u16string> out;
  const jsValue list = Kit().jsArg(es, index);
  // The argument is walked by index up to the length the kit reports. An element whose text comes
  // back null is stored as an empty string, so positions stay aligned: two elements always give
  // two entries.
  const int length = Kit().jsGetLength(es, list);
  for (int i = 0; i < length; ++i) {
    const char16_t* text = Kit().jsToTempStringW(es, Kit().jsGetAt(es, list, i));
    out.emplace_back(text ? text : u"");
  }
  return out;
}

// Every pair becomes a string-valued property named by its key. An empty object yields {}.
jsValue ObjectToJs(jsExecState es, const PageObject& object) {
  const jsValue value = Kit().jsEmptyObject(es);
  for (const auto& [name, text] : object)
    Kit().jsSet(es, value, name.c_str(), Kit().jsStringW(es, text.c_str()));
  return value;
}

jsValue ToJs(jsExecState es, const PageResult& result) {
  switch (result.kind) {
    case PageResult::Kind::kUndefined: return Kit().jsUndefined();
    case PageResult::Kind::kNumber: return Kit().jsInt(result.number);
    case PageResult::Kind::kString: return Kit().jsStringW(es, result.text.c_str());
    case PageResult::Kind::kObject: return ObjectToJs(es, result.object);
    // Each PageObject keeps its index. For example, two objects give [{...}, {...}], each built by
    // ObjectToJs.
    case PageResult::Kind::kArray: {
      const jsValue array = Kit().jsEmptyArray(es);
      for (size_t i = 0; i < result.array.size(); ++i)
        Kit().jsSetAt(es, array, static_cast<int>(i), ObjectToJs(es, result.array[i]));
      return array;
    }
  }
  // Reached only for a kind value outside the listed enumerators.
  return Kit().jsUndefined();
}

// Bound once per process; they reach the live main window and answer
// undefined without one.
#define TOVU_BRIDGE(fn_name, body)                                  \
  jsValue fn_name(jsExecState es, void*) {                          \
    CMainWnd* w = CMainWnd::Instance();                             \
    if (!w) return Kit().jsUndefined();                             \
    PageBridge& b = w->bridge();                                    \
    body                                                            \
  }

// Calls that have no PageResult answer undefined. The rest hand their bridge result to ToJs.
TOVU_BRIDGE(JsCallCpp, { b.JsCallCpp(ArgText(es, 0)); return Kit().jsUndefined(); })
TOVU_BRIDGE(JsOnMouseDrag, { b.OnMouseDrag(); return Kit().jsUndefined(); })
TOVU_BRIDGE(JsChFavClick, { b.ChFavClick(ArgText(es, 0)); return Kit().jsUndefined(); })
TOVU_BRIDGE(JsChUnfavClick, { b.ChUnfavClick(ArgText(es, 0)); return Kit().jsUndefined(); })
TOVU_BRIDGE(JsChClick, { return ToJs(es, b.ChClick(ArgText(es, 0), ArgText(es, 1))); })
TOVU_BRIDGE(JsChUpdate, { return ToJs(es, b.ChUpdate(ArgInt(es, 0))); })
TOVU_BRIDGE(JsChFavorite, { return ToJs(es, b.ChFavorite(ArgInt(es, 0))); })
TOVU_BRIDGE(JsChRecently, { return ToJs(es, b.ChRecently()); })
TOVU_BRIDGE(JsInitShowMoudle, { return ToJs(es, b.InitShowMoudle()); })
TOVU_BRIDGE(JsClientVersion, { return ToJs(es, b.ClientVersion()); })
TOVU_BRIDGE(JsChUpclick, { return ToJs(es, b.ChUpclick(ArgText(es, 0), ArgText(es, 1))); })
TOVU_BRIDGE(JsChFankuiSubmit, {
  b.ChFankuiSubmit(ArgText(es, 0), ArgTextList(es, 1), ArgText(es, 2));
  return Kit().jsUndefined();
})
TOVU_BRIDGE(JsChUploadWidget, { b.ChUploadWidget(); return Kit().jsUndefined(); })
TOVU_BRIDGE(JsChUploadDel, { b.ChUploadDel(ArgText(es, 0)); return Kit().jsUndefined(); })
TOVU_BRIDGE(JsChUploadThumb, { return ToJs(es, b.ChUploadThumb(ArgText(es, 0))); })
TOVU_BRIDGE(JsChViewState, {
  b.ChViewState(ArgText(es, 0), ArgInt(es, 1));
  return Kit().jsUndefined();
})
#undef TOVU_BRIDGE

}  // namespace

void BindBridgeFunctions() {
  static bool bound = false;
  // When the kit is absent, the function returns before setting the flag, so a later call can
  // still bind.
  if (bound || !uikit::WkeKit()) return;
  // The flag is set before registering, so repeated calls never bind the same names twice.
  bound = true;
  struct Row {
    const char* name;
    wkeJsNativeFunction fn;
    unsigned args;
  };
  // Each row gives the page-visible name, the native function and the argument count handed to
  // BindFunction.
  static const Row kRows[] = {
      {"jsCallCpp", JsCallCpp, 2},          {"OnMouseDrag", JsOnMouseDrag, 0},
      {"chfavclick", JsChFavClick, 1},      {"chunfavclick", JsChUnfavClick, 1},
      {"chclick", JsChClick, 2},            {"chupdate", JsChUpdate, 1},
      {"chfavorite", JsChFavorite, 1},      {"chrecently", JsChRecently, 0},
      {"initshowmoudle", JsInitShowMoudle, 0}, {"clientversion", JsClientVersion, 0},
      {"chupclick", JsChUpclick, 2},        {"chfankuisubmit", JsChFankuiSubmit, 3},
      {"chuploadwidget", JsChUploadWidget, 0}, {"chuploaddel", JsChUploadDel, 1},
      {"chuploadthumb", JsChUploadThumb, 1}, {"chviewstate", JsChViewState, 2},
  };
  for (const Row& row : kRows) uikit::CWkeWebkitUI::BindFunction(row.name, row.fn, nullptr, row.args);
}

void CallPageWithArray(uikit::CWkeWebkitUI* web, const std::string& name,
                       const std::vector<PageObject>& array) {
  // The function quietly does nothing without a window, a view or the kit.
  if (!web || !web->GetWebView() || !uikit::WkeKit()) return;
  jsExecState es = Kit().wkeGlobalExec(web->GetWebView());
  jsValue value = ToJs(es, PageResult::Array(array));
  // The page function gets exactly one argument: the converted array.
  Kit().jsCallGlobal(es, Kit().jsGetGlobal(es, name.c_str()), &value, 1);
}

void CallPageWithTexts(uikit::CWkeWebkitUI* web, const std::string& name,
                       const std::vector<std::u16string>& texts) {
  if (!web || !web->GetWebView() || !uikit::WkeKit()) return;
  jsExecState es = Kit().wkeGlobalExec(web->GetWebView());
  // The strings keep their order. For example, {"a","b"} becomes ["a","b"], passed as the single
  // argument below.
  jsValue array = Kit().jsEmptyArray(es);
  for (size_t i = 0; i < texts.size(); ++i)
    Kit().jsSetAt(es, array, static_cast<int>(i), Kit().jsStringW(es, texts[i].c_str()));
  Kit().jsCallGlobal(es, Kit().jsGetGlobal(es, name.c_str()), &array, 1);
}

}  // namespace tovu::hub
