#include "hub/cloud/package_installer.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <random>

#include "common/crypto.h"
#include "common/text.h"
#include "hub/testing/cloud_test_support.h"
#include "hub/testing/recording_cloud_host.h"
#include "hub/cloud/download_file_thread.h"
#include "common/ini_profile.h"
#include "hub/core/settings_file.h"
#include "hub/core/hub_messages.h"
#include "tests/support/hermetic.h"
#include "tests/support/killed_child.h"
#include "tests/support/write_limit.h"

namespace tovu::hub {
namespace {

namespace fs = std::filesystem;
using testing::HubThreads;
using testing::Service;
using testing::SetOverrides;

constexpr int kPdf2Word = 101, kPdf2Excel = 102, kVideoConvert = 121, kCadConvert = 137;
constexpr int kPdfTools = 10, kHub = 100;

using RecordingHost = testing::RecordingCloudHost;

std::string WithoutStaleDigests(const std::string& overrides) {
  Json::Value root;
  if (!Json::Reader().parse(overrides, root) || !root.isObject()) return overrides;
  Json::Value& mods = root["init"]["mod_info"];
  if (!mods.isObject()) return overrides;
  for (const std::string& id : mods.getMemberNames()) {
    Json::Value& m = mods[id];
    if (m.isObject() && m.isMember("dl_url") && !m.isMember("sha256")) m["sha256"] = "";
  }
  return Json::FastWriter().write(root);
}

// One installation: folder, tables, service, host and installer on thread 0.
class Installation {
 public:
  explicit Installation(int64_t transfer_timeout_ms = 60000,
                        const std::function<void(InstallerSettings*)>& adjust = {},
                        const std::string& folder = {},
                        std::function<void(std::string_view)> request_headers = {})
      : folder_(folder.empty() ? testing::MakeInstallFolder("install") : folder),
        tables_(std::make_shared<CloudTables>(folder_)),
        host_(folder_) {
    HttpServiceOptions options;
    options.ca_file = Service().ca_file();
    options.on_request_header = std::move(request_headers);
    service_ = std::make_shared<HttpService>(options);
    EXPECT_TRUE(service_->Start());
    InstallerSettings settings;
    settings.install_folder = folder_;
    settings.download_folder = folder_ + "-downloads";
    settings.origin_code = u"101";
    host_.origin = u"101";
    host_.expect_thread = kMainThreadId;
    settings.transfer_timeout_ms = transfer_timeout_ms;
    settings.version_check_delay_ms = 0;
    settings.forced_check_delay_ms = 0;
    settings.retry_delay_ms = 20;
    if (adjust) adjust(&settings);
    On0([&] { installer_ = std::make_unique<PackageInstaller>(&host_, &host_, tables_, service_, settings); });
  }
  ~Installation() {
    On0([&] { installer_.reset(); });
    service_->Stop();
  }

  // Applies the service's document as shaped by |overrides|.
  // A package moved to another server by the overrides is sent without
  // the main service's digest, unless the overrides name one.
  void ApplyDocument(const std::string& overrides) {
    SetOverrides(WithoutStaleDigests(overrides));
    CloudFetchOptions options;
    options.url = CloudDocumentUrl(Service().https(), "");
    options.install_folder = folder_;
    options.ca_file = Service().ca_file();
    CloudFetchResult fetched = FetchCloudDocument(options);
    ASSERT_EQ(CloudSource::kWeb, fetched.source);
    On0([&] { tables_->Apply(std::move(*fetched.document)); });
  }

  void On0(const std::function<void()>& fn) { HubThreads::RunOn(kMainThreadId, fn); }
  PackageInstaller& installer() { return *installer_; }
  RecordingHost& host() { return host_; }
  const std::string& folder() const { return folder_; }
  std::u16string Installed(std::u16string_view package) {
    return InstalledProgramValue(folder_, package);
  }

 private:
  std::string folder_;
  std::shared_ptr<CloudTables> tables_;
  std::shared_ptr<HttpService> service_;
  RecordingHost host_;
  std::unique_ptr<PackageInstaller> installer_;
};

// A failed transfer leaves at most its part for the next try: no scratch
// folder, no other file.
::testing::AssertionResult OnlyPartsLeft(const std::string& downloads) {
  std::error_code ec;
  if (!fs::exists(downloads, ec)) return ::testing::AssertionSuccess();
  for (const auto& entry : fs::directory_iterator(downloads, ec))
    if (!entry.is_regular_file() || entry.path().extension() != ".part")
      return ::testing::AssertionFailure() << "left behind: " << entry.path();
  return ::testing::AssertionSuccess();
}

std::vector<double> ProgressValues(RecordingHost& host, const std::string& id) {
  std::vector<double> values;
  const std::string prefix = "chmdprogess:" + id + "|";
  for (const std::string& line : host.Lines())
    if (line.rfind(prefix, 0) == 0) values.push_back(std::stod(line.substr(prefix.size())));
  return values;
}

TEST(PackageInstaller, TwoModulesShareOneTransferAndTheCategoryIsRecorded) {
  HubThreads threads;
  Installation inst;
  inst.ApplyDocument("{}");
  inst.On0([&] {
    inst.installer().RequestInstall(kPdf2Word);
    inst.installer().RequestInstall(kPdf2Excel);
  });
  ASSERT_TRUE(inst.host().WaitFor("start:")) << inst.host().Dump();
  RecordingHost& host = inst.host();
  EXPECT_EQ(1, host.Count("start:pdf2word,pdf2excel:ok")) << host.Dump();
  EXPECT_EQ(2, host.Count("event:101200503"));

  // One start notice (the transfer's), progress for both ids alike.
  std::vector<double> word = ProgressValues(host, "pdf2word");
  ASSERT_FALSE(word.empty());
  EXPECT_EQ(1.0, word.front());
  EXPECT_EQ(1, host.Exact("chmdprogess:pdf2word|1"));
  EXPECT_EQ(0, host.Exact("chmdprogess:pdf2excel|1"));
  std::vector<double> excel = ProgressValues(host, "pdf2excel");
  EXPECT_EQ(std::vector<double>(word.begin() + 1, word.end()), excel);
  if (!excel.empty()) {
    EXPECT_EQ(3.0, excel.front());
  }
  // Steps of at least 4 from the first real fraction on: the 3 shown first
  // stands for whatever had arrived by then, so the step after it is less
  // on a slow machine.
  for (size_t i = 1; i < excel.size(); ++i) {
    if (i >= 2) {
      EXPECT_GE(excel[i] - excel[i - 1], 4.0 - 1e-9);
    }
    EXPECT_LT(excel[i], 100.0);
  }

  EXPECT_EQ(u"pdf_tools\\Paginex.exe", inst.Installed(u"pdfconvert"));
  EXPECT_EQ(u"pdf_tools\\Docsmelt.exe", inst.Installed(u"other2pdf"));
  EXPECT_EQ(u"pdf_tools\\Quillary.exe", inst.Installed(u"pdfedit"));
  fs::path program = fs::path(inst.folder()) / "pdf_tools" / "Paginex.exe";
  ASSERT_TRUE(fs::exists(program));
  EXPECT_NE(fs::perms::none, fs::status(program).permissions() & fs::perms::owner_exec);
}

TEST(PackageInstaller, FailedTransfersRecordNothing) {
  HubThreads threads;
  struct Case {
    const char* name;
    std::string overrides;
    int64_t timeout_ms;
    const char* expected;  // line that ends the case
  };
  const Case cases[] = {
      {"status 500", R"({"packages":{"pdf_tools.zip":{"status":500}}})", 60000,
       "start:pdf2word:fail"},
      {"time-out", R"({"packages":{"pdf_tools.zip":{"delay_ms":3000}}})", 300,
       "start:pdf2word:fail"},
      {"no address, none in the local copy either",
       R"({"init":{"mod_info":{"pdf_tools":{"dl_url":""}}}})", 60000,
       "chmdprogess:pdf2word|101.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst(c.timeout_ms);
    inst.ApplyDocument(c.overrides);
    inst.On0([&] { inst.installer().RequestInstall(kPdf2Word); });
    ASSERT_TRUE(inst.host().WaitFor(c.expected)) << inst.host().Dump();
    EXPECT_EQ(u"", inst.Installed(u"pdfconvert"));
    EXPECT_FALSE(fs::exists(fs::path(inst.folder()) / "pdf_tools" / "Paginex.exe"));
  }
  SetOverrides("{}");
}

// A skipped damaged entry still installs; a refused entry or a file that
// cannot be put in place fails the install, which is then not recorded.
TEST(PackageInstaller, RefusedOrUnplaceableEntriesFailTheInstallDamagedOnesAreSkipped) {
  HubThreads threads;
  struct Case {
    const char* name;
    std::vector<testing::ZipEntry> extra;
    bool obstruct;  // a file "sub" where the package needs a folder
    bool ok;
  };
  const Case cases[] = {
      {"damaged entry skipped", {{"broken.dat", "THIS-ENTRY-GETS-DAMAGED", 0100644}}, false, true},
      {"escaping name", {{"../x", "escape", 0100644}}, false, false},
      {"a file that cannot be placed", {{"sub/c.dat", "c", 0100644}}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string packages = tovu::testing::MakeScratchDir("bad_packages");
    std::vector<testing::ZipEntry> entries = {{"Paginex.exe", "program", 0100755}};
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    entries.push_back({"Quillary.exe", "program", 0100755});
    ASSERT_TRUE(testing::MakeZip(packages + "/pdf_tools.zip", entries));
    testing::DamageFile(packages + "/pdf_tools.zip", "THIS-ENTRY-GETS-DAMAGED");
    testing::PackageService server;
    ASSERT_TRUE(server.Start(packages));

    Installation inst;
    fs::path category = fs::path(inst.folder()) / "pdf_tools";
    if (c.obstruct) {
      fs::create_directories(category);
      ASSERT_TRUE(tovu::testing::WriteFile((category / "sub").string(), "in the way"));
    }
    inst.ApplyDocument(R"({"init":{"mod_info":{"pdf_tools":{"dl_url":")" + server.https() +
                       R"(/packages/pdf_tools.zip"}}}})");
    inst.On0([&] { inst.installer().RequestInstall(kPdf2Word); });
    ASSERT_TRUE(inst.host().WaitFor("start:")) << inst.host().Dump();
    EXPECT_EQ(1, inst.host().Count(c.ok ? "start:pdf2word:ok" : "start:pdf2word:fail"))
        << inst.host().Dump();
    EXPECT_EQ(c.ok ? u"pdf_tools\\Paginex.exe" : u"", inst.Installed(u"pdfconvert"));
    EXPECT_FALSE(fs::exists(category / "broken.dat"));
    EXPECT_FALSE(fs::exists(fs::path(inst.folder()) / "x"));
    if (c.ok) {
      EXPECT_TRUE(fs::exists(category / "Quillary.exe"));
    }
  }
}

// A disk that fills up during an installation: wherever the writes stop
// (the download, the unpacking, the record), "installplugin.ini" names no
// program of the category, no file of it is left in the installation
// folder, and the download folder goes.
TEST(PackageInstaller, AFullDiskNeverLeavesACategoryRecordedWithIncompleteFiles) {
  HubThreads threads;
  std::string random(300 << 10, '\0');
  uint32_t x = 12345;
  for (char& c : random) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  struct Case {
    const char* name;
    std::vector<testing::ZipEntry> entries;
    uint64_t limit;
  };
  const Case cases[] = {
      {"download cut short", {{"Paginex.exe", random, 0100755}}, 64 << 10},
      {"unpacking cut short",
       {{"Paginex.exe", "program", 0100755}, {"data.bin", std::string(300 << 10, 'd'), 0100644, true}},
       64 << 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string packages = tovu::testing::MakeScratchDir("full_disk_packages");
    ASSERT_TRUE(testing::MakeZip(packages + "/pdf_tools.zip", c.entries));
    testing::PackageService server;
    ASSERT_TRUE(server.Start(packages));
    Installation inst;
    inst.ApplyDocument(R"({"init":{"mod_info":{"pdf_tools":{"dl_url":")" + server.https() +
                       R"(/packages/pdf_tools.zip"}}}})");
    {
      tovu::testing::ScopedFileSizeLimit limit(c.limit);
      if (!limit.active()) GTEST_SKIP() << "no file size limit on this system";
      inst.On0([&] { inst.installer().RequestInstall(kPdf2Word); });
      ASSERT_TRUE(inst.host().WaitFor("start:")) << inst.host().Dump();
    }
    EXPECT_EQ(1, inst.host().Count("start:pdf2word:fail")) << inst.host().Dump();
    for (const char16_t* key : {u"pdfconvert", u"other2pdf", u"pdfedit"})
      EXPECT_EQ(u"", inst.Installed(key));
    EXPECT_FALSE(fs::exists(fs::path(inst.folder()) / "pdf_tools" / "Paginex.exe"));
    EXPECT_FALSE(fs::exists(fs::path(inst.folder()) / "pdf_tools" / "data.bin"));
    EXPECT_TRUE(OnlyPartsLeft(inst.folder() + "-downloads"));
  }
}

// The network failing a download in every way the service can be told to:
// the install fails and records nothing, no file of the package is in
// place, the download folder goes, and the page gets its end notice.
TEST(PackageInstaller, NetworkFaultsFailTheInstallAndLeaveNothingHalfDone) {
  HubThreads threads;
  std::string random(300 << 10, '\0');
  uint32_t x = 99;
  for (char& c : random) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  struct Case {
    const char* name;
    std::string package_override;  // members for "pdf_tools.zip"
    int64_t timeout_ms;
    bool damage;  // the served file itself is cut in half
  };
  const Case cases[] = {
      {"body cut short of its announced length", R"({"cut_at":150000})", 60000, false},
      {"connection reset before the body", R"({"cut_at":0})", 60000, false},
      {"stall mid-transfer beyond the time-out", R"({"stall_at":100000,"stall_ms":4000})", 1000,
       false},
      {"redirect to another host", R"({"redirect":"https://127.0.0.2:9/pdf_tools.zip"})", 60000,
       false},
      {"damaged archive", "{}", 60000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string packages = tovu::testing::MakeScratchDir("network_fault_packages");
    const std::string zip = packages + "/pdf_tools.zip";
    ASSERT_TRUE(testing::MakeZip(zip, {{"Paginex.exe", "program", 0100755},
                                       {"data.bin", random, 0100644}}));
    if (c.damage) {
      std::string bytes = tovu::testing::ReadFile(zip);
      ASSERT_TRUE(tovu::testing::WriteFile(zip, bytes.substr(0, bytes.size() / 2)));
    }
    testing::PackageService server;
    ASSERT_TRUE(server.Start(packages, R"({"packages":{"pdf_tools.zip":)" + c.package_override + "}}"));
    Installation inst(c.timeout_ms);
    inst.ApplyDocument(R"({"init":{"mod_info":{"pdf_tools":{"dl_url":")" + server.https() +
                       R"(/packages/pdf_tools.zip"}}}})");
    inst.On0([&] { inst.installer().RequestInstall(kPdf2Word); });
    ASSERT_TRUE(inst.host().WaitFor("start:")) << inst.host().Dump();
    EXPECT_EQ(1, inst.host().Count("start:pdf2word:fail")) << inst.host().Dump();
    EXPECT_EQ(u"", inst.Installed(u"pdfconvert"));
    EXPECT_FALSE(fs::exists(fs::path(inst.folder()) / "pdf_tools" / "Paginex.exe"));
    EXPECT_FALSE(fs::exists(fs::path(inst.folder()) / "pdf_tools" / "data.bin"));
    EXPECT_TRUE(OnlyPartsLeft(inst.folder() + "-downloads"));
  }
}

// The document's SHA-256 decides: a package whose bytes differ is refused
// like a failed transfer (nothing placed, nothing recorded, its part gone so
// the next try fetches it anew); with the right digest it installs.
TEST(PackageInstaller, APackageWhoseDigestDiffersIsRefusedAndNothingPlaced) {
  HubThreads threads;
  struct Case {
    const char* name;
    std::string digest_member;  // members merged into the document's pdf_tools
    const char* expected;
  };
  const Case cases[] = {
      {"another package's digest", R"("sha256":")" + std::string(64, '0') + R"(")",
       "start:pdf2word:fail"},
      {"the service's own digest", R"("version":"1.0.0.1")", "start:pdf2word:ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    inst.ApplyDocument(R"({"init":{"mod_info":{"pdf_tools":{)" + c.digest_member + "}}}}");
    inst.On0([&] { inst.installer().RequestInstall(kPdf2Word); });
    ASSERT_TRUE(inst.host().WaitFor("start:")) << inst.host().Dump();
    EXPECT_EQ(1, inst.host().Count(c.expected)) << inst.host().Dump();
    const bool placed = std::string(c.expected).find(":ok") != std::string::npos;
    EXPECT_EQ(placed, fs::exists(fs::path(inst.folder()) / "pdf_tools" / "Paginex.exe"));
    EXPECT_EQ(placed, !inst.Installed(u"pdfconvert").empty());
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(inst.folder() + "-downloads", ec)) << "the part goes either way";
  }
  SetOverrides("{}");
}

// A transfer cut short continues where it stopped: the retry asks for the
// rest with a Range request, the page's progress never goes back, and the
// joined file passes the digest check and installs.
TEST(PackageInstaller, ACutDownloadResumesFromItsPart) {
  HubThreads threads;
  std::string random(400 << 10, '\0');
  uint32_t x = 7;
  for (char& c : random) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  std::string packages = tovu::testing::MakeScratchDir("resume_packages");
  ASSERT_TRUE(testing::MakeZip(packages + "/pdf_tools.zip", {{"Paginex.exe", "program", 0100755},
                                                             {"data.bin", random, 0100644}}));
  testing::PackageService server;
  ASSERT_TRUE(server.Start(
      packages, R"({"packages":{"pdf_tools.zip":{"cut_at":200000,"cut_unless_range":true}}})"));
  std::mutex headers_lock;
  std::vector<std::string> ranges;
  Installation inst(60000, [&](InstallerSettings* s) { s->retry_delay_ms = 50; }, {},
                    [&](std::string_view header) {
                      std::lock_guard<std::mutex> lock(headers_lock);
                      size_t at = header.find("Range: ");
                      ranges.push_back(at == std::string_view::npos
                                           ? "-"
                                           : std::string(header.substr(at, header.find('\r', at) - at)));
                    });
  inst.ApplyDocument(R"({"init":{"mod_info":{"pdf_tools":{"dl_url":")" + server.https() +
                     R"(/packages/pdf_tools.zip","sha256":")" +
                     Sha256Hex(tovu::testing::ReadFile(packages + "/pdf_tools.zip")) + R"("}}}})");
  inst.On0([&] { inst.installer().RequestInstall(kPdf2Word); });
  ASSERT_TRUE(inst.host().WaitFor("start:")) << inst.host().Dump();
  EXPECT_EQ(1, inst.host().Count("start:pdf2word:ok")) << inst.host().Dump();
  EXPECT_EQ(random, tovu::testing::ReadFile(inst.folder() + "/pdf_tools/data.bin"));
  {
    std::lock_guard<std::mutex> lock(headers_lock);
    EXPECT_EQ((std::vector<std::string>{"-", "Range: bytes=200000-"}), ranges);
  }
  std::vector<double> progress = ProgressValues(inst.host(), "pdf2word");
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << inst.host().Dump();
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(inst.folder() + "-downloads", ec));
}

// The hub killed (SIGKILL) at random points of an installation, many times:
// afterwards the category is recorded with every file complete or not
// recorded at all (and so offered again), and the next start removes the
// transfer's scratch folder and installs it whole. The installation runs
// in a child process so the kill ends it wherever it is.
TEST(PackageInstaller, AKilledInstallationIsCompleteOrOfferedAgainAndLeavesNoScratch) {
  std::string data(2 << 20, '\0');
  uint32_t x = 7;
  for (char& c : data) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  std::string packages = tovu::testing::MakeScratchDir("killed_packages");
  ASSERT_TRUE(testing::MakeZip(packages + "/pdf_tools.zip",
                               {{"Paginex.exe", "program", 0100755}, {"data.bin", data, 0100644}}));
  testing::PackageService server;
  ASSERT_TRUE(server.Start(packages));
  const std::string document = R"({"init":{"mod_info":{"pdf_tools":{"dl_url":")" + server.https() +
                               R"(/packages/pdf_tools.zip"}}}})";
  const fs::path category_files[] = {"pdf_tools/Paginex.exe", "pdf_tools/data.bin"};
  const std::string contents[] = {"program", data};

  // Installed files are the package's, whole.
  auto complete = [&](const std::string& folder) {
    for (size_t i = 0; i < 2; ++i)
      if (tovu::testing::ReadFile((fs::path(folder) / category_files[i]).string()) != contents[i])
        return false;
    return true;
  };
  auto install = [&](const std::string& folder) {
    HubThreads threads;
    Installation inst(60000, {}, folder);
    inst.ApplyDocument(document);
    inst.On0([&] { inst.installer().RequestInstall(kPdf2Word); });
    return inst.host().WaitFor("start:") && inst.host().Count("start:pdf2word:ok") == 1;
  };

  // One whole installation gives the span the kills are spread over.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(install(testing::MakeInstallFolder("unkilled")));
  const int span_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started).count()) + 20;

  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string folder = testing::MakeInstallFolder("killed");
    const int kill_after_ms = std::uniform_int_distribution<int>(0, span_ms)(random);
    if (!tovu::testing::RunInChildKilledAfter([&] { install(folder); }, kill_after_ms))
      GTEST_SKIP() << "no child processes here";

    // All programs of the category recorded, and then complete, or none.
    const std::u16string keys[] = {InstalledProgramValue(folder, u"pdfconvert"),
                                   InstalledProgramValue(folder, u"other2pdf"),
                                   InstalledProgramValue(folder, u"pdfedit")};
    const bool recorded = !keys[0].empty();
    for (const std::u16string& key : keys) EXPECT_EQ(recorded, !key.empty());
    if (recorded) {
      EXPECT_TRUE(complete(folder));
    }

    // The next start: the scratch folder goes (the part of the package
    // fetched so far stays for the next try), the category is (again)
    // installed whole when it was not recorded, which uses up the part.
    {
      HubThreads threads;
      Installation restarted(60000, {}, folder);
      EXPECT_TRUE(OnlyPartsLeft(folder + "-downloads"));
    }
    if (!recorded) {
      EXPECT_TRUE(install(folder));
      std::error_code ec;
      EXPECT_TRUE(fs::is_empty(folder + "-downloads", ec));
    }
    EXPECT_EQ(u"pdf_tools\\Paginex.exe", InstalledProgramValue(folder, u"pdfconvert"));
    EXPECT_TRUE(complete(folder));
  }
}

// The record itself on a full disk: the category is written whole or not
// at all, and what the file held before survives byte for byte.
TEST(PackageInstaller, AnInstallRecordThatDoesNotFitLeavesTheFileAsItWas) {
  const std::string folder = testing::MakeInstallFolder("full_disk_record");
  ASSERT_TRUE(WriteInstallRecord(folder, u"cad_tools"));
  const std::string ini = folder + "/" + kInstallPluginFile;
  const std::string before = tovu::testing::ReadFile(ini);
  ASSERT_FALSE(before.empty());
  {
    // Room for one more program line, not for the three of the category.
    tovu::testing::ScopedFileSizeLimit limit(before.size() + 80);
    if (!limit.active()) GTEST_SKIP() << "no file size limit on this system";
    EXPECT_FALSE(WriteInstallRecord(folder, u"pdf_tools"));
  }
  EXPECT_EQ(before, tovu::testing::ReadFile(ini));
  EXPECT_EQ(u"", InstalledProgramValue(folder, u"pdfconvert"));
  EXPECT_EQ(u"cad_tools\\Draftlon.exe", InstalledProgramValue(folder, u"cadconvert"));
  // With room again the whole category is recorded.
  EXPECT_TRUE(WriteInstallRecord(folder, u"pdf_tools"));
  EXPECT_EQ(u"pdf_tools\\Quillary.exe", InstalledProgramValue(folder, u"pdfedit"));
}

TEST(PackageInstaller, DownloadsGoToAPrivateFolderOfTheUserAndLeaveNothingBehind) {
  HubThreads threads;
  const std::string downloads = tovu::testing::SandboxRoot() + "/cache/TovuSoft/downloads";
  auto default_folder = [](InstallerSettings* s) { s->download_folder.clear(); };
  {
    Installation inst(60000, default_folder);
    inst.ApplyDocument("{}");
    inst.On0([&] { inst.installer().RequestInstall(kPdf2Word); });
    ASSERT_TRUE(inst.host().WaitFor("start:")) << inst.host().Dump();
    EXPECT_EQ(1, inst.host().Count("start:pdf2word:ok")) << inst.host().Dump();
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(downloads)));
    EXPECT_EQ(fs::perms::owner_all, fs::status(downloads).permissions() & fs::perms::all);
    EXPECT_TRUE(fs::is_empty(downloads));  // the transfer's own folder went with it
  }

  // Another user's (here: any) link in its place is refused, never followed.
  const std::string elsewhere = tovu::testing::MakeScratchDir("planted");
  ASSERT_TRUE(tovu::testing::WriteFile(elsewhere + "/keep", "keep"));
  fs::remove_all(downloads);
  fs::create_directory_symlink(elsewhere, downloads);
  Installation inst(60000, default_folder);
  inst.ApplyDocument("{}");
  inst.On0([&] { inst.installer().RequestInstall(kPdf2Word); });
  ASSERT_TRUE(inst.host().WaitFor("chmdprogess:pdf2word|101.0")) << inst.host().Dump();
  EXPECT_EQ(0, inst.host().Count("start:"));
  EXPECT_EQ(u"", inst.Installed(u"pdfconvert"));
  EXPECT_EQ((std::vector<std::string>{"keep"}), [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(elsewhere)) names.push_back(e.path().filename());
    return names;
  }());
  fs::remove(downloads);
}

TEST(PackageInstaller, TransfersWhoseAddressesEndInTheSameNameNeverShareAFile) {
  HubThreads threads;
  // Both answers wait, so both transfers are open at once.
  const std::string slow = R"({"packages":{"tools.zip":{"delay_ms":1000}}})";
  std::string pdf = tovu::testing::MakeScratchDir("pdf_packages");
  std::string video = tovu::testing::MakeScratchDir("video_packages");
  ASSERT_TRUE(testing::MakeZip(pdf + "/tools.zip", {{"pdf.txt", "pdf package", 0100644}}));
  ASSERT_TRUE(testing::MakeZip(video + "/tools.zip",
                               {{"video.txt", std::string(300000, 'v'), 0100644},
                                {"more.txt", "video package", 0100644}}));
  testing::PackageService pdf_server, video_server;
  ASSERT_TRUE(pdf_server.Start(pdf, slow));
  ASSERT_TRUE(video_server.Start(video, slow));

  Installation inst;
  inst.ApplyDocument(R"({"init":{"mod_info":{"pdf_tools":{"dl_url":")" + pdf_server.https() +
                     R"(/packages/tools.zip"},"video_tools":{"dl_url":")" +
                     video_server.https() + R"(/packages/tools.zip"}}}})");
  inst.On0([&] {
    inst.installer().RequestInstall(kPdf2Word);
    inst.installer().RequestInstall(kVideoConvert);
  });
  ASSERT_TRUE(inst.host().WaitFor("start:", 2)) << inst.host().Dump();
  EXPECT_EQ(1, inst.host().Count("start:pdf2word:ok")) << inst.host().Dump();
  EXPECT_EQ(1, inst.host().Count("start:video_convert:ok")) << inst.host().Dump();
  const fs::path root(inst.folder());
  EXPECT_EQ("pdf package", tovu::testing::ReadFile((root / "pdf_tools" / "pdf.txt").string()));
  EXPECT_EQ("video package", tovu::testing::ReadFile((root / "video_tools" / "more.txt").string()));
  EXPECT_FALSE(fs::exists(root / "pdf_tools" / "more.txt"));
  EXPECT_FALSE(fs::exists(root / "video_tools" / "pdf.txt"));
}

TEST(PackageInstaller, CancelRemovesOneIdAndStopsTheTransferOnlyForTheLast) {
  HubThreads threads;
  Installation inst;
  inst.ApplyDocument(R"({"packages":{"pdf_tools.zip":{"delay_ms":1500},
                                     "cad_tools.zip":{"delay_ms":5000}}})");
  inst.On0([&] {
    inst.installer().RequestInstall(kPdf2Word);
    inst.installer().RequestInstall(kPdf2Excel);
    inst.installer().CancelInstall(kPdf2Excel);
    inst.installer().RequestInstall(kCadConvert);
    inst.installer().CancelInstall(kCadConvert);
  });
  RecordingHost& host = inst.host();
  ASSERT_TRUE(host.WaitFor("start:", 2)) << host.Dump();
  EXPECT_EQ(1, host.Count("chmdprogess:pdf2excel|101.0"));
  EXPECT_EQ(1, host.Count("start:pdf2word:ok")) << host.Dump();
  EXPECT_EQ(1, host.Count("chmdprogess:cad_versionconvert|101.0"));
  EXPECT_EQ(1, host.Count("start::fail")) << host.Dump();
  EXPECT_EQ(2, host.Count("event:101200504"));
  EXPECT_EQ(u"pdf_tools\\Paginex.exe", inst.Installed(u"pdfconvert"));
  EXPECT_EQ(u"", inst.Installed(u"cadconvert"));
  SetOverrides("{}");
}

// The cancelled transfer has ended but its result has not come back when the
// user clicks again: the click must still end in an installed tool.
TEST(PackageInstaller, AClickWhileACancelIsPendingStillInstalls) {
  HubThreads threads;
  std::mutex mu;
  std::condition_variable cv;
  int ended = 0;
  Installation inst(60000, [&](InstallerSettings* s) {
    s->on_transfer_end = [&](const std::u16string&, bool) {
      std::lock_guard<std::mutex> lock(mu);
      ++ended;
      cv.notify_all();
    };
  });
  inst.ApplyDocument(R"({"packages":{"pdf_tools.zip":{"delay_ms":1500}}})");
  // Thread 1 is held, so the cancelled transfer's result waits there.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(taskkit::PostTask(kMiscThreadId, [released] { released.wait(); }));
  inst.On0([&] {
    inst.installer().RequestInstall(kPdf2Word);
    inst.installer().CancelInstall(kPdf2Word);
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return ended >= 1; }));
  }
  inst.On0([&] { inst.installer().RequestInstall(kPdf2Word); });
  release.set_value();
  RecordingHost& host = inst.host();
  ASSERT_TRUE(host.WaitFor("start:pdf2word")) << host.Dump();
  EXPECT_EQ(1, host.Count("start:pdf2word:ok")) << host.Dump();
  EXPECT_EQ(0, host.Count("start:pdf2word:fail")) << host.Dump();
  EXPECT_EQ(u"pdf_tools\\Paginex.exe", inst.Installed(u"pdfconvert"));
  SetOverrides("{}");
}

TEST(PackageInstaller, VersionCheckOffersUpdatesAndUpdatesEndInReloadOrRestart) {
  HubThreads threads;
  Installation inst;
  RecordingHost& host = inst.host();
  inst.ApplyDocument("{}");
  inst.On0([&] {
    inst.installer().RequestInstall(kPdf2Word);
    inst.installer().RequestInstall(kVideoConvert);
  });
  ASSERT_TRUE(host.WaitFor("start:", 2)) << host.Dump();
  // The hub's program without a version note reads 0.0.0.0; its page 1.0.0.0.
  ASSERT_TRUE(tovu::testing::WriteFile(inst.folder() + "/Velmora.exe", "hub"));
  fs::create_directories(inst.folder() + "/webfront/style/js");
  ASSERT_TRUE(tovu::testing::WriteFile(inst.folder() + "/webfront/style/js/ver.js", "1.0.0.0"));

  const std::string base = Service().https() + "/packages/";
  inst.ApplyDocument(R"({"init":{"mod_info":{
      "pdf_tools":{"version":"3.24.5.121","updata":[
        {"id":"pdf","ver":"9.0.0.0","is_g":true,"url":")" + base + R"(pdf_tools.zip","updatesize":"1MB"}]},
      "video_tools":{"updata":[{"id":"v","ver":"9.0.0.0","is_g":true,"is_q":true,
        "url":")" + base + R"(video_tools.zip"}]},
      "cad_tools":{"updata":[{"id":"c","ver":"9.0.0.0","is_g":true,"is_q":true,
        "url":")" + base + R"(cad_tools.zip"}]},
      "tovu":{"version":"3.24.5.7","updata":[{"id":"page","ver":"2.0.0.0","is_g":false,
        "url":")" + base + R"(tovu.zip"}]}}}})");
  inst.On0([&] { inst.installer().ScheduleVersionCheck(); });
  ASSERT_TRUE(host.WaitFor("setupnum:")) << host.Dump();

  std::vector<PageObject> offers;
  inst.On0([&] { offers = inst.installer().UpdateList(); });
  ASSERT_EQ(2u, offers.size());  // video_tools is forced, cad_tools not installed
  EXPECT_EQ(u"pdf_tools", offers[0][0].second);
  EXPECT_EQ((std::pair<std::string, std::u16string>("up_time", u"2024-05-12发布")), offers[0][3]);
  EXPECT_EQ((std::pair<std::string, std::u16string>("cur_version", u"1.0.0.1")), offers[0][4]);
  EXPECT_EQ(u"tovu", offers[1][0].second);

  // The forced item is installed silently: one statistics event, no notice.
  ASSERT_TRUE(host.WaitFor("event:101200508")) << host.Dump();
  EXPECT_EQ(0, host.Count("chmdprogess:video_tools"));
  EXPECT_EQ(0, host.Count("chmdprogess:cad_tools"));

  inst.On0([&] { inst.installer().RequestUpdate(kPdfTools, false); });
  ASSERT_TRUE(host.WaitFor("updateclick:")) << host.Dump();
  EXPECT_EQ(1, host.Exact("chmdprogess:pdf_tools|1"));
  EXPECT_EQ(1, host.Count("event:101200510"));
  inst.On0([&] { offers = inst.installer().UpdateList(); });
  ASSERT_EQ(1u, offers.size());
  EXPECT_EQ(u"tovu", offers[0][0].second);

  // Only the page changed: reload, no restart question.
  inst.On0([&] { inst.installer().RequestUpdate(kHub, false); });
  ASSERT_TRUE(host.WaitFor("self:")) << host.Dump();
  EXPECT_EQ(1, host.Count("self:reload"));
  EXPECT_EQ("1.0.0.1", tovu::testing::ReadFile(inst.folder() + "/webfront/style/js/ver.js"));

  // A global item of the hub: the program changed, ask to restart.
  inst.ApplyDocument(R"({"init":{"mod_info":{"tovu":{"updata":[{"id":"hub","ver":"2.0.0.0",
      "is_g":true,"url":")" + base + R"(tovu.zip"}]}}}})");
  inst.On0([&] { inst.installer().ScheduleVersionCheck(); });
  ASSERT_TRUE(host.WaitFor("setupnum:", 4)) << host.Dump();  // three came before
  inst.On0([&] { inst.installer().RequestUpdate(kHub, false); });
  ASSERT_TRUE(host.WaitFor("self:", 2)) << host.Dump();
  EXPECT_EQ(1, host.Count("self:restart"));
  SetOverrides("{}");
}

// A failed update, whatever the cause, sends the end notice, keeps the offer
// and leaves every old file as it was (no mix of old and new files).
TEST(PackageInstaller, FailedUpdateKeepsEveryOldFileTheEndNoticeAndTheOffer) {
  HubThreads threads;
  std::string packages = tovu::testing::MakeScratchDir("update_packages");
  ASSERT_TRUE(testing::MakeZip(packages + "/pdf_tools.zip",
                               {{"Paginex.exe", "new program", 0100755},
                                {"sub/c.dat", "new data", 0100644}}));
  testing::PackageService server;
  ASSERT_TRUE(server.Start(packages));
  struct Case {
    const char* name;
    std::string url;
    std::string overrides;
    bool obstruct;  // a file "sub" where the package needs a folder
  };
  const std::string service_url = Service().https() + "/packages/pdf_tools.zip";
  const Case cases[] = {
      {"status 500", service_url, R"({"packages":{"pdf_tools.zip":{"status":500}}})", false},
      {"transfer cut off by its time-out", service_url,
       R"({"packages":{"pdf_tools.zip":{"delay_ms":5000}}})", false},
      {"a file that cannot be replaced", server.https() + "/packages/pdf_tools.zip", "{}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst(1500);
    RecordingHost& host = inst.host();
    const fs::path category = fs::path(inst.folder()) / "pdf_tools";
    fs::create_directories(category);
    for (const char* program : {"Paginex.exe", "Docsmelt.exe", "Quillary.exe"})
      ASSERT_TRUE(tovu::testing::WriteFile((category / program).string(), "old program"));
    if (c.obstruct) {
      ASSERT_TRUE(tovu::testing::WriteFile((category / "sub").string(), "in the way"));
    }
    inst.ApplyDocument(R"({"init":{"mod_info":{"pdf_tools":{"updata":[{"id":"pdf","ver":"9.0",
        "is_g":true,"url":")" + c.url + R"("}]}}}})");
    SetOverrides(c.overrides);
    inst.On0([&] { inst.installer().ScheduleVersionCheck(); });
    ASSERT_TRUE(host.WaitFor("setupnum:")) << host.Dump();
    inst.On0([&] { inst.installer().RequestUpdate(kPdfTools, false); });
    ASSERT_TRUE(host.WaitFor("chmdprogess:pdf_tools|101.0")) << host.Dump();
    EXPECT_TRUE(host.WaitFor("event:101200509")) << host.Dump();
    EXPECT_EQ(0, host.Count("updateclick:"));
    std::vector<PageObject> offers;
    inst.On0([&] { offers = inst.installer().UpdateList(); });
    EXPECT_EQ(1u, offers.size());
    EXPECT_EQ("old program", tovu::testing::ReadFile((category / "Paginex.exe").string()));
    EXPECT_FALSE(fs::exists(category / "sub" / "c.dat"));
    for (const auto& e : fs::directory_iterator(category))
      EXPECT_EQ(std::string::npos, e.path().string().find(".tovu-")) << e.path();
  }
  SetOverrides("{}");
}

}  // namespace
}  // namespace tovu::hub
