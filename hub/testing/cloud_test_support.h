// Test helpers of hub/cloud: one web service per test program, installation
// folders whose deploy.ini points at it, and the hub's threads 0 and 1.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"

#include "taskkit/thread.h"
#include "tests/support/service_process.h"

namespace tovu::hub::testing {

// Started on first use, stopped at exit. Fails the test when it cannot start.
tovu::testing::ServiceProcess& Service();

// Replaces the service's override file.
void SetOverrides(const std::string& json);

// A fresh installation folder with deploy.ini: web host = the service's
// HTTPS address, [tls] ca_file = its test CA.
std::string MakeInstallFolder(const std::string& hint);

// A second service that serves the packages of |packages_dir| (big or broken
// ones made by a test), with the certificate of Service(); |overrides_json|
// steers its answers as SetOverrides does for Service().
class PackageService {
 public:
  bool Start(const std::string& packages_dir, const std::string& overrides_json = "{}");
  const std::string& https() const { return https_; }

 private:
  tovu::testing::ServiceProcess service_;
  std::string https_;
};

// A ZIP made with libzip. Entries are stored uncompressed so a test can find
// and damage their bytes, unless |deflate| asks for compression (a small
// package that expands far); a name ending in "/" is a folder; unix_mode 0
// writes no Unix attributes (as a Windows packer does).
struct ZipEntry {
  std::string name;
  std::string content;
  uint32_t unix_mode = 0;
  bool deflate = false;
};
bool MakeZip(const std::string& path, const std::vector<ZipEntry>& entries);
// Flips a bit of the first occurrence of |marker| in the file.
bool DamageFile(const std::string& path, const std::string& marker);

// The body of a plain GET of |url| (empty when it fails).
std::string HttpGetBody(const std::string& url);

// Threads 0 ("MainThread") and 1 ("Global TOVUChores Thread") for the test's
// lifetime.
class HubThreads {
 public:
  HubThreads();
  ~HubThreads();
  // Runs |fn| on thread |id| and waits for it.
  static void RunOn(int id, const std::function<void()>& fn);

 private:
  taskkit::FrameworkThread main_;
  taskkit::FrameworkThread misc_;
};

}  // namespace tovu::hub::testing
