// The page bridge on the browser kit: the bridge functions bound into the
// hub's page, which turn the page's arguments into PageBridge calls on the
// live main window, and the conversion of PageResult values into page
// values.
//
// Threads: UI thread (thread 0) only.
#pragma once

#include <string>
#include <vector>

#include "hub/core/page_value.h"
#include "uikit/wke_webkit_ui.h"

namespace tovu::hub {

// Binds the bridge functions once per process (nothing without the kit).
// They reach CMainWnd::Instance() and answer undefined without one.
void BindBridgeFunctions();

// Calls the page's global |name| with one array of objects ("chfavorite",
// "chrecently"); nothing without the view or the kit.
void CallPageWithArray(uikit::CWkeWebkitUI* web, const std::string& name,
                       const std::vector<PageObject>& array);
// Calls the page's global |name| with one array of strings
// ("getuploadimgs"); nothing without the view or the kit.
void CallPageWithTexts(uikit::CWkeWebkitUI* web, const std::string& name,
                       const std::vector<std::u16string>& texts);

}  // namespace tovu::hub
