// Deployment settings: host addresses, the CA file and the shared keys, read
// from "deploy.ini" (UTF-8) in the installation folder.
//
//   [hosts]  web, account, stats   base addresses with scheme, no path
//   [tls]    ca_file               extra CA bundle; empty: system CAs
//   [keys]   launch (16 ASCII), login_page (16 ASCII),
//            capture_engine (15 ASCII letters), stats_salt (17 ASCII)
//
// Lines starting with ";" or "#" are comments; " ;" after a value starts a
// comment too. A missing file or value, or a value of the wrong form, falls
// back to the default of a development installation (kDefault* below); each
// fallback that hides a wrong value is reported as a warning text.
//
// Contract: thread-safe, no exceptions, no caching (callers read once at
// start-up and keep the struct).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovu {

inline constexpr std::string_view kDeployFileName = "deploy.ini";
inline constexpr std::string_view kDefaultHost = "https://127.0.0.1:8443";
inline constexpr std::string_view kDefaultLaunchKey = "Tv7q2LmX9pR4sW1z";
inline constexpr std::string_view kDefaultLoginPageKey = "Lp3Xk8Qw2Zr6Vn0B";
inline constexpr std::string_view kDefaultCaptureEngineKey = "CaptEngineTovuX";
inline constexpr std::string_view kDefaultStatsSalt = "St4tsSaltTovu2026";

inline constexpr size_t kLaunchKeyLength = 16;
inline constexpr size_t kLoginPageKeyLength = 16;
inline constexpr size_t kCaptureEngineKeyLength = 15;
inline constexpr size_t kStatsSaltLength = 17;

struct DeploySettings {
  std::string web_host{kDefaultHost};      // without trailing "/"
  std::string account_host{kDefaultHost};
  std::string stats_host{kDefaultHost};
  std::string ca_file;
  std::string launch_key{kDefaultLaunchKey};
  std::string login_page_key{kDefaultLoginPageKey};
  std::string capture_engine_key{kDefaultCaptureEngineKey};
  std::string stats_salt{kDefaultStatsSalt};
};

// Reads "<folder>/deploy.ini". |warnings| (optional) receives one text per
// value that was present but refused, and one when the file is missing.
DeploySettings LoadDeploySettings(const std::string& folder,
                                  std::vector<std::string>* warnings = nullptr);

// Checks every value's form; false with a text per fault in |problems|.
bool ValidateDeploySettings(const DeploySettings& settings,
                            std::vector<std::string>* problems = nullptr);

// Writes "<folder>/deploy.ini" atomically with mode 0600 (it holds shared
// keys). Refuses settings that would not read back (ValidateDeploySettings).
bool WriteDeploySettings(const std::string& folder,
                         const DeploySettings& settings,
                         std::string* error = nullptr);

}  // namespace tovu
