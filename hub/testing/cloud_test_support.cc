/*
 * Cloud test helpers: one shared web service process started on first use, and installation
 * folders whose deploy settings point every host and the CA file at it. A second package service
 * reuses the first one's certificate folder. There is also ZIP building with libzip, damage to a
 * single byte, a plain GET over curl, and the hub's main and chores threads. The helpers that need
 * addresses all call Service() themselves, so the service is started before they read them.
 */
#include "hub/testing/cloud_test_support.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <thread>

#include "common/deploy_settings.h"
#include "hub/core/hub_messages.h"
#include "tests/support/hermetic.h"

namespace tovu::hub::testing {

// The service is heap-allocated and never deleted, and the atexit handler stops it. A start
// failure only adds a test failure, so callers still get the object back.
tovu::testing::ServiceProcess& Service() {
  static tovu::testing::ServiceProcess* service = [] {
    auto* s = new tovu::testing::ServiceProcess;
    std::string error;
    if (!s->Start(tovu::testing::MakeScratchDir("service"), &error))
      ADD_FAILURE() << "web service: " << error;
    // Registered inside the one-time initializer, so it is registered once. At exit the handler's
    // call to Service() returns the object already built.
    std::atexit([] { Service().Stop(); });
    return s;
  }();
  return *service;
}

void SetOverrides(const std::string& json) {
  ASSERT_TRUE(tovu::testing::WriteFile(Service().overrides_file(), json));
}

std::string MakeInstallFolder(const std::string& hint) {
  std::string folder = tovu::testing::MakeScratchDir(hint);
  DeploySettings settings;
  settings.web_host = Service().https();
  settings.account_host = Service().https();
  settings.stats_host = Service().https();
  settings.ca_file = Service().ca_file();
  std::string error;
  EXPECT_TRUE(WriteDeploySettings(folder, settings, &error)) << error;
  return folder;
}

// A second service with its own packages, trusted through the first one's CA.
bool PackageService::Start(const std::string& packages_dir, const std::string& overrides_json) {
  namespace fs = std::filesystem;
  service_.set_packages_dir(packages_dir);
  // The certificate folder is the one holding the first service's CA file, which is the CA that
  // MakeInstallFolder writes into deploy settings.
  service_.set_certs_folder(fs::path(Service().ca_file()).parent_path().string());
  service_.set_overrides(overrides_json);
  std::string error;
  if (!service_.Start(tovu::testing::MakeScratchDir("package_service"), &error)) return false;
  https_ = service_.https();
  return true;
}

bool MakeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) return false;
  for (const ZipEntry& e : entries) {
    zip_int64_t index;
    // A trailing "/" makes a folder entry, which has no content source.
    if (!e.name.empty() && e.name.back() == '/') {
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // With freep 0, libzip neither copies nor frees the buffer, and it reads the buffer when
      // zip_close writes the archive. The caller's entries outlive this whole call, so the buffer
      // stays valid.
      zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
      index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
      // Compression level 9 is used for deflate and 0 for stored entries.
      if (index >= 0)
        zip_set_file_compression(za, index, e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                 e.deflate ? 9 : 0);
    }
    // On any failed add, the archive is discarded without being written.
    if (index < 0) {
      zip_discard(za);
      return false;
    }
    // The Unix mode goes in the high 16 bits of the external attributes. For example, 0755 becomes
    // 0755 << 16. Mode 0 marks the entry as DOS with zero attributes.
    zip_file_set_external_attributes(za, index, 0, e.unix_mode ? ZIP_OPSYS_UNIX : ZIP_OPSYS_DOS,
                                     e.unix_mode << 16);
  }
  return zip_close(za) == 0;
}

bool DamageFile(const std::string& path, const std::string& marker) {
  std::string bytes = tovu::testing::ReadFile(path);
  size_t at = bytes.find(marker);
  if (at == std::string::npos) return false;
  // XOR with 0x20 flips one bit of the marker's first byte; for example, 'a' becomes 'A'.
  bytes[at] ^= 0x20;
  return tovu::testing::WriteFile(path, bytes);
}

// A start failure is reported but not fatal; the destructor stops both threads either way.
HubThreads::HubThreads()
    : main_(kMainThreadId, "MainThread"), misc_(kMiscThreadId, "Global TOVUChores Thread") {
  EXPECT_TRUE(main_.Start());
  EXPECT_TRUE(misc_.Start());
}

HubThreads::~HubThreads() {
  // The threads are stopped in the reverse order of starting.
  misc_.Stop();
  main_.Stop();
}

void HubThreads::RunOn(int id, const std::function<void()>& fn) {
  std::promise<void> done;
  // The task captures fn and done by reference, which holds because RunOn blocks until set_value.
  // If posting fails, the ASSERT returns before the wait, so RunOn never waits for a task that was
  // never queued.
  ASSERT_TRUE(taskkit::PostTask(id, [&] {
    fn();
    done.set_value();
  }));
  done.get_future().wait();
}

std::string HttpGetBody(const std::string& url) {
  std::string body;
  CURL* curl = curl_easy_init();
  if (!curl) return body;
  // The unary plus turns the captureless lambda into a plain function pointer, the form
  // CURLOPT_WRITEFUNCTION takes. Returning size * count tells curl that every byte was taken.
  auto collect = +[](char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  };
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  // The result code is ignored; after a failure the body holds whatever arrived, possibly nothing.
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return body;
}

}  // namespace tovu::hub::testing
