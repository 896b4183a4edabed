// tovu-setup: installs the suite for the current user from the folder that
// holds this program (the installation bundle).
//
//   tovu-setup [--prefix <folder>] [--host <base address>] [--ca-file <path>]
//              [--deploy <deploy.ini to copy>]
//
// Default folder: $XDG_DATA_HOME/TovuSoft/Tovu. Installing over an existing
// installation replaces the bundle's files and keeps everything else: the
// user's settings files (*.ini, deploy.ini included) and downloaded tools.
//
// When the bundle carries the local web service and the web host is an
// https address on this machine, the service is set up too: certificates
// (made when no --ca-file names a CA with server.pem/server.key beside it),
// the launcher tovu-service-start, and the per-user systemd units
// tovu-service.socket/.service, enabled where a user service manager runs
// (elsewhere the hub starts the launcher itself).
// Exit code 0 on success, 1 on a failure (printed on standard error).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "common/deploy_settings.h"
#include "common/file_io.h"
#include "platform/paths.h"
#include "platform/pending_delete.h"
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
      // A copy beside it renamed over the old file: a program of the old
      // installation that is running (the web service) keeps its file.
      fs::path temporary = dest;
      temporary += ".tovu-setup-new";
      fs::copy_file(it->path(), temporary, fs::copy_options::overwrite_existing, e);
      if (!e) fs::rename(temporary, dest, e);
      if (e) {
        fs::remove(temporary, ec);
        *error = "cannot copy " + dest.string() + ": " + e.message();
        return false;
      }
    }
  }
  if (ec) *error = "cannot read the bundle: " + ec.message();
  return !ec;
}

// ---- the local web service ---------------------------------------------------

constexpr char kServiceUnit[] = "tovu-service";
constexpr int kServiceHttpPort = 8080;

// The port of |host| when it is an https address on this machine
// ("https://127.0.0.1:8443"), else -1.
int LoopbackHttpsPort(const std::string& host) {
  for (const char* prefix : {"https://127.0.0.1:", "https://localhost:"}) {
    const std::string p = prefix;
    if (host.compare(0, p.size(), p) != 0) continue;
    const std::string digits = host.substr(p.size());
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return -1;
    const int port = std::stoi(digits);
    return port > 0 && port < 65536 ? port : -1;
  }
  return -1;
}

// |text| as one word for sh.
std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// |text| as one word of a systemd unit's command line.
std::string UnitQuote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
    if (c == '$') out += '$';
    out += c;
  }
  return out + "\"";
}

struct LocalService {
  std::string folder;  // the installation
  std::string state;   // $XDG_DATA_HOME/TovuSoft: log
  std::string data;    // the service's data folder
  std::string certs;   // server.pem, server.key
  int https_port = -1;
};

// Runs |program| with |parameters| and waits; true when it ended with 0.
bool RunQuietly(const std::string& program, const std::string& parameters) {
  std::string error;
  auto p = platform::StartProgram(program, parameters, "", &error);
  auto code = p ? p->Wait(60000) : std::nullopt;
  return code && *code == 0;
}

// The launcher the units and the hub start: one place for the command line.
bool WriteLauncher(const LocalService& svc, std::string* error) {
  const std::string path = platform::JoinPath(svc.folder, "tovu-service-start");
  const std::string text =
      "#!/bin/sh\n"
      "# The suite's local web service (written by tovu-setup). The user's service\n"
      "# manager starts it through its socket with --managed; the hub starts it\n"
      "# itself where no service manager runs it. Other arguments go to the service.\n"
      "if [ \"$1\" = --managed ]; then\n"
      "  shift\n"
      "elif systemctl --user -q is-active " + std::string(kServiceUnit) + ".socket 2>/dev/null; then\n"
      "  exit 0\n"
      "fi\n"
      "mkdir -p " + ShellQuote(svc.data) + "\n"
      "exec " + ShellQuote(platform::JoinPath(svc.folder, "tovu-service")) +
      " --data " + ShellQuote(svc.data) +
      " --packages " + ShellQuote(platform::JoinPath(svc.folder, "packages")) +
      " --port " + std::to_string(kServiceHttpPort) + " --https-port " + std::to_string(svc.https_port) +
      " --cert " + ShellQuote(platform::JoinPath(svc.certs, "server.pem")) +
      " --key " + ShellQuote(platform::JoinPath(svc.certs, "server.key")) +
      " --deploy " + ShellQuote(platform::JoinPath(svc.folder, "deploy.ini")) +
      " --log " + ShellQuote(platform::JoinPath(svc.state, "service.log")) + " \"$@\"\n";
  std::error_code ec;
  fs::remove(path, ec);
  if (!CreateNewFile(path, text, 0755, error)) return false;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec, ec);
  return true;
}

// The per-user units: the socket listens at all times, the service starts
// with the first client.
bool WriteUnits(const LocalService& svc, std::string* error) {
  const std::string units = platform::UserServiceUnitFolder();
  if (!platform::MakeFolders(units)) {
    *error = "cannot create " + units;
    return false;
  }
  const std::string socket_unit =
      "[Unit]\n"
      "Description=Tovu中心 local web service (sockets)\n\n"
      "[Socket]\n"
      "ListenStream=127.0.0.1:" + std::to_string(kServiceHttpPort) + "\n"
      "ListenStream=127.0.0.1:" + std::to_string(svc.https_port) + "\n\n"
      "[Install]\n"
      "WantedBy=sockets.target\n";
  const std::string service_unit =
      "[Unit]\n"
      "Description=Tovu中心 local web service\n"
      "Requires=" + std::string(kServiceUnit) + ".socket\n\n"
      "[Service]\n"
      "ExecStart=" + UnitQuote(platform::JoinPath(svc.folder, "tovu-service-start")) + " --managed\n";
  return ReplaceFileContents(platform::JoinPath(units, std::string(kServiceUnit) + ".socket"),
                             socket_unit, 0644, error) &&
         ReplaceFileContents(platform::JoinPath(units, std::string(kServiceUnit) + ".service"),
                             service_unit, 0644, error);
}

// Sets up the local web service of |folder| for |web_host|. Prints what it
// did; a failure here leaves the rest of the installation standing.
void SetUpLocalService(const std::string& folder, const std::string& web_host,
                       const std::string& certs) {
  LocalService svc;
  svc.folder = folder;
  svc.state = platform::JoinPath(platform::UserDataFolder(), "TovuSoft");
  svc.data = platform::JoinPath(svc.state, "service");
  svc.certs = certs;
  svc.https_port = LoopbackHttpsPort(web_host);
  std::error_code ec;
  if (svc.https_port < 0 || svc.certs.empty() ||
      !fs::is_regular_file(platform::JoinPath(svc.certs, "server.pem"), ec)) {
    std::printf("tovu-setup: the web host %s is not this machine's service; no local service\n",
                web_host.c_str());
    return;
  }
  std::string error;
  if (!WriteLauncher(svc, &error) || !WriteUnits(svc, &error)) {
    std::fprintf(stderr, "tovu-setup: the local web service is not set up: %s\n", error.c_str());
    return;
  }
  // Only where a user service manager answers (not in a bare session).
  if (platform::UserServiceManagerListens() && RunQuietly("systemctl", "--user show-environment") &&
      RunQuietly("systemctl", "--user daemon-reload") &&
      RunQuietly("systemctl", std::string("--user enable --now ") + kServiceUnit + ".socket")) {
    // A service of an earlier installation picks up the new program.
    RunQuietly("systemctl", std::string("--user try-restart ") + kServiceUnit + ".service");
    std::printf("tovu-setup: the local web service starts on demand (systemd user unit %s.socket)\n",
                kServiceUnit);
  } else {
    std::printf("tovu-setup: no user service manager; the hub starts the local web service\n");
  }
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
  platform::ProcessPendingDeletes();  // what an earlier removal could not delete at once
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

  // The local web service's certificates: beside the CA the caller names,
  // else made in the suite's data folder (the ones scripts/run.sh makes).
  const bool has_service = fs::is_regular_file(platform::JoinPath(folder, "tovu-service"), ec);
  std::string certs;
  if (has_service) {
    certs = ca_file.empty()
                ? platform::JoinPath(platform::JoinPath(platform::UserDataFolder(), "TovuSoft"), "certs")
                : fs::path(ca_file).parent_path().string();
    const std::string script = platform::JoinPath(folder, "tovu-make-certs.sh");
    if (ca_file.empty() && fs::is_regular_file(script, ec) &&
        RunQuietly("bash", platform::QuoteArgument(script) + " " + platform::QuoteArgument(certs)))
      ca_file = platform::JoinPath(certs, "ca.pem");
  }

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
  if (has_service) SetUpLocalService(folder, LoadDeploySettings(folder).web_host, certs);
  std::printf("tovu-setup: installed into %s/\n", folder.c_str());
  return 0;
}
