/*
 * Implements a context-menu and icon extension object as COM-style interfaces, plus its class
 * factory and the helpers that start the chosen command. GetClassObject creates a ClassFactory,
 * and CreateInstance creates a ShellExt, which reads its display settings from the registry when
 * constructed. Objects are used in a set order. Initialize stores the selection, and
 * QueryContextMenu copies it into medium_ and fills tables_ from the installation's description
 * file. InvokeCommand then resolves an offset against those same tables and starts a command line
 * through StartCommandLine, with failures going to ReportProblem. Load derives the label that
 * GetIconLocation and Extract use, and every live object is counted in ObjectCounter.
 */
#include "menu_ext/shell_ext.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <new>
#include <optional>

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include "common/file_list.h"
#include "menu_ext/label_icon.h"

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace tovu::menu_ext {
namespace {

using platform::RegHive;

constexpr char kHelpText[] = " shell extension's help";
constexpr uint32_t kWmDrawItem = 0x2B;
constexpr uint32_t kWmMeasureItem = 0x2C;
// Upper bound on the label length in characters; Load clamps the Maxtext setting into
// 0..kMaxLabel.
constexpr int32_t kMaxLabel = 259;

// The selection's own extension: from the last dot of the file name, with
// the dot, lower-cased; empty when the name has none.
std::string ExtensionOf(const std::string& path) {
  // The dot only counts if it lies inside the last path component. For "/a.b/file", the dot at 3
  // is before the name start 5, so the result is empty; "/x/d e.PDF" gives ".pdf".
  const size_t slash = path.find_last_of('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || dot < name) return {};
  return LowerText(std::string_view(path).substr(dot));
}

// An icon file at |size|×|size| as a premultiplied ARGB32 surface, or null.
cairo_surface_t* LoadIconSurface(const std::string& path, int size) {
  if (path.empty() || size <= 0) return nullptr;
  // Decodes and scales in one step to exactly size×size, ignoring aspect ratio; any load error is
  // discarded and only shows up as a null pixbuf.
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file_at_scale(path.c_str(), size, size, FALSE, nullptr);
  if (!loaded) return nullptr;
  // Guarantees four channels, so the x * 4 pixel step below is valid even for sources without
  // alpha.
  GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  if (!pixbuf) return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    g_object_unref(pixbuf);
    return nullptr;
  }
  // Cairo requires a flush before its pixel memory is written directly and mark_dirty afterwards;
  // without them cairo may use stale cached data.
  cairo_surface_flush(surface);
  unsigned char* out = cairo_image_surface_get_data(surface);
  const int out_stride = cairo_image_surface_get_stride(surface);
  const guchar* in = gdk_pixbuf_read_pixels(pixbuf);
  const int in_stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < size; ++y) {
    // Rows are addressed through each buffer's own stride, since padding can make a stride wider
    // than size * 4.
    auto* row = reinterpret_cast<uint32_t*>(out + y * out_stride);
    for (int x = 0; x < size; ++x) {
      const guchar* p = in + y * in_stride + x * 4;
      const uint32_t a = p[3];
      // Premultiplies with rounding. With alpha 128, a channel of 255 becomes (255*128+127)/255 =
      // 128, and alpha 0 zeroes all colour.
      auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
      // Gdk pixels are R,G,B,A bytes; cairo ARGB32 is a native 32-bit word with A in bits 24-31,
      // then R, G and B.
      row[x] = (a << 24) | (pre(p[0]) << 16) | (pre(p[1]) << 8) | pre(p[2]);
    }
  }
  cairo_surface_mark_dirty(surface);
  g_object_unref(pixbuf);
  return surface;
}

bool IsFile(const std::string& path) {
  return g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR);
}

}  // namespace

std::atomic<int32_t>& ObjectCounter() {
  // A function-local static, so the counter exists before any object is constructed and is
  // initialised once even under concurrent first calls.
  static std::atomic<int32_t> counter{0};
  return counter;
}

std::string SettingsKey() { return std::string("CLSID\\") + kMenuvineClsidText + "\\Settings"; }

std::string ModulePath() {
  // The address of a static inside this library is passed so the platform lookup resolves the
  // library holding this code, not the host program.
  static const char anchor = 0;
  return platform::ModulePath(&anchor);
}

std::string ModuleFolderWithSeparator() {
  static const char anchor = 0;
  std::string folder = platform::ModuleFolder(&anchor);
  // An empty folder becomes "/", so appended relative names such as "icon/logo.ico" always get a
  // separator.
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder;
}

std::string BuildDispatchCommandLine(const std::string& hub_path, const std::string* custom,
                                     const std::string& command, const Selection& paths) {
  std::string line = "\"" + hub_path + "\"";
  // A present but empty Custom still adds a space, which gives two spaces before -t=dispatch.
  if (custom) line += " " + *custom;
  line += " -t=dispatch ";
  // The command comes from the menu description file: quoted, so a space
  // in it cannot add hub switches.
  line += platform::QuoteArgument("-o=" + command);
  // The list is quoted even when it has no spaces, so a path with quotes or backslashes stays
  // inside one argument.
  line += " " + platform::QuoteArgumentAlways("-l=" + JoinFileList(paths));
  return line;
}

bool StartCommandLine(const std::string& command_line, int* error_code, std::string* error,
                      const std::string& working_folder) {
  std::string program;
  std::string parameters;
  // A quoted program ends at the next quote. Without a closing quote, the rest of the line is the
  // program and there are no parameters.
  if (!command_line.empty() && command_line[0] == '"') {
    const size_t close = command_line.find('"', 1);
    program = command_line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos) parameters = command_line.substr(close + 1);
  } else {
    // An unquoted program with spaces: the shortest prefix that names a file.
    size_t end = command_line.find(' ');
    // Tries growing prefixes ending at each space. For "/s/My App/run -o=c", "/s/My" is not a
    // file, "/s/My App/run" is, so parameters become " -o=c".
    while (end != std::string::npos && !IsFile(command_line.substr(0, end)))
      end = command_line.find(' ', end + 1);
    // No prefix before a space names a file. If the whole line is not a file and has a space, the
    // first split word is the program and everything from the first space is passed on; otherwise
    // the whole line is the program.
    if (end == std::string::npos) {
      const std::vector<std::string> words = platform::SplitCommandLine(command_line);
      program = words.empty() ? std::string() : words[0];
      end = command_line.find(' ');
      if (!IsFile(command_line) && end != std::string::npos) {
        parameters = command_line.substr(end);
      } else {
        program = command_line;
      }
    } else {
      program = command_line.substr(0, end);
      parameters = command_line.substr(end);
    }
  }
  // Checks that the program can be located before starting it, so a missing program is reported
  // with code 2 and never reaches StartProgram.
  if (program.empty() || platform::FindProgram(program).empty()) {
    if (error_code) *error_code = 2;  // file not found
    if (error) *error = "no program " + program;
    return false;
  }
  std::string reason;
  // The process handle is not kept or waited for; the caller gets control back as soon as the
  // start succeeds.
  auto process = platform::StartProgram(program, parameters, working_folder, &reason);
  if (!process) {
    if (error_code) *error_code = 5;  // access denied / not startable
    if (error) *error = reason;
    return false;
  }
  return true;
}

namespace {

bool HasDisplay() {
  // A variable that is set but empty does not count as a display.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

void ShowProblemBox(const std::string& text, const ProblemBox& box) {
  // Without a display or the helper program beside the library, the box is skipped silently; the
  // text has already been written to stderr and the log.
  if (!HasDisplay()) return;
  const std::string program = ModuleFolderWithSeparator() + "Tipbox.exe";
  if (!g_file_test(program.c_str(), G_FILE_TEST_IS_EXECUTABLE)) return;
  std::vector<std::string> args = {"--caption=" + box.caption};
  if (box.error_icon) args.push_back("--error");
  args.push_back(text);
  auto process = platform::StartProgram(program, platform::JoinCommandLine(args));
  // Wait(-1) blocks until the box closes, and happens only when the caller asks for it.
  if (process && box.wait) process->Wait(-1);
}

}  // namespace

void ReportProblem(const std::string& text, const ProblemBox* box) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  // The log is only written once the config folder exists or could be created, with owner-only
  // permissions.
  if (const std::string folder = platform::ConfigFolder();
      !folder.empty() && platform::MakeFolders(folder, 0700)) {
    if (std::ofstream log(platform::JoinPath(folder, "Menuvine.log"), std::ios::app); log) {
      // The timestamp is in UTC; if formatting fails, the line is written without a stamp rather
      // than dropped.
      GDateTime* now = g_date_time_new_now_utc();
      gchar* stamp = g_date_time_format(now, "%Y-%m-%d %H:%M:%S");
      log << (stamp ? stamp : "") << " " << text << "\n";
      g_free(stamp);
      g_date_time_unref(now);
    }
  }
  // The box comes last, so stderr and the log are written even when no box can be shown.
  if (box) ShowProblemBox(text, *box);
}

// --- ShellExt ---------------------------------------------------------------

ShellExt::ShellExt() {
  // Counted before anything else so the destructor's decrement always balances, even when the
  // settings key is missing.
  ++ObjectCounter();
  module_path_ = ModulePath();
  const std::string key = SettingsKey();
  // Without the settings key every setting keeps its default: icons shown, no dynamic icons, label
  // limit 25, no custom icon.
  if (!platform::RegKeyExists(RegHive::kClassesRoot, key)) return;
  if (auto v = platform::RegQueryValue(RegHive::kClassesRoot, key, "Dynamic"))
    dynamic_icons_ = v->type == platform::RegType::kDword && v->dword != 0;
  if (auto v = platform::RegQueryValue(RegHive::kClassesRoot, key, "Maxtext");
      v && v->type == platform::RegType::kDword)
    label_limit_ = static_cast<int32_t>(v->dword);
  if (auto v = platform::RegQueryValue(RegHive::kClassesRoot, key, "ShowIcon");
      v && v->type == platform::RegType::kDword)
    show_icons_ = v->dword != 0;
  if (auto v = platform::RegQueryString(RegHive::kClassesRoot, key, "CustomIcon")) {
    custom_icon_ = true;
    // The custom icon path is cut to its first 260 characters.
    icon_path_ = v->substr(0, 260);
  }
}

ShellExt::~ShellExt() { --ObjectCounter(); }

HResult ShellExt::QueryInterface(const Guid& iid, void** out) {
  if (!out) return kEInvalidArg;
  // IUnknown maps to the IShellExtInitFace base. Each static_cast picks a different base
  // subobject, so all callers asking for IUnknown get the same pointer.
  if (iid == kIidUnknown || iid == kIidShellExtInit) {
    *out = static_cast<IShellExtInitFace*>(this);
  } else if (iid == kIidContextMenu || iid == kIidContextMenu2 || iid == kIidContextMenu3) {
    *out = static_cast<IContextMenuFace*>(this);
  } else if (iid == kIidPersistFile) {
    *out = static_cast<IPersistFileFace*>(this);
  } else if (iid == kIidExtractIconW) {
    *out = static_cast<IExtractIconFace*>(this);
  } else {
    *out = nullptr;
    return kENoInterface;
  }
  // Every successful query adds one reference, which the caller must release.
  AddRef();
  return kSOk;
}

uint32_t ShellExt::AddRef() { return static_cast<uint32_t>(++ref_count_); }

uint32_t ShellExt::Release() {
  const int32_t left = --ref_count_;
  // The object deletes itself on the last release; its destructor then decrements ObjectCounter.
  if (left == 0) delete this;
  return static_cast<uint32_t>(left);
}

HResult ShellExt::Initialize(const Selection* selection) {
  // Earlier state is cleared first, so a null selection leaves the object with no data object and
  // QueryContextMenu adds nothing.
  has_data_object_ = false;
  data_object_.clear();
  if (!selection) return kSOk;
  has_data_object_ = true;
  data_object_ = *selection;
  // An empty selection still marks a data object as present but is refused; first_path_ and
  // first_extension_ are not updated in that case.
  if (data_object_.empty()) return kEInvalidArg;
  first_path_ = data_object_.front();
  first_extension_ = ExtensionOf(first_path_);
  return kSOk;
}

HResult ShellExt::QueryContextMenu(MenuModel* menu, uint32_t index, uint32_t first_id,
                                   uint32_t /*last_id*/, uint32_t /*flags*/) {
  if (!menu || !has_data_object_) return kSOk;
  // The selection is snapshotted at menu-build time; RunCommand sends exactly this snapshot.
  medium_ = data_object_;
  file_count_ = static_cast<uint32_t>(medium_.size());
  // Every early return reports kSOk, which the caller reads as zero menu ids used.
  if (first_path_.empty() || !g_file_test(first_path_.c_str(), G_FILE_TEST_EXISTS)) return kSOk;
  const bool is_folder = g_file_test(first_path_.c_str(), G_FILE_TEST_IS_DIR);
  // REG_SZ only: another type counts as no folder.
  const auto install = platform::RegQueryValue(RegHive::kCurrentUser, "Software\\TOVUINFO",
                                               "InstallPath");
  // An InstallPath that is not a string, or is missing, counts as no installation, so no menu is
  // built.
  install_folder_ = install && install->type == platform::RegType::kSz ? install->text : "";
  if (install_folder_.empty()) return kSOk;
  if (first_extension_.empty()) return kSOk;
  // Tables are cleared only once a menu may be built, so a later invocation resolves against this
  // menu's commands.
  tables_.Clear();
  const std::string icon_folder = platform::JoinPath(install_folder_, "icon");
  if (!LoadModelFile(platform::JoinPath(icon_folder, "Mission.json"), first_extension_, &tables_))
    return kSOk;
  // For a folder the tables are loaded, but no items are added and zero ids are reported.
  if (is_folder) return kSOk;
  IconContext icons;
  icons.icon_folder = icon_folder;
  icons.fallback_icon = ModuleFolderWithSeparator() + "icon/logo.ico";
  icons.show_icons = show_icons_;
  icons.last_icon = &icon_path_;
  // The result carries BuildMenu's return value, the number of menu ids it used.
  return static_cast<HResult>(BuildMenu(&tables_, menu, index, first_id, icons));
}

HResult ShellExt::InvokeCommand(const Verb& verb, int /*show_command*/) {
  // Only numeric offsets are accepted; a verb given as text is refused.
  if (verb.is_text) return kEInvalidArg;
  return RunCommand(verb.offset);
}

HResult ShellExt::RunCommand(uint32_t offset) {
  const std::string key = SettingsKey();
  if (!platform::RegKeyExists(RegHive::kClassesRoot, key)) return kEFail;
  const std::optional<std::string> hub = platform::RegQueryString(RegHive::kClassesRoot, key, "Path");
  if (!hub) return kEFail;
  const std::optional<std::string> custom =
      platform::RegQueryString(RegHive::kClassesRoot, key, "Custom");
  std::string command = "default";
  // An offset past the end falls back to the first command. With no tables (no menu built) the
  // command is "default".
  if (!tables_.commands.empty())
    command = offset < tables_.commands.size() ? tables_.commands[offset] : tables_.commands[0];
  // Only the first file_count_ entries of the snapshot are sent; both are set together in
  // QueryContextMenu.
  const Selection files(medium_.begin(), medium_.begin() + file_count_);
  const std::string line =
      BuildDispatchCommandLine(*hub, custom ? &*custom : nullptr, command, files);
  int code = 0;
  // A failed start is reported to the user, with a non-waiting box, but the call still returns
  // kSOk.
  if (!StartCommandLine(line, &code, nullptr)) {
    const ProblemBox box{"Tips", true, false};
    ReportProblem("Error in CreateProcess (" + std::to_string(code) +
                      "): Is this command correct?\r\n" + line,
                  &box);
  }
  return kSOk;
}

HResult ShellExt::GetCommandString(uint32_t /*offset*/, uint32_t type, std::u16string* buffer,
                                   uint32_t size) {
  if (type != kGcsHelpTextA && type != kGcsHelpTextW) return kENotImpl;
  if (!buffer) return kEInvalidArg;
  // The ASCII help text is widened one char per char16_t.
  std::u16string text(kHelpText, kHelpText + sizeof(kHelpText) - 1);
  // Size counts room for a terminator. Size 5 gives the first 4 characters, and size 0 gives an
  // empty string.
  if (size == 0) {
    buffer->clear();
  } else {
    *buffer = text.substr(0, size - 1);
  }
  return kSOk;
}

HResult ShellExt::HandleMenuMsg(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  return HandleMenuMsg2(msg, wparam, lparam, nullptr);
}

HResult ShellExt::HandleMenuMsg2(uint32_t msg, uintptr_t /*wparam*/, intptr_t lparam,
                                 intptr_t* result) {
  // The menu model carries icon paths; nothing is drawn by the owner here,
  // the messages only report that they were handled.
  if ((msg == kWmMeasureItem || msg == kWmDrawItem) && lparam != 0 && result) *result = 1;
  return kSOk;
}

HResult ShellExt::Load(const std::string& file_name, uint32_t /*mode*/) {
  std::string ext = ExtensionOf(file_name);
  if (!ext.empty()) ext.erase(0, 1);
  // Negative Maxtext values clamp to 0, giving an empty label, and values above kMaxLabel clamp to
  // it.
  const size_t keep = static_cast<size_t>(std::max(0, std::min(label_limit_, kMaxLabel)));
  // Keep whole characters.
  const char* end = ext.c_str();
  size_t chars = 0;
  // Counts UTF-8 characters rather than bytes, so a cut never splits a multi-byte sequence.
  while (*end && chars < keep) {
    end = g_utf8_next_char(end);
    ++chars;
  }
  ext.resize(static_cast<size_t>(end - ext.c_str()));
  // Upper-casing runs after the cut. "/x/archive.tar.gzip" with limit 3 gives "gzip", then "gzi",
  // then "GZI".
  gchar* upper = g_utf8_strup(ext.c_str(), -1);
  label_ = upper;
  g_free(upper);
  return kSOk;
}

HResult ShellExt::Save(const std::string&, bool) { return kENotImpl; }
HResult ShellExt::IsDirty() { return kENotImpl; }

HResult ShellExt::GetIconLocation(uint32_t flags, std::string* buffer, uint32_t size, int* index,
                                  uint32_t* out_flags) {
  // The output flags are reset even on failure, so callers never see stale bits.
  if (out_flags) *out_flags = 0;
  if (!buffer) return kEInvalidArg;
  auto write = [&](const std::string& text) {
    *buffer = size == 0 ? std::string() : text.substr(0, size - 1);
  };
  // The named dynamic location is used only when the default icon was not asked for, a label
  // exists, dynamic icons are on and the buffer has room; otherwise the file path is given.
  if (!(flags & kGilDefaultIcon) && !label_.empty() && dynamic_icons_) {
    if (size != 0) {
      write("NppShellIcon" + label_);
      if (index) *index = 0;
      if (out_flags) *out_flags |= kGilNotFilename;
      return kSOk;
    }
  }
  // This path is also truncated to size - 1 characters, and the not-a-filename flag stays clear.
  write(custom_icon_ ? icon_path_ : module_path_);
  if (index) *index = 0;
  return kSOk;
}

HResult ShellExt::Extract(const std::string& /*location*/, uint32_t /*index*/,
                          cairo_surface_t** large, cairo_surface_t** small, uint32_t sizes) {
  // The low 16 bits hold the large size and the high 16 bits the small size; 48 | (16 << 16) gives
  // 48 and 16.
  const int large_size = static_cast<int>(sizes & 0xFFFF);
  const int small_size = static_cast<int>(sizes >> 16);
  // The library's own icon stands in when the object's icon cannot be read.
  const std::string fallback = ModuleFolderWithSeparator() + "icon/logo.ico";
  auto load = [&](int size) {
    cairo_surface_t* icon = LoadIconSurface(icon_path_, size);
    return icon ? icon : LoadIconSurface(fallback, size);
  };
  auto clear = [&] {
    // Destroys any surface already produced, so a failure never hands back half a pair.
    if (large && *large) cairo_surface_destroy(*large);
    if (small && *small) cairo_surface_destroy(*small);
    if (large) *large = nullptr;
    if (small) *small = nullptr;
  };
  // Outputs are nulled before loading, so whatever the caller passed in is never destroyed.
  if (large) *large = nullptr;
  if (small) *small = nullptr;
  if (large && !(*large = load(large_size))) {
    clear();
    return kSFalse;
  }
  if (small && !(*small = load(small_size))) {
    clear();
    return kSFalse;
  }
  // The label is drawn only on a large icon of at least 32 pixels, never on the small one.
  if (dynamic_icons_ && large && large_size >= 32 && !label_.empty())
    DrawExtensionLabel(*large, label_);
  return kSOk;
}

// --- ClassFactory -----------------------------------------------------------

ClassFactory::ClassFactory() { ++ObjectCounter(); }
ClassFactory::~ClassFactory() { --ObjectCounter(); }

HResult ClassFactory::QueryInterface(const Guid& iid, void** out) {
  if (!out) return kEInvalidArg;
  if (iid == kIidUnknown || iid == kIidClassFactory) {
    *out = static_cast<IClassFactoryFace*>(this);
    AddRef();
    return kSOk;
  }
  *out = nullptr;
  return kENoInterface;
}

uint32_t ClassFactory::AddRef() { return static_cast<uint32_t>(++ref_count_); }

uint32_t ClassFactory::Release() {
  const int32_t left = --ref_count_;
  if (left == 0) delete this;
  return static_cast<uint32_t>(left);
}

HResult ClassFactory::CreateInstance(IUnknownFace* outer, const Guid& iid, void** out) {
  if (out) *out = nullptr;
  if (outer) return kClassENoAggregation;
  // Allocation failure returns a code instead of throwing.
  ShellExt* object = new (std::nothrow) ShellExt();
  if (!object) return kEOutOfMemory;
  // Held across the query so an unknown interface frees the object.
  object->AddRef();
  const HResult hr = object->QueryInterface(iid, out);
  // This release drops the temporary hold. After a successful query the caller's reference keeps
  // the object alive; after a failed one the count reaches zero and the object is deleted.
  object->Release();
  return hr;
}

HResult ClassFactory::LockServer(bool) { return kSOk; }

HResult GetClassObject(const Guid& clsid, const Guid& iid, void** out) {
  if (!out) return kEInvalidArg;
  *out = nullptr;
  // Any other class id is refused with out already nulled.
  if (!(clsid == kMenuvineClsid)) return kClassEClassNotAvailable;
  ClassFactory* factory = new (std::nothrow) ClassFactory();
  if (!factory) return kEOutOfMemory;
  // Same hold-query-release pattern as CreateInstance, so a refused interface frees the new
  // factory.
  factory->AddRef();
  const HResult hr = factory->QueryInterface(iid, out);
  factory->Release();
  return hr;
}

}  // namespace tovu::menu_ext
