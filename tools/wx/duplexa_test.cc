#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/hermetic.h"
#include "tools/frame/headless.h"
#include "tools/wx/wx_modules.h"

namespace tovu::tools::wx {
namespace {

TEST(DuplexaTest, TheChatHelperSaysItCannotRunHere) {
  const ToolProgram program = DuplexaProgram();
  ASSERT_EQ(program.modules.size(), 1u);
  EXPECT_NE(program.modules[0].notice.find("不能在这个桌面上运行"), std::string::npos);
  std::ostringstream out, err;
  // Nothing to choose: a run without files is the module's own answer.
  EXPECT_EQ(RunHeadless(program, {"--module", "wx_multiple"}, out, err), 1) << err.str();
  EXPECT_NE(out.str().find("failed\t"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("不能在这个桌面上运行"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace tovu::tools::wx
