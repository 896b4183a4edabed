#include "tools/frame/module_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/support/hermetic.h"
#include "tools/frame/headless.h"

namespace tovu::tools {
namespace {

namespace fs = std::filesystem;

const ToolShell kShell{"Test.exe", "pdfedit", "Shell title", "Test.modules.so"};

TEST(ModuleLibraryTest, PackageNamedForTheLibraryTheLoaderMisses) {
  const std::string list = "libqpdf.so.29 libqpdf29\nlibpoppler-glib.so.8 libpoppler-glib8\n";
  struct Case {
    const char* error;
    const char* want;
  } cases[] = {
      {"/opt/t/Quillary.modules.so: libqpdf.so.29: cannot open shared object file: No such file or directory",
       "libqpdf29"},
      {"libpoppler-glib.so.8: cannot open shared object file: No such file or directory", "libpoppler-glib8"},
      // Not listed: its own name is the best hint.
      {"/x/A.modules.so: libvips.so.42: cannot open shared object file: No such file", "libvips.so.42"},
      // The module library itself is missing: nothing to install, reinstall.
      {"/opt/t/Quillary.modules.so: cannot open shared object file: No such file or directory", ""},
      {"/opt/t/Quillary.modules.so: undefined symbol: _ZN4tovu3fooEv", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PackageForLoadError(c.error, list), c.want) << c.error;
}

// Without the library its modules need, the program still has every module
// of its package, each naming the package; with it, the library's modules.
TEST(ModuleLibraryTest, StartsWithoutAMissingLibraryAndNamesItsPackage) {
  const std::string missing = testing::MakeScratchDir("modules_missing");
  fs::copy_file(TOVU_TEST_MODULES, missing + "/Test.modules.so");
  ASSERT_TRUE(testing::WriteFile(missing + "/Test.modules.so.packages",
                                 "libc.so.6 libc6\nlibtovu_gone_test.so tovu-gone-package\n"));
  std::string why;
  ToolProgram program = LoadToolProgram(kShell, missing, &why);
  EXPECT_NE(why.find("libtovu_gone_test.so"), std::string::npos) << why;
  EXPECT_EQ(program.title, "Shell title");
  ASSERT_EQ(program.modules.size(), 11u);  // the editing package's modules
  const ModuleSpec* rotate = FindModule(program, "pdfrotate");
  ASSERT_NE(rotate, nullptr);
  EXPECT_EQ(rotate->missing_runtime(), "tovu-gone-package");

  const std::string file = missing + "/a.pdf";
  ASSERT_TRUE(testing::WriteFile(file, "%PDF-1.4\n"));
  std::ostringstream out, err;
  EXPECT_NE(RunHeadless(program, {"--module", "pdfrotate", file}, out, err), 0);
  EXPECT_NE(out.str().find("tovu-gone-package"), std::string::npos) << out.str();

  // No module library at all: reinstall, nothing to install by name.
  const std::string empty = testing::MakeScratchDir("modules_none");
  program = LoadToolProgram(kShell, empty, &why);
  ASSERT_FALSE(program.modules.empty());
  EXPECT_EQ(program.modules[0].missing_runtime(), "");
  EXPECT_NE(program.modules[0].notice.find("重新安装"), std::string::npos);

  // With what it needs loaded, the library's own program (its title and
  // its one module, which reaches the other library).
  ASSERT_NE(dlopen(TOVU_GONE_LIBRARY, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
  const std::string present = testing::MakeScratchDir("modules_present");
  fs::copy_file(TOVU_TEST_MODULES, present + "/Test.modules.so");
  program = LoadToolProgram(kShell, present, &why);
  EXPECT_EQ(why, "");
  EXPECT_EQ(program.title, "Loaded modules");
  ASSERT_EQ(program.modules.size(), 1u);
  EXPECT_EQ(program.modules[0].missing_runtime, nullptr);
  ASSERT_TRUE(testing::WriteFile(file, "%PDF-1.4\n%%EOF\n"));
  std::ostringstream out2, err2;
  EXPECT_EQ(RunHeadless(program, {"--module", "pdfmerge", file}, out2, err2), 0) << out2.str() << err2.str();
  EXPECT_NE(out2.str().find("42"), std::string::npos) << out2.str();
}

}  // namespace
}  // namespace tovu::tools
