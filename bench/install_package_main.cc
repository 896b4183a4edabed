// cloud_install_bench: installs one category package the way the hub does
// (download service, scratch folder, unpacking, install record) and exits
// when the installation has been reported. Used by bench/install_package.sh.
//
//   cloud_install_bench <install folder> <package url> <ca file> [sha256]
// With a digest the package is checked against it as the cloud document's
// would be. Exit code 0 when the package was installed.
#include <cstdio>
#include <future>
#include <string>

#include "hub/cloud/package_installer.h"
#include "hub/core/catalogue.h"
#include "hub/core/hub_messages.h"
#include "taskkit/thread.h"

namespace {

using namespace tovu::hub;

class BenchHost : public CloudHost {
 public:
  BenchHost(std::string folder, std::promise<bool>* done) : folder_(std::move(folder)), done_(done) {}
  const std::string& InstallFolder() const override { return folder_; }
  const std::u16string& OriginCode() const override { return origin_; }
  bool TestChannel() const override { return false; }
  // An end notice without a report means nothing was transferred.
  void CallPage(const std::string&, const std::vector<PageArg>& args) override {
    const auto* text = args.empty() ? nullptr : std::get_if<std::u16string>(&args[0]);
    if (text && text->ends_with(u"|101.0")) Finish(false);
  }
  void StartAfterInstallation(const std::vector<std::u16string>&, bool ok) override { Finish(ok); }
  void ReportEvent(const std::u16string&) override {}
  bool PageShown() const override { return false; }
  std::vector<std::u16string>& FeedbackImages() override { return images_; }
  void CallPageWithTexts(const std::string&, const std::vector<std::u16string>&) override {}
  void ChooseFiles(const FileChooserRequest&, FileChooserDone done) override { done(std::nullopt); }

 private:
  std::string folder_;
  std::u16string origin_ = u"101";
  std::vector<std::u16string> images_;
  std::promise<bool>* done_;
  bool finished_ = false;

  void Finish(bool ok) {
    if (finished_) return;
    finished_ = true;
    done_->set_value(ok);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr,
                 "usage: cloud_install_bench <install folder> <package url> <ca file> [sha256]\n");
    return 2;
  }
  tovu::taskkit::FrameworkThread main_thread(kMainThreadId, "MainThread");
  tovu::taskkit::FrameworkThread misc(kMiscThreadId, "Global TOVUChores Thread");
  main_thread.Start();
  misc.Start();
  std::promise<bool> done;
  BenchHost host(argv[1], &done);
  auto tables = std::make_shared<CloudTables>(argv[1]);
  CloudConfig config;
  config.mod_info["pdf_tools"].id = "pdf_tools";
  config.mod_info["pdf_tools"].dl_url = argv[2];
  if (argc == 5) config.mod_info["pdf_tools"].sha256 = argv[4];
  tables->Apply(config);
  HttpServiceOptions options;
  options.ca_file = argv[3];
  auto service = std::make_shared<HttpService>(options);
  if (!service->Start()) return 1;
  std::unique_ptr<PackageInstaller> installer;
  std::promise<void> created;
  tovu::taskkit::PostTask(kMainThreadId, [&] {
    InstallerSettings settings;
    settings.install_folder = argv[1];
    settings.origin_code = u"101";
    installer = std::make_unique<PackageInstaller>(&host, nullptr, tables, service, settings);
    installer->RequestInstall(CodeOfKey(u"pdf2word"));
    created.set_value();
  });
  created.get_future().wait();
  bool ok = done.get_future().get();
  std::promise<void> gone;
  tovu::taskkit::PostTask(kMainThreadId, [&] {
    installer.reset();
    gone.set_value();
  });
  gone.get_future().wait();
  service->Stop();
  misc.Stop();
  main_thread.Stop();
  return ok ? 0 : 1;
}
