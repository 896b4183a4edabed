// Shared inside uikit only: toolkit types are fine here.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace tovu::uikit {
class CControlUI;
}

namespace tovu::uikit::internal {

// Runs |loop| as a nested loop that QuitMessageLoop also ends.
void RunNestedLoop(GMainLoop* loop);

// A GtkBuilder from the named skin, or null (logged).
GtkBuilder* LoadSkinBuilder(const std::string& name);

// A picture of the skin bundle, or null.
GdkPixbuf* LoadSkinPixbuf(const std::string& name);

GType WkeWebkitGetType();
GType CountdownUiGetType();

// The control object a skin widget carries (WkeWebkit, CountdownUI), or null.
CControlUI* AttachedControl(GtkWidget* widget);

}  // namespace tovu::uikit::internal
