/*
 * Builds the registry rows that register the context-menu server and the keys that remove it, and
 * applies them to HKEY_CLASSES_ROOT. RegisterServer takes the install folder from the library's
 * path and reports a hub missing from that folder without stopping. It then clears any earlier
 * registration through UnregisterServer, writes every row in list order and installs the
 * file-manager bridges. The rows and the removal keys are built from the same CLSID and handler
 * names, and every key a row writes is among the removal keys.
 */
#include "menu_ext/registration.h"

#include <glib.h>

#include "menu_ext/bridges.h"
#include "menu_ext/shell_ext.h"

namespace tovu::menu_ext {

using platform::RegHive;
using platform::RegValue;

// |folder| is joined to names without adding a separator, so it must end with one: "/opt/T/" gives
// the hub "/opt/T/Velmora.exe" and the command "/opt/T/Velmora.exe -o=largefile_move -t=dispatch".
std::vector<RegRow> RegistrationRows(const std::string& folder, const std::string& module_path) {
  const std::string clsid = std::string("CLSID\\") + kMenuvineClsidText;
  const std::string hub = folder + kHubProgramName;
  const std::string icon = folder + "logo.ico";
  const std::string handler = std::string("\\ContextMenuHandlers\\") + kHandlerName;
  return {
      {clsid, "", RegValue::Sz(kHandlerName)},
      {clsid, "", RegValue::Sz(kHandlerName)},
      {clsid + "\\InprocServer32", "", RegValue::Sz(module_path)},
      {clsid + "\\InprocServer32", "ThreadingModel", RegValue::Sz("Apartment")},
      {clsid + "\\Settings", "Title", RegValue::Sz("Tools")},
      {clsid + "\\Settings", "Path", RegValue::Sz(hub)},
      {clsid + "\\Settings", "Custom", RegValue::Sz("")},
      {clsid + "\\Settings", "ShowIcon", RegValue::Dword(1)},
      {clsid + "\\Settings", "Dynamic", RegValue::Dword(1)},
      {clsid + "\\Settings", "Maxtext", RegValue::Dword(25)},
      {"Directory\\ShellEx" + handler, "", RegValue::Sz(kMenuvineClsidText)},
      {"*\\shellex" + handler, "", RegValue::Sz(kMenuvineClsidText)},
      {"Directory\\Background\\shell\\largefilemove", "Icon", RegValue::Sz(icon)},
      {"Directory\\Background\\shell\\largefilemove", "", RegValue::Sz("大文件搬家")},
      {"Directory\\Background\\shell\\largefilemove\\command", "",
       RegValue::Sz(hub + " -o=largefile_move -t=dispatch")},
      {"Directory\\Background\\shell\\clearup", "Icon", RegValue::Sz(icon)},
      {"Directory\\Background\\shell\\clearup", "", RegValue::Sz("C盘清理")},
      {"Directory\\Background\\shell\\clearup\\command", "",
       RegValue::Sz(hub + " -o=c_clearup -t=dispatch")},
  };
}

// RegDeleteKey removes one key at a time, so each child comes before its parent: a command key
// before its verb key, and InprocServer32 and Settings before the CLSID key. Parents that are not
// listed here stay behind, empty.
std::vector<std::string> RemovalKeys() {
  const std::string clsid = std::string("CLSID\\") + kMenuvineClsidText;
  const std::string handler = std::string("\\ContextMenuHandlers\\") + kHandlerName;
  return {
      "Directory\\ShellEx" + handler,
      "*\\shellex" + handler,
      "AllFilesystemObjects\\shell\\RIGHTToolsMenu\\command",
      "AllFilesystemObjects\\shell\\RIGHTToolsMenu",
      "Directory\\Background\\shell\\largefilemove\\command",
      "Directory\\Background\\shell\\clearup\\command",
      "Directory\\Background\\shell\\datarecover\\command",
      "Directory\\Background\\shell\\largefilemove",
      "Directory\\Background\\shell\\clearup",
      "Directory\\Background\\shell\\data_recover",
      clsid + "\\InprocServer32",
      clsid + "\\Settings",
      clsid,
  };
}

HResult RegisterServer(const std::string& module_path) {
  // The folder keeps its trailing slash: "/opt/T/Menuvine.dll" gives "/opt/T/". A path with no
  // slash gives an empty folder, so the hub is then looked for by its bare name.
  const size_t slash = module_path.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : module_path.substr(0, slash + 1);
  if (!g_file_test((folder + kHubProgramName).c_str(), G_FILE_TEST_EXISTS)) {
    const ProblemBox box{"", false, true};
    ReportProblem(kMissingHubText, &box);
  }
  // Clearing first means that registering twice leaves exactly one set of rows, and that keys only
  // older registrations wrote are removed.
  UnregisterServer();
  for (const RegRow& row : RegistrationRows(folder, module_path)) {
    if (!platform::RegSetValue(RegHive::kClassesRoot, row.key, row.name, row.value))
      return kEFail;
  }
  std::string error;
  // A bridge failure is only reported, so registration still returns kSOk once the rows are
  // written.
  if (!InstallBridges(folder, module_path, &error)) ReportProblem("Menuvine bridges: " + error);
  return kSOk;
}

HResult UnregisterServer() {
  // Results are ignored, so keys that were never written do not turn removal into a failure.
  for (const std::string& key : RemovalKeys()) platform::RegDeleteKey(RegHive::kClassesRoot, key);
  RemoveBridges();
  return kSOk;
}

}  // namespace tovu::menu_ext
