// tovu-setup: installs the suite for the current user from the folder that
// holds this program (the installation bundle).
//
//   tovu-setup [--prefix <folder>] [--host <base address>] [--ca-file <path>]
//              [--deploy <deploy.ini to copy>]
//
// Default folder: $XDG_DATA_HOME/TovuSoft/Tovu. Installing over an existing
// installation replaces the bundle's files and keeps everything else: the
// user's settings files (*.ini, deploy.ini included) and downloaded tools.
// Exit code 0 on success, 1 on a failure (printed on standard error).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "common/deploy_settings.h"
#include "common/file_io.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shortcut.h"

namespace {

namespace fs = std::filesystem;
using namespace tovu;

constexpr char kMenuFolder[] = "Tovu中心";
constexpr char kUninstallKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tovu中心";

int Fail(const std::string& text) {
  std::fprintf(stderr, "tovu-setup: %s\n", text.c_str());
  return 1;
}

std::string RandomKey(size_t length, bool letters_only) {
  static constexpr char kAlnum[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;  // the system's random source
  std::uniform_int_distribution<int> pick(0, letters_only ? 51 : 61);
  std::string key;
  for (size_t i = 0; i < length; ++i) key += kAlnum[pick(device)];
  return key;
}

bool IsSettingsFile(const fs::path& p) { return p.extension() == ".ini"; }

// Copies the bundle into |target|; files the user owns stay.
bool CopyBundle(const fs::path& from, const fs::path& target, std::string* error) {
  std::error_code ec;
  fs::create_directories(target, ec);
  for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    fs::path rel = it->path().lexically_relative(from);
    fs::path dest = target / rel;
    auto status = it->symlink_status();
    std::error_code e;
    auto dest_status = fs::symlink_status(dest, e);
    if (fs::is_symlink(dest_status)) fs::remove(dest, e);  // never write through a link
    if (fs::is_directory(status)) {
      fs::create_directories(dest, e);
    } else if (fs::is_regular_file(status)) {
      if (fs::exists(dest, e) && IsSettingsFile(dest)) continue;
      fs::copy_file(it->path(), dest, fs::copy_options::overwrite_existing, e);
      if (e) {
        *error = "cannot copy " + dest.string() + ": " + e.message();
        return false;
      }
    }
  }
  if (ec) *error = "cannot read the bundle: " + ec.message();
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  std::string prefix, host, ca_file, deploy_from;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    bool ok = (a == "--prefix" && next(&prefix)) || (a == "--host" && next(&host)) ||
              (a == "--ca-file" && next(&ca_file)) || (a == "--deploy" && next(&deploy_from));
    if (!ok) return Fail("usage: tovu-setup [--prefix <folder>] [--host <url>] "
                         "[--ca-file <path>] [--deploy <deploy.ini>]");
  }
  if (prefix.empty()) prefix = platform::JoinPath(platform::UserDataFolder(), "TovuSoft/Tovu");
  fs::path target = fs::path(prefix).lexically_normal();
  if (!target.has_filename()) target = target.parent_path();
  if (!target.is_absolute()) target = fs::absolute(target);
  fs::path bundle = platform::InstallFolder();
  std::error_code ec;
  if (!fs::is_regular_file(bundle / "Velmora.exe", ec))
    return Fail("no Velmora.exe beside the installer in " + bundle.string());
  if (fs::is_symlink(fs::symlink_status(target, ec)))
    return Fail("the installation folder is a link: " + target.string());

  std::string error;
  if (fs::weakly_canonical(bundle, ec) != fs::weakly_canonical(target, ec) &&
      !CopyBundle(bundle, target, &error))
    return Fail(error);
  const std::string folder = target.string();

  // Deployment settings: kept when present, else written with fresh keys.
  std::string deploy = platform::JoinPath(folder, std::string(kDeployFileName));
  if (!deploy_from.empty()) {
    // The keys go into a 0600 temporary file that is renamed over the old
    // one: at no moment are they in a file others can read, even when the
    // copy fails halfway. An old file readable by others is made private
    // first, since the replacement keeps the mode of the file it replaces.
    std::string bytes;
    if (!ReadFileBytes(deploy_from, &bytes, &error)) return Fail(error);
    fs::permissions(deploy, fs::perms::owner_read | fs::perms::owner_write, ec);
    if (!ReplaceFileContents(deploy, bytes, 0600, &error)) return Fail(error);
  } else if (!fs::exists(deploy, ec)) {
    DeploySettings s;
    if (!host.empty()) s.web_host = s.account_host = s.stats_host = host;
    s.ca_file = ca_file;
    s.launch_key = RandomKey(kLaunchKeyLength, false);
    s.login_page_key = RandomKey(kLoginPageKeyLength, false);
    s.capture_engine_key = RandomKey(kCaptureEngineKeyLength, true);
    s.stats_salt = RandomKey(kStatsSaltLength, false);
    if (!WriteDeploySettings(folder, s, &error)) return Fail(error);
  }

  using platform::RegHive;
  using platform::RegValue;
  const auto hkcu = RegHive::kCurrentUser;
  const std::string hub = platform::JoinPath(folder, "Velmora.exe");
  const std::string unwinder = platform::JoinPath(folder, "Unwinder.exe");
  const std::string icon = platform::JoinPath(folder, "logo.ico");
  bool ok = platform::RegSetValue(hkcu, "Software\\TOVUINFO", "InstallPath",
                                  RegValue::Sz(folder + "/"), &error) &&
            platform::RegSetValue(hkcu, kUninstallKey, "DisplayName", RegValue::Sz("Tovu中心"), &error) &&
            platform::RegSetValue(hkcu, kUninstallKey, "DisplayVersion",
                                  RegValue::Sz(TOVU_SETUP_VERSION), &error) &&
            platform::RegSetValue(hkcu, kUninstallKey, "Publisher", RegValue::Sz("TovuSoft"), &error) &&
            platform::RegSetValue(hkcu, kUninstallKey, "InstallLocation", RegValue::Sz(folder + "/"), &error) &&
            platform::RegSetValue(hkcu, kUninstallKey, "UninstallString",
                                  RegValue::Sz(platform::QuoteArgument(unwinder)), &error);
  if (!ok) return Fail(error);

  // Shortcuts: the desktop entry and the applications-menu folder.
  std::string desktop = platform::DesktopFolder();
  std::string menu = platform::JoinPath(platform::ProgramsFolder(), kMenuFolder);
  platform::Shortcut hub_link{"Tovu中心", hub, "", fs::exists(icon, ec) ? icon : "", folder};
  platform::Shortcut unwinder_link{"卸载Tovu中心", unwinder, "", hub_link.icon, folder};
  if (!platform::MakeFolders(desktop) || !platform::MakeFolders(menu))
    return Fail("cannot create " + desktop + " or " + menu);
  ok = platform::WriteShortcut(platform::JoinPath(desktop, "Tovu中心.desktop"), hub_link, &error) &&
       platform::WriteShortcut(platform::JoinPath(menu, "tovu-velmora.desktop"), hub_link, &error) &&
       platform::WriteShortcut(platform::JoinPath(menu, "tovu-unwinder.desktop"), unwinder_link,
                               &error);
  if (!ok) return Fail(error);

  // Context-menu extension: the registration "Velmora.exe -t=regright"
  // performs, without opening the hub window.
  std::string regsvr = platform::JoinPath(folder, "regsvr32.exe");
  // The library of the system's width, as the hub picks it.
  std::string menu_dll = platform::JoinPath(folder, sizeof(void*) == 8 ? "Menuvine64.dll" : "Menuvine.dll");
  if (fs::exists(regsvr, ec) && fs::exists(menu_dll, ec)) {
    auto p = platform::StartProgram(regsvr, "/s " + platform::QuoteArgument(menu_dll), folder, &error);
    auto code = p ? p->Wait(60000) : std::nullopt;
    if (!code || *code != 0)
      std::fprintf(stderr, "tovu-setup: the context-menu registration failed\n");
  }
  std::printf("tovu-setup: installed into %s/\n", folder.c_str());
  return 0;
}
