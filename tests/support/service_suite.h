// A test suite that shares one web service (service_process.h) among its
// tests: started before the first, stopped after the last.
//
//   class FooTest : public tovu::testing::ServiceSuite<FooTest> { ... };
//
// A suite with more to set up defines its own SetUpTestSuite and calls
// StartService() first (and stops nothing itself). Each Suite type has a
// service of its own; a suite derived from another shares its base's.
//
// Thread: the test's main thread.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/support/hermetic.h"
#include "tests/support/service_process.h"

namespace tovu::testing {

template <typename Suite>
class ServiceSuite : public ::testing::Test {
 public:
  static void SetUpTestSuite() { StartService(); }
  static void TearDownTestSuite() { StopService(); }

 protected:
  // Starts the service with its data in a fresh scratch folder, after
  // |configure| has set its options; a fatal failure when it cannot start.
  static void StartService(const std::function<void(ServiceProcess*)>& configure = {}) {
    service_ = std::make_unique<ServiceProcess>();
    if (configure) configure(service_.get());
    folder_ = MakeScratchDir("service");
    std::string error;
    ASSERT_TRUE(service_->Start(folder_, &error)) << error;
  }
  static void StopService() { service_.reset(); }
  static ServiceProcess& service() { return *service_; }
  // The folder the service keeps its data in ("<folder>/data").
  static const std::string& service_folder() { return folder_; }

 private:
  static inline std::unique_ptr<ServiceProcess> service_;
  static inline std::string folder_;
};

}  // namespace tovu::testing
