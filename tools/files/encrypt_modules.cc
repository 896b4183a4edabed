// Files and folders into one encrypted file, and back (sealed_archive.h).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tools/files/file_modules.h"
#include "tools/files/sealed_archive.h"
#include "tools/frame/job.h"
#include "tools/frame/safe_output.h"

namespace tovu::tools::files {

namespace {

constexpr char kSealedExt[] = ".tvseal";

SealCallbacks CallbacksOf(const Job& job) {
  // Both callbacks hold |job| by reference, so they must not be used after the job is gone.
  return {[&job] { return job.cancelled(); }, [&job](double f) { job.Progress(f); }};
}

ItemResult FromSeal(const SealResult& r) {
  // The three damage-like errors share kDamaged, and newer-version and out-of-memory errors become
  // a plain failure.
  switch (r.error) {
    case SealError::kNone: return ItemResult::Done();
    case SealError::kUnreadable: return ItemResult::Fail(ErrorKind::kUnreadable, r.message);
    case SealError::kWriteFailed: return WriteFailure(r.error_number, r.message);
    case SealError::kNotSealed: return ItemResult::Fail(ErrorKind::kWrongType, r.message);
    case SealError::kWrongPassword: return ItemResult::Fail(ErrorKind::kWrongPassword, r.message);
    case SealError::kDamaged:
    case SealError::kTruncated:
    case SealError::kBadName: return ItemResult::Fail(ErrorKind::kDamaged, r.message);
    case SealError::kCancelled: return ItemResult::Fail(ErrorKind::kCancelled, r.message);
    case SealError::kNewerVersion:
    case SealError::kNoMemory: return ItemResult::Fail(ErrorKind::kFailed, r.message);
  }
  return ItemResult::Fail(ErrorKind::kFailed, r.message);
}

std::string Password(const Job& job) {
  // The password option wins; the job's own password is used only when the option is empty.
  return job.option("password").empty() ? job.password() : job.option("password");
}

// Trailing slashes go, e.g. "docs///" becomes "docs"; the size check keeps "/" from becoming
// empty.
std::string TrimSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Removes the inputs once the placed result has opened in a check pass.
ItemResult RemoveOriginals(const std::vector<std::string>& inputs, const std::string& sealed,
                           const std::string& password, const SealResult& sealing, Job& job) {
  // When links or special files were left out, the result does not hold everything, so nothing is
  // removed and the item still counts as done.
  if (sealing.skipped_links > 0)
    return ItemResult::Done("文件夹中有链接或特殊文件未加密，已保留原文件");
  // The placed file is opened again with no destination folder, and its plain byte count must
  // match what sealing reported before anything is deleted.
  SealResult check = OpenSealed(sealed, password, std::string(), CallbacksOf(job));
  if (!check.ok() || check.plain_bytes != sealing.plain_bytes) {
    unlink(sealed.c_str());
    return ItemResult::Fail(ErrorKind::kFailed, "加密结果未通过校验，已删除结果并保留原文件");
  }
  // Stops at the first input that cannot be removed; inputs already removed stay gone, the rest
  // stay, and the item still counts as done with the reason.
  for (const std::string& in : inputs) {
    std::error_code ec;
    std::filesystem::remove_all(in, ec);  // removes links themselves, never their targets
    if (ec) return ItemResult::Done("加密完成，但未能删除 " + in + "：" + ec.message());
  }
  return ItemResult::Done("加密结果已校验，原文件已删除");
}

ItemResult Encrypt(const std::vector<std::string>& raw_inputs, Job& job) {
  const std::string password = Password(job);
  if (password.empty()) return ItemResult::Fail(ErrorKind::kBadInput, "请填写密码");
  // An empty confirmation is not compared, so giving the password only once is accepted.
  const std::string& again = job.option("password_again");
  if (!again.empty() && again != password)
    return ItemResult::Fail(ErrorKind::kBadInput, "两次输入的密码不一致");
  std::vector<std::string> inputs;
  for (const std::string& in : raw_inputs) inputs.push_back(TrimSlashes(in));
  const bool remove = job.option("remove_original") == "yes";

  // Removing the originals needs the result in place first, so that case
  // places it here instead of leaving that to the frame.
  ItemResult failure;
  std::unique_ptr<PendingOutput> own;
  std::string temp;
  if (remove) {
    int error = 0;
    own = PendingOutput::Create(job.out_folder(), OutputStem(inputs.front(), "加密"), kSealedExt, &error);
    if (!own) return WriteFailure(error, job.out_folder());
    temp = own->temp_path();
  } else {
    temp = job.NewOutput(OutputStem(inputs.front(), "加密"), kSealedExt, &failure);
    if (temp.empty()) return failure;
  }
  // Both branches leave an existing temp file, which is why open needs no O_CREAT here.
  int fd = open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return WriteFailure(errno, job.out_folder());
  SealResult sealed = SealPaths(inputs, password, fd, CallbacksOf(job));
  // A close error is reported only when sealing itself succeeded; otherwise the sealing error is
  // the one returned.
  if (close(fd) != 0 && sealed.ok()) return WriteFailure(errno, job.out_folder());
  if (!sealed.ok()) return FromSeal(sealed);
  std::string note = sealed.skipped_links > 0
                         ? std::to_string(sealed.skipped_links) + " 个链接或特殊文件未加密（不跟随链接）"
                         : std::string();
  // Without removal the frame places the output; the note counts the entries left out, e.g. "2
  // 个链接或特殊文件未加密（不跟随链接）".
  if (!remove) return ItemResult::Done(note);
  if (job.cancelled()) return ItemResult::Fail(ErrorKind::kCancelled, "已取消");
  int error = 0;
  std::string placed = own->Commit(&error);
  if (placed.empty()) return WriteFailure(error, job.out_folder());
  // Registered as soon as it has its final name, before the check pass that may delete it.
  job.AddPlacedOutput(placed);
  return RemoveOriginals(inputs, placed, password, sealed, job);
}

// "<name>", "<name>(1)", ... for a file ("a(1).txt") or a folder.
std::string Numbered(const std::string& name, bool folder, int n) {
  // ("a.txt", file, 1) gives "a(1).txt"; ".bashrc" has its dot at 0 and gives ".bashrc(1)"; a
  // folder "v1.2" gives "v1.2(1)".
  if (n == 0) return name;
  size_t dot = folder ? std::string::npos : name.find_last_of('.');
  if (dot == 0 || dot == std::string::npos) dot = name.size();
  return name.substr(0, dot) + "(" + std::to_string(n) + ")" + name.substr(dot);
}

// Moves |from| (inside |folder|) to the first free name of |name| there,
// never over an existing entry; the final path, or empty with |error|.
std::string PlaceEntry(const std::string& from, const std::string& folder, const std::string& name,
                       int* error) {
  struct stat st;
  // lstat, so a link is placed as a file and never treated as the folder it points to.
  if (lstat(from.c_str(), &st) != 0) {
    *error = errno;
    return {};
  }
  const bool is_folder = S_ISDIR(st.st_mode);
  // Tries up to 10000 names; when all of them are taken the call fails with EEXIST.
  for (int n = 0; n < 10000; ++n) {
    std::string to = folder + "/" + Numbered(name, is_folder, n);
    if (is_folder) {
      // An empty folder claims the name; renaming over it is atomic.
      if (mkdir(to.c_str(), 0700) != 0) {
        if (errno == EEXIST) continue;
        *error = errno;
        return {};
      }
      // rename replaces the empty claimed folder in one step; on failure the claim is removed so
      // no empty folder is left behind.
      if (rename(from.c_str(), to.c_str()) != 0) {
        *error = errno;
        rmdir(to.c_str());
        return {};
      }
      return to;
    }
    // An empty file claims the name (hard links, which never replace,
    // are missing on some removable file systems).
    int claim = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (claim < 0) {
      if (errno == EEXIST) continue;
      *error = errno;
      return {};
    }
    close(claim);
    // rename replaces the empty claim in one step; on failure the claim is unlinked and |from|
    // stays where it was.
    if (rename(from.c_str(), to.c_str()) != 0) {
      *error = errno;
      unlink(to.c_str());
      return {};
    }
    return to;
  }
  *error = EEXIST;
  return {};
}

ItemResult Decrypt(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  const std::string password = Password(job);
  // The content check comes before the password check, so a file that is not sealed reports its
  // type even when no password is given.
  if (!LooksSealed(input)) return ItemResult::Fail(ErrorKind::kWrongType, input + " 不是本工具加密的文件");
  if (password.empty()) return ItemResult::Fail(ErrorKind::kLocked, "请填写密码");

  // Everything is written into a hidden folder first; nothing gets a final
  // name before every chunk has verified.
  const std::string folder = job.out_folder();
  std::string stem = OutputStem(input, "解密");
  std::string pattern = folder + "/." + stem + ".part.XXXXXX";
  // The staging folder sits in the output folder, so the renames in PlaceEntry stay on one file
  // system.
  if (!mkdtemp(pattern.data())) return WriteFailure(errno, folder);
  const std::string staging = pattern;
  auto discard = [&] {
    std::error_code ec;
    std::filesystem::remove_all(staging, ec);
  };
  SealResult opened = OpenSealed(input, password, staging, CallbacksOf(job));
  // A cancel noticed after a successful open still throws the staged content away.
  if (!opened.ok() || job.cancelled()) {
    discard();
    return opened.ok() ? ItemResult::Fail(ErrorKind::kCancelled, "已取消") : FromSeal(opened);
  }
  int error = 0;
  std::string placed;
  if (opened.top_names.size() == 1) {
    // A single top entry moves out under its own name, and the then-empty staging folder is
    // removed.
    placed = PlaceEntry(staging + "/" + opened.top_names.front(), folder, opened.top_names.front(), &error);
    if (!placed.empty()) rmdir(staging.c_str());
  } else {
    // mkdtemp creates the folder as 0700; when the staging folder itself becomes the result, it is
    // opened up to 0755.
    chmod(staging.c_str(), 0755);
    // Several entries stay together, and the staging folder becomes "<stem>", "<stem>(1)" and so
    // on.
    placed = PlaceEntry(staging, folder, stem, &error);
  }
  if (placed.empty()) {
    discard();
    return WriteFailure(error, folder);
  }
  job.AddPlacedOutput(placed);
  return ItemResult::Done();
}

OptionSpec PasswordOption(const char* name, const char* label) {
  return {name, label, OptionType::kSecret, "", 0, 0, {}};
}

}  // namespace

ModuleSpec EncryptionModule() {
  ModuleSpec m;
  m.id = "file_encryption";
  m.action = "加密";
  m.inputs = {InputKind::kAnyFile, InputKind::kFolder};
  // All listed inputs arrive in one run, and Encrypt seals them into a single file.
  m.joins_files = true;
  m.options = {PasswordOption("password", "密码"),
               PasswordOption("password_again", "再次输入密码"),
               {"remove_original", "加密后删除原文件", OptionType::kChoice, "no", 0, 0, {"no", "yes"},
                {"保留", "校验后删除"}}};
  m.run = Encrypt;
  m.notice = "所列的文件和文件夹加密到一个文件中；密码不会被保存，忘记密码将无法解密。";
  return m;
}

ModuleSpec DecryptionModule() {
  ModuleSpec m;
  m.id = "file_decryption";
  m.action = "解密";
  m.inputs = {InputKind::kAnyFile};
  m.options = {PasswordOption("password", "密码")};
  m.run = Decrypt;
  return m;
}

}  // namespace tovu::tools::files
