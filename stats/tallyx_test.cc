// Tallyx.dll loaded from an installation folder, reporting through
// Netsling.dll to a real service; the events are read back from the
// service's database.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "common/deploy_settings.h"
#include "common/ini_profile.h"
#include "platform/dynlib.h"
#include "platform/registry.h"
#include "stats/tallyx.h"
#include "tests/support/hermetic.h"
#include "tests/support/service_process.h"
#include "tests/support/service_suite.h"

namespace {

namespace fs = std::filesystem;
using tovu::platform::RegHive;
using tovu::platform::RegValue;

class TallyxTest : public tovu::testing::ServiceSuite<TallyxTest> {
 protected:
  static void SetUpTestSuite() {
    StartService();
    if (HasFatalFailure()) return;
    std::string error;
    install_ = tovu::testing::MakeScratchDir("install");
    fs::copy_file(TALLYX_PATH, install_ + "/Tallyx.dll");
    fs::copy_file(NETSLING_PATH, install_ + "/Netsling.dll");
    fs::copy_file(STAMPED_PROGRAM, install_ + "/Velmora.exe");
    tovu::DeploySettings settings;
    settings.stats_host = service().https();
    settings.ca_file = service().ca_file();
    ASSERT_TRUE(tovu::WriteDeploySettings(install_, settings));
    ASSERT_TRUE(tovu::platform::RegSetValue(RegHive::kCurrentUser, "Software\\TOVUCC", "mn",
                                            RegValue::Sz("MN-7 \"x\\y\"")));
    ASSERT_TRUE(tovu::platform::RegSetValue(RegHive::kCurrentUser, "Software\\TOVUINFO", "pack",
                                            RegValue::Sz("tovu_full")));
    WriteMainIni(u"B1", u"S1", u"P1");
    void* lib = tovu::platform::LoadLibraryByPath(install_ + "/Tallyx.dll", nullptr, &error);
    ASSERT_NE(nullptr, lib) << error;
    tj_ = reinterpret_cast<decltype(&TjFunc)>(tovu::platform::LookupFunction(lib, "TjFunc"));
    set_ = reinterpret_cast<decltype(&SetTjData)>(tovu::platform::LookupFunction(lib, "SetTjData"));
    ASSERT_TRUE(tj_ && set_);
  }

  static void WriteMainIni(const char16_t* bdvid, const char16_t* setupname, const char16_t* pos) {
    const std::string ini = install_ + "/main.ini";
    tovu::WriteProfileString(u"inst", u"bdvid", bdvid, ini);
    tovu::WriteProfileString(u"inst", u"setupname", setupname, ini);
    tovu::WriteProfileString(u"inst", u"pos", pos, ini);
  }

  static std::vector<std::string> Bodies() {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(service().database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 2000);
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, "SELECT body FROM events ORDER BY id", -1, &st, nullptr);
      while (st && sqlite3_step(st) == SQLITE_ROW)
        rows.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
  }

  static Json::Value Parse(const std::string& text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
  }

  // Waits for the stored event whose text holds |marker|.
  static Json::Value WaitFor(const std::string& marker, std::string* raw = nullptr) {
    for (int i = 0; i < 600; ++i) {
      for (const std::string& body : Bodies())
        if (body.find(marker) != std::string::npos) {
          if (raw) *raw = body;
          return Parse(body);
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no event with " << marker;
    return Json::Value();
  }

  static inline std::string install_;
  static inline decltype(&TjFunc) tj_ = nullptr;
  static inline decltype(&SetTjData) set_ = nullptr;
};

TEST_F(TallyxTest, AdsEventCarriesEveryValue) {
  tj_(u"ADS", u"_to_v_u_", u"101 10 100 打开", 1);
  Json::Value e = WaitFor("101 10 100");
  EXPECT_EQ("tovu", e["appId"].asString());
  EXPECT_EQ("linux", e["osver"].asString());
  EXPECT_EQ("MN-7 \"x\\y\"", e["mac"].asString()) << "quote and backslash survive as JSON";
  EXPECT_EQ("tovu_full", e["appname"].asString());
  EXPECT_EQ(TOVU_FILE_VERSION, e["appver"].asString());
  EXPECT_EQ("ADS", e["actype"].asString());
  EXPECT_EQ("tovu", e["adsdata"][0]["id"].asString());
  EXPECT_EQ("101 10 100 打开", e["adsdata"][0]["wlid"].asString());
  EXPECT_EQ("1", e["adsdata"][0]["clicktype"].asString());
}

TEST_F(TallyxTest, UninstEndsWithActype) {
  tj_(u"uninst", u"", u"", 1);
  std::string raw;
  Json::Value e = WaitFor("\"uninst\"", &raw);
  EXPECT_FALSE(e.isMember("adsdata"));
  EXPECT_EQ("\"actype\":\"uninst\"}", raw.substr(raw.size() - 18));
}

TEST_F(TallyxTest, InstallAttributesFollowSetTjDataAndMainIni) {
  struct Step {
    const char* name;
    std::function<void()> before;
    const char *setupname, *pos, *bdvid;
  };
  const Step steps[] = {
      {"first report reads main.ini", [] {}, "S1", "P1", "B1"},
      {"SetTjData with a setupname keeps memory, main.ini unread",
       [] {
         set_(u"S2", u"");
         const std::string ini = install_ + "/main.ini";
         EXPECT_EQ(u"S2", tovu::GetProfileString(u"inst", u"setupname", u"?", ini));
         EXPECT_EQ(u"", tovu::GetProfileString(u"inst", u"pos", u"?", ini));
         WriteMainIni(u"B2", u"S2", u"");
       },
       "S2", "", "B1"},
      {"SetTjData with both empty makes the next report read main.ini again",
       [] {
         set_(u"", u"");
         WriteMainIni(u"B3", u"S3", u"P3");
       },
       "S3", "P3", "B3"},
  };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.before();
    std::string marker = "attr-" + std::to_string(n++);
    tj_(u"ads", u"tovu", std::u16string(marker.begin(), marker.end()).c_str(), 1);
    Json::Value e = WaitFor(marker);
    EXPECT_EQ(s.setupname, e["setupname"].asString());
    EXPECT_EQ(s.pos, e["pos"].asString());
    EXPECT_EQ(s.bdvid, e["bdvid"].asString());
  }
}

TEST_F(TallyxTest, AProcessThatEndsRightAfterReportingStillDeliversIt) {
  std::string command = std::string(REPORT_AND_EXIT) + " '" + install_ + "/Tallyx.dll' exit-marker";
  ASSERT_EQ(0, std::system(command.c_str()));
  EXPECT_EQ("exit-marker", WaitFor("exit-marker")["adsdata"][0]["wlid"].asString());
}

TEST_F(TallyxTest, BurstFromManyThreadsLosesNothing) {
  constexpr int kThreads = 8, kPerThread = 250;
  size_t before = Bodies().size();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string id = "burst-" + std::to_string(t) + "-" + std::to_string(i);
        tj_(u"ads", u"tovu", std::u16string(id.begin(), id.end()).c_str(), 1);
      }
    });
  for (auto& t : threads) t.join();
  std::set<std::string> seen;
  for (int i = 0; i < 1200 && seen.size() < kThreads * kPerThread; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    seen.clear();
    for (const std::string& body : Bodies()) {
      Json::Value e = Parse(body);
      std::string wlid = e["adsdata"][0]["wlid"].asString();
      if (wlid.rfind("burst-", 0) == 0) seen.insert(wlid);
    }
  }
  EXPECT_EQ(static_cast<size_t>(kThreads * kPerThread), seen.size());
  EXPECT_GE(Bodies().size(), before + kThreads * kPerThread);
}

}  // namespace
