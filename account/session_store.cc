/*
 * Keeps the session token and user id in two places under a data folder: the "UserInfo" section of
 * main.ini and an XML copy in main.xml. Read prefers the ini and falls back to the XML only when
 * the ini holds no token. Write updates both files with owner-only permissions, and Clear empties
 * the ini and removes the XML. ChooseDataFolder uses the program's folder when its main.ini can be
 * written, and a per-user folder otherwise.
 */
#include "account/session_store.h"

#include <tinyxml.h>

#include <cstdio>
#include <filesystem>

#include "common/file_io.h"
#include "common/ini_profile.h"
#include "common/text.h"
#include "platform/paths.h"

namespace tovu::account {
namespace {

constexpr char16_t kSection[] = u"UserInfo";

std::string FallbackDataFolder() {
  return platform::JoinPath(platform::JoinPath(platform::UserDataFolder(), "TovuSoft"), "TOVU");
}

// The "info" attributes of every element named |name| below the document's
// top-level elements, concatenated.
std::string CollectInfo(const TiXmlDocument& doc, const char* name) {
  std::string out;
  for (const TiXmlElement* top = doc.FirstChildElement(); top; top = top->NextSiblingElement()) {
    for (const TiXmlElement* e = top->FirstChildElement(name); e;
         e = e->NextSiblingElement(name)) {
      // Elements without an "info" attribute are skipped. For example, two "jwt" elements with
      // info "ab" and "cd" yield "abcd".
      if (const char* info = e->Attribute("info")) out += info;
    }
  }
  return out;
}

}  // namespace

std::string ChooseDataFolder(const std::string& program_folder, std::string* probe_error) {
  const std::string ini = platform::JoinPath(program_folder, "main.ini");
  // Writing a key we own anyway proves the folder (and the file) writable.
  const std::u16string jwt = GetProfileString(kSection, u"jwt", u"", ini);
  // The probe writes back the value just read, so main.ini keeps its contents. A failure is
  // reported through probe_error.
  if (WriteProfileString(kSection, u"jwt", jwt, ini, probe_error)) return program_folder;
  const std::string fallback = FallbackDataFolder();
  // The fallback folder is requested with mode 0700, so only the user can enter it.
  platform::MakeFolders(fallback, 0700);
  return fallback;
}

SessionStore::SessionStore(std::string data_folder) : data_folder_(std::move(data_folder)) {}

std::string SessionStore::settings_file() const {
  return platform::JoinPath(data_folder_, "main.ini");
}

std::string SessionStore::session_copy_file() const {
  return platform::JoinPath(data_folder_, "main.xml");
}

Session SessionStore::Read() const {
  Session s;
  s.jwt = Utf16ToUtf8(GetProfileString(kSection, u"jwt", u"", settings_file()));
  // Once a stored token is found, the user id is also taken from the ini, even if it is empty
  // there.
  if (!s.jwt.empty()) {
    s.user_id = Utf16ToUtf8(GetProfileString(kSection, u"userid", u"", settings_file()));
    return s;
  }
  std::string bytes;
  if (!ReadFileBytes(session_copy_file(), &bytes)) return s;
  TiXmlDocument doc;
  doc.Parse(bytes.c_str(), nullptr, TIXML_ENCODING_UTF8);
  // An XML copy that does not parse gives an empty session, just as a missing file does.
  if (doc.Error()) return s;
  s.jwt = CollectInfo(doc, "jwt");
  s.user_id = CollectInfo(doc, "userid");
  return s;
}

bool SessionStore::Write(const Session& session) {
  // A rewrite keeps the file's mode: make an existing file private before
  // the token goes in (a new one is created 0600).
  std::error_code mode_error;
  if (std::filesystem::exists(settings_file(), mode_error))
    std::filesystem::permissions(settings_file(),
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::owner_write,
                                 mode_error);
  // If exists() or permissions() reported an error, nothing is written to the ini. Because of the
  // short-circuit, the user id is written only after the token was written.
  const bool ini = !mode_error && WriteProfileString(kSection, u"jwt", Utf8ToUtf16(session.jwt), settings_file()) &&
                   WriteProfileString(kSection, u"userid", Utf8ToUtf16(session.user_id),
                                      settings_file());
  TiXmlDocument doc;
  // The document takes ownership of the nodes linked into it, so these allocations need no delete.
  auto* root = new TiXmlElement("Info");
  auto* jwt = new TiXmlElement("jwt");
  jwt->SetAttribute("info", session.jwt.c_str());
  auto* uid = new TiXmlElement("userid");
  uid->SetAttribute("info", session.user_id.c_str());
  root->LinkEndChild(jwt);
  root->LinkEndChild(uid);
  doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
  doc.LinkEndChild(root);
  TiXmlPrinter printer;
  doc.Accept(&printer);
  // 0600: it holds the session token.
  bool xml = ReplaceFileContents(session_copy_file(), printer.Str(), 0600);
  std::error_code ec;
  // An error here also makes Write return false.
  std::filesystem::permissions(session_copy_file(),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               ec);
  return ini && xml && !ec;
}

bool SessionStore::Clear() {
  const bool ini = WriteProfileString(kSection, u"jwt", u"", settings_file()) &&
                   WriteProfileString(kSection, u"userid", u"", settings_file());
  // The result of the removal is ignored, since Clear reports only on the ini. A missing main.xml
  // therefore still counts as cleared.
  std::remove(session_copy_file().c_str());
  return ini;
}

}  // namespace tovu::account
