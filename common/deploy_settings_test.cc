#include "common/deploy_settings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/hermetic.h"

namespace tovu {
namespace {

using testing::MakeScratchDir;
using testing::WriteFile;

bool Contains(const std::vector<std::string>& texts, const std::string& part) {
  for (const auto& t : texts) {
    if (t.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(DeploySettingsTest, MissingFileGivesDevelopmentDefaults) {
  std::vector<std::string> warnings;
  const DeploySettings s = LoadDeploySettings(MakeScratchDir("nodeploy"), &warnings);
  EXPECT_EQ(s.web_host, "https://127.0.0.1:8443");
  EXPECT_EQ(s.account_host, "https://127.0.0.1:8443");
  EXPECT_EQ(s.stats_host, "https://127.0.0.1:8443");
  EXPECT_EQ(s.ca_file, "");
  EXPECT_EQ(s.launch_key, "Tv7q2LmX9pR4sW1z");
  EXPECT_EQ(s.login_page_key, "Lp3Xk8Qw2Zr6Vn0B");
  EXPECT_EQ(s.capture_engine_key, "CaptEngineTovuX");
  EXPECT_EQ(s.stats_salt, "St4tsSaltTovu2026");
  EXPECT_TRUE(ValidateDeploySettings(s));
  EXPECT_EQ(warnings.size(), 1u);
}

TEST(DeploySettingsTest, WrittenFileReadsBack) {
  const std::string dir = MakeScratchDir("deploy");
  DeploySettings s;
  s.web_host = "https://web.example.test";
  s.account_host = "http://10.0.0.2:8080";
  s.stats_host = "https://stats.example.test";
  s.ca_file = "/opt/tovu/ca bundle.pem";
  s.launch_key = "ABCDEFGHIJKLMNOP";
  s.login_page_key = "0123456789;=#[]!";
  s.capture_engine_key = "abcdefghijklmno";
  s.stats_salt = "saltsaltsaltsalt1";
  std::string error;
  ASSERT_TRUE(WriteDeploySettings(dir, s, &error)) << error;
  std::vector<std::string> warnings;
  const DeploySettings r = LoadDeploySettings(dir, &warnings);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(r.web_host, s.web_host);
  EXPECT_EQ(r.account_host, s.account_host);
  EXPECT_EQ(r.stats_host, s.stats_host);
  EXPECT_EQ(r.ca_file, s.ca_file);
  EXPECT_EQ(r.launch_key, s.launch_key);
  EXPECT_EQ(r.login_page_key, s.login_page_key);
  EXPECT_EQ(r.capture_engine_key, s.capture_engine_key);
  EXPECT_EQ(r.stats_salt, s.stats_salt);
  struct stat st;
  ASSERT_EQ(stat((dir + "/deploy.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds the shared keys
}

TEST(DeploySettingsTest, HandWrittenFileWithCommentsAndBadValues) {
  const std::string dir = MakeScratchDir("handwritten");
  ASSERT_TRUE(WriteFile(dir + "/deploy.ini",
                        "\xEF\xBB\xBF; written by hand\r\n"
                        "[hosts]\r\n"
                        "web=https://web.test/       ; cloud document\r\n"
                        "account = ftp://wrong.test\r\n"
                        "# stats left out\r\n"
                        "[tls]\r\n"
                        "ca_file=   ; empty: system CAs\r\n"
                        "[keys]\r\n"
                        "launch=Short\r\n"
                        "login_page=QQQQQQQQQQQQQQQQ ; sixteen\r\n"
                        "capture_engine=Letters0nlyXXXX\r\n"
                        "stats_salt=St4tsSaltTovu2026\r\n"));
  std::vector<std::string> warnings;
  const DeploySettings s = LoadDeploySettings(dir, &warnings);
  EXPECT_EQ(s.web_host, "https://web.test");  // no trailing "/" to double up
  EXPECT_EQ(s.account_host, "https://127.0.0.1:8443");
  EXPECT_EQ(s.stats_host, "https://127.0.0.1:8443");
  EXPECT_EQ(s.ca_file, "");
  EXPECT_EQ(s.launch_key, "Tv7q2LmX9pR4sW1z");
  EXPECT_EQ(s.login_page_key, "QQQQQQQQQQQQQQQQ");
  EXPECT_EQ(s.capture_engine_key, "CaptEngineTovuX");
  EXPECT_EQ(warnings.size(), 3u);
  EXPECT_TRUE(Contains(warnings, "[hosts] account"));
  EXPECT_TRUE(Contains(warnings, "[keys] launch"));
  EXPECT_TRUE(Contains(warnings, "[keys] capture_engine"));
}

TEST(DeploySettingsTest, WriteRefusesValuesThatWouldNotReadBack) {
  const std::string dir = MakeScratchDir("refuse");
  struct Case {
    const char* name;
    void (*spoil)(DeploySettings*);
  } cases[] = {
      {"short launch key", [](DeploySettings* s) { s->launch_key = "abc"; }},
      {"digit in capture key", [](DeploySettings* s) { s->capture_engine_key = "abcdefghijklmn1"; }},
      {"space in salt", [](DeploySettings* s) { s->stats_salt = "salt salt salt 17"; }},
      {"host without scheme", [](DeploySettings* s) { s->web_host = "web.test"; }},
      {"line break in ca file", [](DeploySettings* s) { s->ca_file = "/a\n[keys]"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeploySettings s;
    c.spoil(&s);
    std::string error;
    EXPECT_FALSE(WriteDeploySettings(dir, s, &error));
    EXPECT_FALSE(error.empty());
  }
  std::vector<std::string> warnings;
  LoadDeploySettings(dir, &warnings);
  EXPECT_EQ(warnings.size(), 1u);  // nothing was written
}

}  // namespace
}  // namespace tovu
