// Sources of the bridges, built into the library from menu_ext/bridges/.
#pragma once

namespace tovu::menu_ext {

// The python extension with @@MODULE@@, @@VERSION@@ and @@LIBRARY@@ to fill.
extern const char kPythonBridgeTemplate[];

}  // namespace tovu::menu_ext
