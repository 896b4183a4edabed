/*
 * Implements the exported functions of the library. The COM entry points delegate to the
 * registration and class-object code; the flat Menuvine functions wrap one extension object in a
 * heap Handle. MenuvineOpen creates the object through its class factory and initialises it with
 * the selection; the menu is built lazily by QueryContextMenu into the handle's own model the
 * first time any function needs it, and that model and result are kept for the handle's life. Each
 * invoke builds first so that identifiers and commands exist. Returned texts are allocated with
 * malloc and must go back through MenuvineFreeText.
 */
#include "menu_ext/menuvine_api.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "menu_ext/bridges.h"
#include "menu_ext/registration.h"
#include "menu_ext/shell_ext.h"
#include "platform/registry.h"

using namespace tovu::menu_ext;

namespace {

// The two GUID types are copied byte for byte, so their sizes must match.
static_assert(sizeof(MenuvineGuid) == sizeof(Guid));

// |built| makes the menu build run at most once per handle; |result| keeps its HRESULT for the
// JSON.
struct Handle {
  ShellExt* ext = nullptr;  // one reference held
  bool built = false;
  MenuModel model;
  HResult result = 0;
};

Guid ToGuid(const MenuvineGuid& g) {
  Guid out{};
  std::memcpy(&out, &g, sizeof(out));
  return out;
}

// malloc pairs with the free in MenuvineFreeText; null when allocation fails, and the terminator
// is copied too.
char* CopyText(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void WriteString(Writer& w, const std::string& s) {
  // The explicit length keeps any embedded zero bytes.
  w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

// Recursive: title and optional icon for everything but separators, id only for items, children
// only for pop-ups.
void WriteItems(Writer& w, const std::vector<MenuItem>& items) {
  w.StartArray();
  for (const MenuItem& item : items) {
    w.StartObject();
    w.Key("type");
    switch (item.kind) {
      case MenuItem::Kind::kSeparator: w.String("separator"); break;
      case MenuItem::Kind::kCommand: w.String("item"); break;
      case MenuItem::Kind::kPopup: w.String("popup"); break;
    }
    if (item.kind != MenuItem::Kind::kSeparator) {
      w.Key("title");
      WriteString(w, item.title);
      if (!item.icon.empty()) {
        w.Key("icon");
        WriteString(w, item.icon);
      }
    }
    if (item.kind == MenuItem::Kind::kCommand) {
      w.Key("id");
      w.Uint(item.id);
    }
    if (item.kind == MenuItem::Kind::kPopup) {
      w.Key("children");
      WriteItems(w, item.children);
    }
    w.EndObject();
  }
  w.EndArray();
}

void Build(Handle* h) {
  // Later calls reuse the first build's model and result, even when that build failed.
  if (h->built) return;
  h->built = true;
  IContextMenuFace* menu = h->ext;
  h->result = menu->QueryContextMenu(&h->model, 0, 0, 0x7FFF, 0);
}

}  // namespace

extern "C" {

int32_t DllRegisterServer(void) { return RegisterServer(ModulePath()); }

int32_t DllUnregisterServer(void) { return UnregisterServer(); }

int32_t DllInstall(int32_t install, const char16_t*) { return install ? kSOk : kENotImpl; }

int32_t DllCanUnloadNow(void) { return ObjectCounter().load() == 0 ? kSOk : kSFalse; }

int32_t DllGetClassObject(const MenuvineGuid* clsid, const MenuvineGuid* iid, void** out) {
  // Cleared before the checks, so the caller never sees an old pointer.
  if (out) *out = nullptr;
  if (!clsid || !iid || !out) return kEInvalidArg;
  return GetClassObject(ToGuid(*clsid), ToGuid(*iid), out);
}

void* MenuvineOpen(const char* const* paths, int32_t count) {
  // A negative count, or a null array with entries, is refused; a count of 0 accepts null.
  if (count < 0 || (count > 0 && !paths)) return nullptr;
  void* factory_face = nullptr;
  if (GetClassObject(kMenuvineClsid, kIidClassFactory, &factory_face) != kSOk) return nullptr;
  auto* factory = static_cast<IClassFactoryFace*>(factory_face);
  void* init_face = nullptr;
  const HResult hr = factory->CreateInstance(nullptr, kIidShellExtInit, &init_face);
  // The factory is released once the object exists; the object keeps the reference the handle
  // holds.
  factory->Release();
  if (hr != kSOk) return nullptr;
  auto* init = static_cast<IShellExtInitFace*>(init_face);
  Selection selection;
  // Null paths become empty ones, so the selection keeps |count| entries.
  for (int32_t i = 0; i < count; ++i) selection.push_back(paths[i] ? paths[i] : "");
  init->Initialize(&selection);
  auto* handle = new Handle;
  // The face is cast back to ShellExt, which holds only because the factory creates ShellExt
  // objects.
  handle->ext = static_cast<ShellExt*>(init);
  return handle;
}

char* MenuvineMenuJson(void* opaque) {
  auto* h = static_cast<Handle*>(opaque);
  if (!h) return nullptr;
  Build(h);
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartObject();
  w.Key("result");
  w.Int(h->result);
  w.Key("items");
  WriteItems(w, h->model.items);
  w.Key("commands");
  w.StartArray();
  // The extension's command table in insertion order; an index equals an identifier only while
  // every titled item has a command.
  for (const std::string& c : h->ext->tables().commands) WriteString(w, c);
  w.EndArray();
  w.EndObject();
  return CopyText(buffer.GetString());
}

int32_t MenuvineInvoke(void* opaque, int32_t id) {
  auto* h = static_cast<Handle*>(opaque);
  // Negative ids are refused before they become an unsigned offset.
  if (!h || id < 0) return kEInvalidArg;
  Build(h);
  Verb verb;
  verb.offset = static_cast<uint32_t>(id);
  return static_cast<IContextMenuFace*>(h->ext)->InvokeCommand(verb, 1);
}

int32_t MenuvineInvokeVerb(void* opaque, const char* text) {
  auto* h = static_cast<Handle*>(opaque);
  if (!h) return kEInvalidArg;
  Build(h);
  Verb verb;
  verb.is_text = true;
  verb.text = text ? text : "";
  return static_cast<IContextMenuFace*>(h->ext)->InvokeCommand(verb, 1);
}

int32_t MenuvineInvokeCommand(void* opaque, const char* command) {
  auto* h = static_cast<Handle*>(opaque);
  if (!h || !command) return kEInvalidArg;
  Build(h);
  const auto& commands = h->ext->tables().commands;
  // Linear search where the first equal command wins; its index is passed as the offset, as an
  // identifier would be.
  for (size_t i = 0; i < commands.size(); ++i) {
    if (commands[i] == command) {
      Verb verb;
      verb.offset = static_cast<uint32_t>(i);
      return static_cast<IContextMenuFace*>(h->ext)->InvokeCommand(verb, 1);
    }
  }
  return kEInvalidArg;
}

void MenuvineClose(void* opaque) {
  auto* h = static_cast<Handle*>(opaque);
  if (!h) return;
  // Drops the one reference the handle holds, then frees the handle.
  static_cast<IContextMenuFace*>(h->ext)->Release();
  delete h;
}

char* MenuvineBackgroundJson(void) {
  using tovu::platform::RegHive;
  const std::string base = "Directory\\Background\\shell";
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartArray();
  // Only subkeys whose "command" subkey has a default value are listed; the title falls back to
  // the subkey name and the icon to an empty string.
  for (const std::string& name : tovu::platform::RegEnumSubkeys(RegHive::kClassesRoot, base)) {
    const std::string key = base + "\\" + name;
    const auto command =
        tovu::platform::RegQueryString(RegHive::kClassesRoot, key + "\\command", "");
    if (!command) continue;
    w.StartObject();
    w.Key("name");
    WriteString(w, name);
    w.Key("title");
    WriteString(w, tovu::platform::RegQueryString(RegHive::kClassesRoot, key, "").value_or(name));
    w.Key("icon");
    WriteString(w, tovu::platform::RegQueryString(RegHive::kClassesRoot, key, "Icon").value_or(""));
    w.Key("command");
    WriteString(w, *command);
    w.EndObject();
  }
  w.EndArray();
  return CopyText(buffer.GetString());
}

int32_t MenuvineRefreshBridges(void) {
  std::string error;
  // The three outcomes map to 1, 0 and -1; only a failure is reported with its error text.
  switch (RefreshBridges(ModuleFolderWithSeparator(), ModulePath(), &error)) {
    case RefreshResult::kWritten:
      return 1;
    case RefreshResult::kUnchanged:
      return 0;
    case RefreshResult::kFailed:
      break;
  }
  ReportProblem("Menuvine bridges: " + error);
  return -1;
}

int32_t MenuvineRunBackground(const char* name, const char* folder) {
  using tovu::platform::RegHive;
  // An empty name, or one holding a backslash, is refused before it is joined into the registry
  // key path.
  if (!name || !*name || std::strchr(name, '\\')) return -1;
  const auto command = tovu::platform::RegQueryString(
      RegHive::kClassesRoot, std::string("Directory\\Background\\shell\\") + name + "\\command", "");
  if (!command) return -1;
  // The shell starts a background verb in the folder that was clicked.
  int code = 0;
  // The command starts in |folder| as its working folder; |code| receives the error number
  // reported when the start fails.
  const bool started = StartCommandLine(*command, &code, nullptr, folder ? folder : "");
  if (!started) {
    const ProblemBox box{"Tips", true, false};
    ReportProblem("Error in CreateProcess (" + std::to_string(code) +
                      "): Is this command correct?\r\n" + *command,
                  &box);
    return -2;
  }
  return 0;
}

void MenuvineFreeText(char* text) { std::free(text); }

}  // extern "C"
