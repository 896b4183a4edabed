/*
 * Loads a tool program's module library with dlopen and takes its modules from the exported entry
 * point. When loading or binding fails, the loader's error is matched against the library's
 * ".packages" list to name a package to install. The program is then built from the catalogue rows
 * of the shell's package, each module failing every run with kMissingRuntime.
 */
#include "tools/frame/module_library.h"

#include <dlfcn.h>

#include <fstream>
#include <sstream>

#include "common/text.h"
#include "hub/core/catalogue.h"
#include "tools/frame/job.h"

namespace tovu::tools {

namespace {

// A missing list file gives empty text, so no line matches and the soname itself is reported.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Binds the library's entry points; false with |why| naming a missing one.
bool Bind(void* handle, ModuleLibraryBinding* binding, std::string* why) {
  binding->tool_program = reinterpret_cast<ToolProgramEntry>(dlsym(handle, "tovu_tool_program"));
  if (!binding->tool_program) {
    *why = "entry point tovu_tool_program missing";
    return false;
  }
  return true;
}

}  // namespace

std::string PackageForLoadError(const std::string& load_error, const std::string& packages_list) {
  // "libqpdf.so.29: cannot open shared object file: No such file or directory"
  const std::string marker = ": cannot open shared object file";
  const size_t end = load_error.find(marker);
  if (end == std::string::npos) return {};
  // The soname is the word just before the marker. For "libqpdf.so.29: cannot open ..." there is
  // no space before it, so start is npos and the whole prefix is taken.
  const size_t start = load_error.rfind(' ', end);
  std::string soname = load_error.substr(start == std::string::npos ? 0 : start + 1,
                                         end - (start == std::string::npos ? 0 : start + 1));
  if (soname.find('/') != std::string::npos) return {};  // the module library itself
  std::istringstream lines(packages_list);
  std::string name, package;
  // Reads whitespace-separated pairs; the first pair with a matching name wins.
  while (lines >> name >> package)
    if (name == soname) return package;
  return soname;
}

ToolProgram MissingModulesProgram(const ToolShell& shell, const std::string& package,
                                  const std::string& words) {
  ToolProgram program{shell.program, shell.package, shell.title, {}};
  const std::u16string catalogue_package = Utf8ToUtf16(shell.package);
  for (const hub::ModuleRow& row : hub::ModuleTable()) {
    if (row.package != catalogue_package) continue;
    ModuleSpec m;
    m.id = Utf16ToUtf8(row.id);
    // The input kinds are fixed here rather than taken from the catalogue row.
    m.inputs = {InputKind::kPdf, InputKind::kImage, InputKind::kWord, InputKind::kSheet, InputKind::kSlides};
    // A package name goes through the frame's own words for it.
    m.missing_runtime = [package] { return package; };
    m.notice = words;
    m.run = [words](const std::vector<std::string>&, Job&) {
      return ItemResult::Fail(ErrorKind::kMissingRuntime, words);
    };
    program.modules.push_back(std::move(m));
  }
  return program;
}

ToolProgram LoadToolProgram(const ToolShell& shell, const std::string& folder, std::string* why) {
  // RTLD_NOW makes a missing dependency fail here, at load time, where its name can be read from
  // dlerror.
  const std::string path = folder + "/" + shell.library;
  std::string error;
  // Local: the library's own copies of what it links stay its own.
  if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    ModuleLibraryBinding binding;
    if (Bind(handle, &binding, &error)) {
      if (why) why->clear();
      // The program is copied out; the handle is never closed, so the functions it holds stay
      // callable.
      return *binding.tool_program();
    }
  } else {
    const char* text = dlerror();
    error = text ? text : "cannot load " + path;
  }
  if (why) *why = error;
  // A missing entry point or a missing module library yields no package name, so the reinstall
  // words are used instead.
  const std::string package = PackageForLoadError(error, ReadText(path + ".packages"));
  return MissingModulesProgram(shell, package,
                               package.empty() ? "本工具的功能模块无法载入，请重新安装本工具（" + error + "）"
                                               : std::string());
}

}  // namespace tovu::tools
