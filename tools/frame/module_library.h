// A tool program's modules in a library of their own beside the program
// ("<Program>.modules.so"), so that the program starts even when a library
// the modules need (qpdf, poppler, libvips ...) is missing on the machine:
// its window then shows every module with the system package to install,
// and a headless run fails each file with that package's name.
//
// The module library exports one entry point, "tovu_tool_program"
// (TOVU_TOOL_MODULES below), giving the program's modules; it is bound once
// into ModuleLibraryBinding, a missing entry point reported by name. Beside
// the library, "<library>.packages" lists "soname package" lines (made at
// build time from the library's dependencies) to name the package for a
// missing library.
//
// Thread: LoadToolProgram on the main thread before any work starts. The
// library stays loaded until the process ends. Nothing throws.
#pragma once

#include <string>

#include "tools/frame/module.h"

namespace tovu::tools {

// What a program knows without its module library.
struct ToolShell {
  std::string program;  // "Quillary.exe"
  std::string package;  // catalogue package key, "pdfedit"
  std::string title;    // window title
  std::string library;  // file name of the module library, "Quillary.modules.so"
};

using ToolProgramEntry = const ToolProgram* (*)();

// The module library's entry points.
struct ModuleLibraryBinding {
  ToolProgramEntry tool_program = nullptr;  // "tovu_tool_program"
};

// |shell.library| loaded from |folder|: its program, or, when it cannot be
// loaded, |shell|'s catalogue modules each reporting what is missing
// (|why|, when given, gets the loader's words; empty when it loaded).
ToolProgram LoadToolProgram(const ToolShell& shell, const std::string& folder, std::string* why = nullptr);

// |shell|'s catalogue modules, each failing: with |package| to install
// when given, else with |words| saying what to do.
ToolProgram MissingModulesProgram(const ToolShell& shell, const std::string& package,
                                  const std::string& words);

// What to install for the loader's error |load_error| by the "soname
// package" lines of |packages_list|: the package of the library the error
// names, that library's own name when it is not listed, or empty when the
// error does not name a missing library.
std::string PackageForLoadError(const std::string& load_error, const std::string& packages_list);

}  // namespace tovu::tools

// In the module library: exports the entry point returning |program_fn|()'s
// program (built once).
#define TOVU_TOOL_MODULES(program_fn)                                                   \
  extern "C" __attribute__((visibility("default"))) const ::tovu::tools::ToolProgram* \
  tovu_tool_program() {                                                               \
    static const ::tovu::tools::ToolProgram program = program_fn();                    \
    return &program;                                                                  \
  }
