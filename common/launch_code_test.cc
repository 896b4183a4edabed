#include "common/launch_code.h"

#include <stdio.h>

#include <gtest/gtest.h>

#include "common/crypto.h"
#include "tests/support/hermetic.h"

namespace tovu {
namespace {

constexpr char kKey[] = "Tv7q2LmX9pR4sW1z";

std::string KeyHex(std::string_view key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : key) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

// Runs a shell pipeline of fixed text (no outside input) and returns stdout.
std::string RunShell(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::string();
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

TEST(LaunchCodeTest, AgeWindow) {
  const int64_t now = 1'800'000'000;
  const std::string code = MakeLaunchCode(kKey, now);
  struct Case {
    const char* name;
    int64_t check_at;
    bool accepted;
  } cases[] = {
      {"same second", now, true},
      {"20 s later", now + 20, true},
      {"21 s later", now + 21, false},
      {"made 5 min ahead", now - 300, true},
      {"made 5 min 1 s ahead", now - 301, false},
      {"made an hour ahead", now - 3600, false},
      {"made at the end of time", INT64_MIN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckLaunchCode(code, kKey, c.check_at), c.accepted);
  }
  EXPECT_EQ(DecodeLaunchTime(code, kKey), now);
}

TEST(LaunchCodeTest, UnreadableCodesReadAsZeroAndAreRefused) {
  const int64_t now = 1'800'000'000;
  struct Case {
    const char* name;
    std::string code;
  } cases[] = {
      {"empty", ""},
      {"not base64", "!!!!"},
      {"wrong key", MakeLaunchCode("AAAAAAAAAAAAAAAA", now)},
      {"not a number", Base64Encode(*Aes128EcbEncrypt("hello", kKey))},
      {"number with tail", Base64Encode(*Aes128EcbEncrypt("1800000000x", kKey))},
      {"beyond 64 bits", Base64Encode(*Aes128EcbEncrypt("99999999999999999999", kKey))},
      {"truncated", MakeLaunchCode(kKey, now).substr(0, 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeLaunchTime(c.code, kKey), 0);
    EXPECT_FALSE(CheckLaunchCode(c.code, kKey, now));
  }
  // Time 0 itself is still young enough near the epoch: the rule is the age.
  EXPECT_TRUE(CheckLaunchCode("", kKey, 20));
  EXPECT_TRUE(MakeLaunchCode("short", now).empty());
}

TEST(LaunchCodeTest, ExtremeTimesDoNotOverflow) {
  const int64_t min = INT64_MIN, max = INT64_MAX;
  EXPECT_FALSE(CheckLaunchCode(MakeLaunchCode(kKey, min), kKey, max));
  EXPECT_FALSE(CheckLaunchCode(MakeLaunchCode(kKey, max), kKey, min));  // far ahead
  EXPECT_EQ(DecodeLaunchTime(MakeLaunchCode(kKey, -5), kKey), -5);
}

TEST(LaunchCodeTest, InteroperatesWithTheOpensslTool) {
  if (RunShell("command -v openssl").empty()) GTEST_SKIP() << "openssl tool missing";
  const std::string dir = testing::MakeScratchDir("launch");
  const std::string hex = KeyHex(kKey);

  // Our code decrypts with the standard tool.
  ASSERT_TRUE(testing::WriteFile(dir + "/ours.b64", MakeLaunchCode(kKey, 1765635974) + "\n"));
  EXPECT_EQ(RunShell("openssl enc -d -a -aes-128-ecb -nosalt -K " + hex + " -in '" + dir +
                "/ours.b64'"),
            "1765635974");

  // A code made by the tool is accepted.
  std::string theirs = RunShell("printf 1765635974 | openssl enc -aes-128-ecb -nosalt -K " +
                           hex + " | base64 -w0");
  ASSERT_FALSE(theirs.empty());
  EXPECT_TRUE(CheckLaunchCode(theirs, kKey, 1765635974 + 20));
  EXPECT_FALSE(CheckLaunchCode(theirs, kKey, 1765635974 + 21));
}

TEST(LaunchCodeTest, NowMatchesTheClock) {
  const int64_t before = time(nullptr);
  const int64_t now = LaunchCodeNow();
  EXPECT_GE(now, before);
  EXPECT_LE(now, time(nullptr));
}

}  // namespace
}  // namespace tovu
