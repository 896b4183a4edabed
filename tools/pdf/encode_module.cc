// Open and owner passwords: set them, or remove a known one.
#include <qpdf/QUtil.hh>

#include "common/file_ops.h"
#include "tools/frame/safe_output.h"
#include "tools/pdf/edit_modules.h"
#include "tools/pdf/qpdf_support.h"

namespace tovu::tools::pdf {

namespace {

// Either sets an open password with permissions, or, given remove_password, opens the file with
// that password and writes it back unencrypted. The job's own password is used for opening only
// when nothing is being removed.
ItemResult Encode(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  const std::string& password = job.option("password");
  const std::string& remove = job.option("remove_password");
  if (password.empty() && remove.empty())
    return ItemResult::Fail(ErrorKind::kBadInput, "请填写要设置的密码，或要去除的密码");
  const std::string& open_with = remove.empty() ? job.password() : remove;
  return Guard(input, job, !open_with.empty(), [&] {
    auto pdf = OpenPdf(input, open_with);
    // Removing a password from a file that has none fails with a bad-input error.
    if (!remove.empty() && !pdf->isEncrypted())
      return ItemResult::Fail(ErrorKind::kBadInput, "这个PDF没有密码，无需去除");
    // An empty owner password would open the file with full rights and no
    // password at all, so a random one stands in.
    std::string owner = job.option("owner_password");
    if (owner.empty()) owner = RandomName(24);
    const bool print = job.option("allow_print") == "yes";
    const bool copy = job.option("allow_copy") == "yes";
    const bool modify = job.option("allow_modify") == "yes";
    auto configure = [&](QPDFWriter& w) {
      if (password.empty()) {
        // With no new password, a remove request writes the file without encryption.
        w.setPreserveEncryption(false);
        return;
      }
      // R6 is AES-256. Accessibility and metadata encryption are always on, allow_copy maps to
      // extraction, and allow_modify covers assembly, annotation, form filling and other changes
      // together. Printing is either full or none.
      w.setR6EncryptionParameters(password.c_str(), owner.c_str(), true, copy, modify, modify,
                                  modify, modify, print ? qpdf_r3p_full : qpdf_r3p_none, true);
    };
    ItemResult failure;
    const char* action = password.empty() ? "解密" : "加密";
    if (WritePdf(*pdf, job, OutputStem(input, action), &failure, configure).empty()) return failure;
    return ItemResult::Done();
  });
}

OptionSpec YesNo(const char* name, const char* label) {
  // The default is yes, so every permission is allowed unless it is set to no.
  return {name, label, OptionType::kChoice, "yes", 0, 0, {"yes", "no"}, {"允许", "不允许"}};
}

}  // namespace

ModuleSpec EncodeModule() {
  ModuleSpec m;
  m.id = "pdfencode";
  m.action = "加密";
  m.inputs = {InputKind::kPdf};
  m.options = {{"password", "打开密码", OptionType::kSecret, "", 0, 0, {}},
               {"owner_password", "权限密码", OptionType::kSecret, "", 0, 0, {}},
               YesNo("allow_print", "允许打印"),
               YesNo("allow_copy", "允许复制内容"),
               YesNo("allow_modify", "允许修改"),
               {"remove_password", "去除已知密码", OptionType::kSecret, "", 0, 0, {}}};
  m.run = Encode;
  return m;
}

}  // namespace tovu::tools::pdf
