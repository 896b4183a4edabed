#include "platform/dynlib.h"

#include <dlfcn.h>
#include <glib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/test_util.h"
#include "tests/support/hermetic.h"

namespace tovu::platform {
namespace {

TEST(SDKInstanceTest, LoadsOnceAndFindsEntryPoints) {
  SDKInstance sdk(TOVU_TEST_SERVER);
  auto answer = sdk.GetFunctionAs<int (*)()>("TestAnswer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_TRUE(sdk.loaded());
  EXPECT_EQ(sdk.GetFunction("NoSuchExport"), nullptr);
}

// A library whose calls cannot all be bound: refused when everything is
// bound at load, loaded (its other entry points usable) when calls are
// bound at first use. Both load the test server alike.
TEST(LoadLibraryTest, BindingNowRefusesWhatBindingLazilyLoads) {
  std::string error;
  EXPECT_EQ(LoadLibraryByPath(TOVU_UNRESOLVED_CALL, nullptr, &error), nullptr);
  EXPECT_NE(error.find("tovu_function_nobody_defines"), std::string::npos) << error;

  void* lazy = LoadLibraryBindingLazily(TOVU_UNRESOLVED_CALL, nullptr, &error);
  ASSERT_NE(lazy, nullptr) << error;
  EXPECT_NE(LookupFunction(lazy, "CallsTheMissingFunction"), nullptr);

  void* server = LoadLibraryBindingLazily(TOVU_TEST_SERVER);
  ASSERT_NE(server, nullptr);
  auto answer = reinterpret_cast<int (*)()>(LookupFunction(server, "TestAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  int code = 0;
  EXPECT_EQ(LoadLibraryBindingLazily("/nonexistent/Missing.dll", &code), nullptr);
  EXPECT_EQ(code, 126);
}

std::vector<std::string>& SinkLines() {
  static std::vector<std::string> lines;
  return lines;
}

// A failed load is reported once, to the program's log, never to the
// console.
TEST(SDKInstanceTest, FailedLoadIsReportedOnceToTheSinkOnly) {
  struct Case {
    const char* name;
    std::string path;
    const char* code;
  };
  std::string text_file = testing::MakeScratchDir("dyn") + "/NotALibrary.dll";
  ASSERT_TRUE(testing::WriteFile(text_file, "not a library"));
  const Case cases[] = {
      {"missing file", testing::SandboxRoot() + "/Netsling.dll", "126"},
      {"not a library", text_file, "193"},
  };
  SetLoadFailureSink([](const std::string& line) { SinkLines().push_back(line); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SinkLines().clear();
    SDKInstance sdk(c.path);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(sdk.GetFunction("http_init"), nullptr);
    EXPECT_EQ(sdk.GetFunction("create_post_request"), nullptr);
    EXPECT_FALSE(sdk.Load());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(SinkLines(), std::vector<std::string>{std::string("LoadLibraryA error: ") + c.code +
                                                    " " + c.path});
  }
  SetLoadFailureSink(nullptr);
  ::testing::internal::CaptureStdout();
  SDKInstance unreported(testing::SandboxRoot() + "/Other.dll");
  EXPECT_FALSE(unreported.Load());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "no sink: nothing anywhere";
}

// Counts lookups behind the cache; a name listed in |late| appears only on
// the second lookup, as an entry point that was missing at first.
class CountingSDK : public SDKInstance {
 public:
  using SDKInstance::SDKInstance;
  int lookups = 0;
  bool late_available = false;

 protected:
  void* Resolve(void* library, const std::string& name) override {
    ++lookups;
    if (name == "Late") return late_available ? SDKInstance::Resolve(library, "TestAnswer") : nullptr;
    return SDKInstance::Resolve(library, name);
  }
};

TEST(SDKInstanceTest, HitsAreCachedMissesAreAskedAgain) {
  CountingSDK sdk(TOVU_TEST_SERVER);
  void* first = sdk.GetFunction("TestAnswer");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(sdk.GetFunction("TestAnswer"), first);
  EXPECT_EQ(sdk.lookups, 1);

  EXPECT_EQ(sdk.GetFunction("Late"), nullptr);
  EXPECT_EQ(sdk.lookups, 2);
  sdk.late_available = true;
  EXPECT_EQ(sdk.GetFunction("Late"), first);  // not remembered as missing
  EXPECT_EQ(sdk.lookups, 3);
  EXPECT_EQ(sdk.GetFunction("Late"), first);
  EXPECT_EQ(sdk.lookups, 3);
}

// A library on this system that has no registration entry points.
std::string LibraryOf(const void* address) {
  Dl_info info{};
  return dladdr(address, &info) && info.dli_fname ? info.dli_fname : "";
}

TEST(Regsvr32Test, CallsTheRegistrationEntryPoints) {
  std::string marker = testing::MakeScratchDir("regsvr") + "/trace";
  std::vector<std::string> env = {"TOVU_TEST_SERVER_MARKER=" + marker};
  auto reg = test::RunTool({TOVU_REGSVR32_EXE, "/s", TOVU_TEST_SERVER}, env);
  EXPECT_EQ(reg.exit_code, 0) << reg.err;
  EXPECT_EQ(reg.out + reg.err, "");  // silent
  auto unreg = test::RunTool({TOVU_REGSVR32_EXE, "/u", TOVU_TEST_SERVER}, env);
  EXPECT_EQ(unreg.exit_code, 0) << unreg.err;
  EXPECT_NE(unreg.out.find("DllUnregisterServer"), std::string::npos);  // one line, no dialog
  EXPECT_EQ(testing::ReadFile(marker), "register\nunregister\n");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exit_code;
  } cases[] = {
      {"missing library", {"/s", testing::SandboxRoot() + "/Menuvine.dll"}, {}, 3},
      {"not a library", {"/s", "/bin/true"}, {}, 3},
      {"no entry point", {"/s", LibraryOf(reinterpret_cast<const void*>(&g_strdup))}, {}, 4},
      {"entry point fails", {"/s", TOVU_TEST_SERVER}, {"TOVU_TEST_SERVER_FAIL=1"}, 5},
      {"no library named", {"/s"}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), TOVU_REGSVR32_EXE);
    EXPECT_EQ(test::RunTool(argv, c.env).exit_code, c.exit_code);
  }
}

}  // namespace
}  // namespace tovu::platform
