#include "tools/pdf/poppler_document.h"

#include <glib.h>

#include <filesystem>

namespace tovu::tools::pdf {

// |path| opened by poppler; null with |result| telling why.
Document Open(const std::string& path, const std::string& password, bool password_given,
              ItemResult* result) {
  // A URI needs an absolute path; the command line may give a relative one.
  std::error_code ec;
  gchar* uri = g_filename_to_uri(std::filesystem::absolute(path, ec).c_str(), nullptr, nullptr);
  GError* error = nullptr;
  Document doc(uri ? poppler_document_new_from_file(uri, password.empty() ? nullptr : password.c_str(), &error)
                   : nullptr);
  g_free(uri);
  if (!doc) {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    if (error && error->domain == POPPLER_ERROR && error->code == POPPLER_ERROR_ENCRYPTED)
      *result = password_given ? ItemResult::Fail(ErrorKind::kWrongPassword, name + " 的密码不对")
                               : ItemResult::Fail(ErrorKind::kLocked, name + " 有打开密码，请输入密码");
    else
      *result = ItemResult::Fail(ErrorKind::kDamaged,
                                 name + " 已损坏，无法打开" + (error ? std::string("（") + error->message + "）" : ""));
  }
  if (error) g_error_free(error);
  return doc;
}

}  // namespace tovu::tools::pdf
