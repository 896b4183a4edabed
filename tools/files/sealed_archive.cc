/*
 * Packs files and folders into one password-encrypted file and opens or verifies such files. A
 * sealed file is a plain header (magic, version, Argon2id limits, salt, password check value,
 * secretstream header, chunk size) followed by XChaCha20-Poly1305 secretstream chunks. SealPaths
 * derives keys, writes the header, then walks the inputs with SealWalk, which sends typed records
 * ('D' folder, 'F' file, 'E' end) through ChunkWriter. OpenSealed parses and bounds-checks the
 * header and rejects a wrong password via the check value. Opener then reads the same records back
 * through ChunkReader, recreating them, or only verifying when no target folder is given. The
 * whole header is bound to the stream as additional data of the first chunk.
 */
#include "tools/files/sealed_archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace tovu::tools::files {

namespace {

// The first eight bytes of every sealed file; LooksSealed and OpenSealed compare against them.
constexpr char kMagic[8] = {'T', 'O', 'V', 'U', 'S', 'E', 'A', 'L'};
constexpr uint8_t kVersion = 1;
constexpr size_t kSaltBytes = crypto_pwhash_SALTBYTES;  // 16
constexpr size_t kCheckBytes = 16;
constexpr size_t kStreamHeaderBytes = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
// Fixed header length: 8 magic + 1 version + 8 ops limit + 8 memory limit + salt + check value +
// stream header + 4 chunk size. With libsodium's 24-byte stream header that is 85 bytes.
constexpr size_t kHeaderBytes = 8 + 1 + 8 + 8 + kSaltBytes + kCheckBytes + kStreamHeaderBytes + 4;
// Per-chunk growth from encryption (one tag byte plus the MAC), so a full chunk on disk is
// kSealChunk + kAbytes bytes.
constexpr size_t kAbytes = crypto_secretstream_xchacha20poly1305_ABYTES;
// What a stored header may ask of the reader's machine.
constexpr uint64_t kMaxOpsLimit = 64;
// Upper bounds for header fields: 1 GiB of Argon2 memory, 16 MiB chunks and 64 KiB names. They cap
// what a header can make the reader compute or allocate.
constexpr uint64_t kMaxMemLimit = 1ull << 30;
constexpr uint32_t kMaxChunk = 16u << 20;
constexpr uint32_t kMaxName = 64 * 1024;

SealResult Fail(SealError error, std::string message, int error_number = 0) {
  SealResult r;
  r.error = error;
  r.message = std::move(message);
  r.error_number = error_number;
  return r;
}

void PutU32(std::string* out, uint32_t v) {
  // Little endian: PutU32 of 0x01020304 appends 04 03 02 01.
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}
void PutU64(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}
uint64_t GetLe(const unsigned char* p, int n) {
  uint64_t v = 0;
  // Reads the n bytes from the highest down, so 04 03 02 01 gives back 0x01020304.
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool WriteAll(int fd, const unsigned char* data, size_t n, int* error) {
  // Interrupted writes are retried and short writes continue from where they stopped; any other
  // error stops with errno in |error|.
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Bytes read (short only at the end of the file), or -1 with |error|.
ssize_t ReadFull(int fd, unsigned char* data, size_t n, int* error) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, data + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return -1;
    }
    // End of file stops the loop, so a short count means the file ended, not an error.
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

struct Keys {
  unsigned char stream[crypto_secretstream_xchacha20poly1305_KEYBYTES];
  unsigned char check[kCheckBytes];
  // The keys are wiped when a Keys goes out of scope, on every return path of the callers.
  ~Keys() { sodium_memzero(this, sizeof(*this)); }
};

bool DeriveKeys(const std::string& password, const unsigned char* salt, uint64_t ops, uint64_t mem,
                Keys* keys) {
  // Argon2id fills 64 bytes: the first 32 become the stream key, and the last 32 are hashed under
  // a fixed label into the 16-byte check value stored in the header. The check can reject a wrong
  // password, yet it is not the key itself.
  unsigned char both[64];
  if (crypto_pwhash(both, sizeof both, password.data(), password.size(), salt, ops,
                    static_cast<size_t>(mem), crypto_pwhash_ALG_ARGON2ID13) != 0)
    return false;
  std::memcpy(keys->stream, both, sizeof keys->stream);
  static const char kLabel[] = "tovu-seal-check";
  crypto_generichash(keys->check, sizeof keys->check, reinterpret_cast<const unsigned char*>(kLabel),
                     sizeof kLabel - 1, both + 32, 32);
  sodium_memzero(both, sizeof both);
  return true;
}

// ---- Sealing ----

class ChunkWriter {
 public:
  ChunkWriter(int fd, const SealCallbacks& callbacks) : fd_(fd), callbacks_(callbacks) {
    buffer_.reserve(kSealChunk);
    // The cipher buffer holds one full chunk plus its authentication overhead, so every push fits
    // without reallocating.
    cipher_.resize(kSealChunk + kAbytes);
  }
  crypto_secretstream_xchacha20poly1305_state* state() { return &state_; }
  // The file header, authenticated with the first chunk.
  void set_header(std::string header) { header_ = std::move(header); }
  ~ChunkWriter() { sodium_memzero(&state_, sizeof state_); }

  bool Write(const void* data, size_t n) {
    auto* p = static_cast<const char*>(data);
    while (n > 0) {
      // A full buffer goes out only once more data follows: the last
      // chunk must carry the final tag.
      if (buffer_.size() == kSealChunk && !Push(0)) return false;
      // Takes at most what fills the buffer to kSealChunk; a 40-byte write into a buffer holding
      // kSealChunk - 10 bytes fills it, pushes it, then starts the next with the remaining 30.
      size_t take = std::min(n, kSealChunk - buffer_.size());
      buffer_.append(p, take);
      p += take;
      n -= take;
    }
    return true;
  }
  // Pushes whatever is buffered with the final tag, even when that is nothing; SealPaths always
  // writes the end record first, so the last chunk carries at least that byte.
  bool Finish() { return Push(crypto_secretstream_xchacha20poly1305_TAG_FINAL); }
  int error() const { return error_; }
  bool cancelled() const { return cancelled_; }

 private:
  bool Push(unsigned char tag) {
    // Cancellation is checked once per chunk, before anything is encrypted.
    if (callbacks_.cancelled && callbacks_.cancelled()) {
      cancelled_ = true;
      return false;
    }
    // Only the first chunk carries the header as additional data; ChunkReader supplies it at the
    // same point, so a changed header fails verification of chunk 1.
    const bool first = !pushed_;
    unsigned long long len = 0;
    crypto_secretstream_xchacha20poly1305_push(
        &state_, cipher_.data(), &len, reinterpret_cast<const unsigned char*>(buffer_.data()),
        buffer_.size(), first ? reinterpret_cast<const unsigned char*>(header_.data()) : nullptr,
        first ? header_.size() : 0, tag);
    pushed_ = true;
    buffer_.clear();
    return WriteAll(fd_, cipher_.data(), static_cast<size_t>(len), &error_);
  }

  const int fd_;
  std::string header_;
  const SealCallbacks& callbacks_;
  crypto_secretstream_xchacha20poly1305_state state_;
  std::string buffer_;
  std::vector<unsigned char> cipher_;
  bool pushed_ = false;
  bool cancelled_ = false;
  int error_ = 0;
};

struct SealWalk {
  ChunkWriter* writer;
  const SealCallbacks& callbacks;
  uint64_t total = 0;
  uint64_t done = 0;
  SealResult result;
  std::vector<char> buffer = std::vector<char>(kSealChunk);

  bool Record(char type, const std::string& name, uint32_t mode) {
    // Record layout: type byte, u32 name length, name bytes, u32 mode. Folder "a" with mode 0755
    // is 'D', 01 00 00 00, 'a', ED 01 00 00.
    std::string r(1, type);
    PutU32(&r, static_cast<uint32_t>(name.size()));
    r += name;
    PutU32(&r, mode);
    return writer->Write(r.data(), r.size());
  }

  bool WriterFailed() {
    // A failed Write or Finish is reported as cancellation when the writer saw the cancel
    // callback, otherwise as a write error with the writer's errno.
    if (writer->cancelled())
      result = Fail(SealError::kCancelled, "已取消");
    else
      result = Fail(SealError::kWriteFailed, "无法写入加密文件", writer->error());
    return false;
  }

  bool File(const std::string& path, const std::string& name) {
    // O_NOFOLLOW refuses a symbolic link put in place after Entry's lstat saw a regular file.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      int e = errno;
      if (fd >= 0) close(fd);
      result = Fail(SealError::kUnreadable, "无法读取 " + path + "：" + std::strerror(e), e);
      return false;
    }
    // Closes |fd| on every return from here on.
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { close(*f); });
    // The size is fixed at fstat time and stored ahead of the content. Exactly that many bytes are
    // then copied: a file that shrinks fails below, and bytes added later are not read.
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (!Record('F', name, st.st_mode & 07777)) return WriterFailed();
    std::string sz;
    PutU64(&sz, size);
    if (!writer->Write(sz.data(), sz.size())) return WriterFailed();
    uint64_t left = size;
    while (left > 0) {
      int e = 0;
      ssize_t got = ReadFull(fd, reinterpret_cast<unsigned char*>(buffer.data()),
                             static_cast<size_t>(std::min<uint64_t>(left, buffer.size())), &e);
      // A zero read means the file ended before the stored size was reached; the record already
      // promised that many bytes.
      if (got <= 0) {
        result = got < 0 ? Fail(SealError::kUnreadable, "无法读取 " + path + "：" + std::strerror(e), e)
                         : Fail(SealError::kUnreadable, path + " 在加密过程中变小了");
        return false;
      }
      if (!writer->Write(buffer.data(), static_cast<size_t>(got))) return WriterFailed();
      left -= static_cast<uint64_t>(got);
      done += static_cast<uint64_t>(got);
      // Progress is bytes copied over the total counted up front; a zero total reports nothing.
      if (callbacks.progress && total > 0) callbacks.progress(static_cast<double>(done) / total);
    }
    result.plain_bytes += size;
    return true;
  }

  bool Folder(const std::string& path, const std::string& name, uint32_t mode) {
    // The folder record comes before its contents, so the opener can create the folder before any
    // child.
    if (!Record('D', name, mode)) return WriterFailed();
    std::vector<std::string> children;
    int e = 0;
    if (!ListFolder(path, &children, &e)) {
      result = Fail(SealError::kUnreadable, "无法读取文件夹 " + path + "：" + std::strerror(e), e);
      return false;
    }
    for (const std::string& child : children)
      if (!Entry(path + "/" + child, name + "/" + child)) return false;
    return true;
  }

  bool Entry(const std::string& path, const std::string& name) {
    struct stat st;
    // lstat, so a link is classified as itself rather than as its target.
    if (lstat(path.c_str(), &st) != 0) {
      int e = errno;
      result = Fail(SealError::kUnreadable, "无法读取 " + path + "：" + std::strerror(e), e);
      return false;
    }
    if (S_ISDIR(st.st_mode)) return Folder(path, name, st.st_mode & 07777);
    if (S_ISREG(st.st_mode)) return File(path, name);
    ++result.skipped_links;  // links and special files are not followed
    return true;
  }

  static bool ListFolder(const std::string& path, std::vector<std::string>* names, int* error) {
    DIR* dir = opendir(path.c_str());
    if (!dir) {
      *error = errno;
      return false;
    }
    while (dirent* d = readdir(dir)) {
      std::string n = d->d_name;
      // "." and ".." are left out so the walk does not revisit the folder or climb to its parent.
      if (n != "." && n != "..") names->push_back(n);
    }
    closedir(dir);
    // Sorting makes the order independent of how the file system lists entries.
    std::sort(names->begin(), names->end());
    return true;
  }
};

// Plain bytes below |path| (regular files only, links not followed), for
// progress; unreadable parts count nothing here and fail later.
uint64_t PlainSize(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  if (S_ISREG(st.st_mode)) return static_cast<uint64_t>(st.st_size);
  if (!S_ISDIR(st.st_mode)) return 0;
  std::vector<std::string> names;
  int e = 0;
  if (!SealWalk::ListFolder(path, &names, &e)) return 0;
  uint64_t total = 0;
  for (const std::string& n : names) total += PlainSize(path + "/" + n);
  return total;
}

std::string BaseName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- Opening ----

class ChunkReader {
 public:
  ChunkReader(int fd, uint32_t chunk, uint64_t file_size, const SealCallbacks& callbacks)
      : fd_(fd), chunk_(chunk), file_size_(file_size), callbacks_(callbacks) {
    // Buffers are sized from the header's chunk value, which OpenSealed has already capped at
    // kMaxChunk.
    cipher_.resize(chunk + kAbytes);
    plain_.resize(chunk);
  }
  ~ChunkReader() { sodium_memzero(&state_, sizeof state_); }
  crypto_secretstream_xchacha20poly1305_state* state() { return &state_; }

  // Exactly |n| plain bytes into |out|, or false with |result()| set.
  bool Read(void* out, size_t n) {
    auto* p = static_cast<unsigned char*>(out);
    while (n > 0) {
      // When the decrypted buffer is used up, the next chunk is pulled. Once the final chunk has
      // been consumed, asking for more means the records claim more data than the stream holds.
      if (at_ == plain_len_) {
        if (final_) return Failed(Fail(SealError::kDamaged, "加密文件的内容不完整（已损坏）"));
        if (!Pull()) return false;
        continue;
      }
      size_t take = std::min(n, plain_len_ - at_);
      std::memcpy(p, plain_.data() + at_, take);
      at_ += take;
      p += take;
      n -= take;
    }
    return true;
  }

  // After the end record: the final chunk was reached, nothing follows.
  bool AtCleanEnd() {
    // The end record must use up the final chunk exactly. A zero-byte read after it confirms end
    // of file; a read byte or a read error both count as trailing data.
    if (at_ != plain_len_ || !final_)
      return Failed(Fail(SealError::kDamaged, "加密文件的结尾已损坏"));
    unsigned char extra;
    int e = 0;
    if (ReadFull(fd_, &extra, 1, &e) != 0)
      return Failed(Fail(SealError::kDamaged, "加密文件结尾多出了数据（已损坏）"));
    return true;
  }

  bool Failed(SealResult r) {
    result_ = std::move(r);
    return false;
  }
  SealResult& result() { return result_; }
  void set_additional(std::string ad) { ad_ = std::move(ad); }

 private:
  bool Pull() {
    if (callbacks_.cancelled && callbacks_.cancelled())
      return Failed(Fail(SealError::kCancelled, "已取消"));
    int e = 0;
    // Every chunk except the last is written full size, so reading kSealChunk + kAbytes bytes at a
    // time lands exactly on chunk boundaries; only the last read may come up short.
    ssize_t got = ReadFull(fd_, cipher_.data(), cipher_.size(), &e);
    if (got < 0) return Failed(Fail(SealError::kUnreadable, std::string("无法读取加密文件：") + std::strerror(e), e));
    // No bytes at all here means the stream stopped before its final chunk.
    if (got == 0) return Failed(Fail(SealError::kTruncated, "加密文件不完整（被截断了）"));
    // Fewer bytes than the per-chunk overhead cannot be a chunk.
    if (static_cast<size_t>(got) < kAbytes)
      return Failed(Fail(SealError::kTruncated, "加密文件不完整（被截断了）"));
    read_ += static_cast<uint64_t>(got);
    unsigned long long len = 0;
    unsigned char tag = 0;
    // Mirrors ChunkWriter: only the first chunk is checked against the header as additional data.
    const bool first = chunks_ == 0;
    if (crypto_secretstream_xchacha20poly1305_pull(
            &state_, plain_.data(), &len, &tag, cipher_.data(), static_cast<size_t>(got),
            first ? reinterpret_cast<const unsigned char*>(ad_.data()) : nullptr,
            first ? ad_.size() : 0) != 0) {
      // A changed byte and a cut inside a chunk look the same here.
      return Failed(Fail(SealError::kDamaged, "加密文件已损坏、被改动或不完整：第 " +
                                                  std::to_string(chunks_ + 1) + " 块校验失败"));
    }
    ++chunks_;
    if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) {
      final_ = true;
    } else if (static_cast<size_t>(got) < cipher_.size()) {
      // Every chunk but the last is full: a short one that verifies yet is
      // not final means the rest was cut off.
      return Failed(Fail(SealError::kTruncated, "加密文件不完整（被截断了）"));
    }
    plain_len_ = static_cast<size_t>(len);
    at_ = 0;
    // Progress counts encrypted bytes read against the body size, which is the file size minus the
    // header.
    if (callbacks_.progress && file_size_ > 0)
      callbacks_.progress(static_cast<double>(read_) / static_cast<double>(file_size_));
    return true;
  }

  const int fd_;
  const uint32_t chunk_;
  const uint64_t file_size_;
  const SealCallbacks& callbacks_;
  crypto_secretstream_xchacha20poly1305_state state_;
  std::string ad_;
  std::vector<unsigned char> cipher_;
  std::vector<unsigned char> plain_;
  size_t plain_len_ = 0;
  size_t at_ = 0;
  uint64_t read_ = 0;
  uint64_t chunks_ = 0;
  bool final_ = false;
  SealResult result_;
};

// A stored name that stays inside the target folder: relative, no empty,
// "." or ".." parts.
bool SafeName(const std::string& name) {
  // Absolute names and names containing a NUL byte are rejected outright.
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) return false;
  size_t start = 0;
  // The <= bound makes a trailing slash produce an empty last part. "a/" fails, "a//b" fails on
  // its empty middle part, and "a/b" passes.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

struct Opener {
  ChunkReader* reader;
  std::string into;  // empty: verify only
  const SealCallbacks& callbacks;
  SealResult* result;
  std::vector<std::pair<std::string, uint32_t>> folders;  // modes set at the end
  std::vector<unsigned char> buffer = std::vector<unsigned char>(kSealChunk);

  bool ReadU32(uint32_t* v) {
    unsigned char b[4];
    if (!reader->Read(b, 4)) return false;
    *v = static_cast<uint32_t>(GetLe(b, 4));
    return true;
  }

  bool Name(std::string* name) {
    uint32_t len = 0;
    if (!ReadU32(&len)) return false;
    // A zero or oversized length counts as damage before any buffer is sized from it.
    if (len == 0 || len > kMaxName) return reader->Failed(Fail(SealError::kDamaged, "加密文件中的名称已损坏"));
    name->resize(len);
    if (!reader->Read(name->data(), len)) return false;
    if (!SafeName(*name))
      return reader->Failed(Fail(SealError::kBadName, "加密文件中有越出目标文件夹的名称：" + *name));
    // The first path part, or the whole name when there is no slash. Each distinct top name is
    // recorded once, in the order first seen.
    std::string top = name->substr(0, name->find('/'));
    if (std::find(result->top_names.begin(), result->top_names.end(), top) == result->top_names.end())
      result->top_names.push_back(top);
    return true;
  }

  bool WriteFailed(const std::string& path, int e) {
    return reader->Failed(Fail(SealError::kWriteFailed, "无法写入 " + path + "：" + std::strerror(e), e));
  }

  bool Folder() {
    std::string name;
    uint32_t mode = 0;
    if (!Name(&name) || !ReadU32(&mode)) return false;
    if (into.empty()) return true;
    std::string path = into + "/" + name;
    // mkdir fails when the folder already exists, so opening never merges into existing content.
    // The folder starts as 0700 and its stored mode is applied at the end.
    if (mkdir(path.c_str(), 0700) != 0) return WriteFailed(path, errno);
    folders.emplace_back(path, mode & 07777);
    return true;
  }

  bool File() {
    std::string name;
    uint32_t mode = 0;
    unsigned char sz[8];
    if (!Name(&name) || !ReadU32(&mode) || !reader->Read(sz, 8)) return false;
    uint64_t left = GetLe(sz, 8);
    int fd = -1;
    // With an empty |into| nothing is created, but the content is still read so every chunk gets
    // verified.
    std::string path = into + "/" + name;
    if (!into.empty()) {
      // O_EXCL refuses to overwrite an existing file. The file starts as 0600, and its stored mode
      // is set only after the content is written.
      fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) return WriteFailed(path, errno);
    }
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) {
      if (*f >= 0) close(*f);
    });
    // Counted from the stored size before the content is read.
    result->plain_bytes += left;
    while (left > 0) {
      size_t take = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
      if (!reader->Read(buffer.data(), take)) return false;
      int e = 0;
      if (fd >= 0 && !WriteAll(fd, buffer.data(), take, &e)) return WriteFailed(path, e);
      left -= take;
    }
    // The mode is applied and the data flushed to disk before the file counts as done.
    if (fd >= 0 && (fchmod(fd, mode & 07777) != 0 || fsync(fd) != 0)) return WriteFailed(path, errno);
    return true;
  }

  bool Run() {
    for (;;) {
      char type = 0;
      if (!reader->Read(&type, 1)) return false;
      // Only the end record leaves the loop; AtCleanEnd then checks that nothing follows it.
      if (type == 'E') break;
      bool ok = type == 'D'   ? Folder()
                : type == 'F' ? File()
                              : reader->Failed(Fail(SealError::kDamaged, "加密文件中的记录已损坏"));
      if (!ok) return false;
    }
    if (!reader->AtCleanEnd()) return false;
    // Inner folders first, so a read-only folder is closed after its content.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) chmod(it->first.c_str(), it->second);
    return true;
  }
};

}  // namespace

bool LooksSealed(const std::string& path) {
  // Only the magic is checked; a file with a correct start but a broken rest still counts.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[sizeof kMagic];
  int e = 0;
  bool ok = ReadFull(fd, head, sizeof head, &e) == static_cast<ssize_t>(sizeof head) &&
            std::memcmp(head, kMagic, sizeof kMagic) == 0;
  close(fd);
  return ok;
}

SealResult SealPaths(const std::vector<std::string>& inputs, const std::string& password, int out_fd,
                     const SealCallbacks& callbacks) {
  if (sodium_init() < 0) return Fail(SealError::kNoMemory, "加密组件无法初始化");
  // Every input's base name becomes its stored top-level name. Empty, root, "." and ".." bases are
  // refused, and so are duplicates, which would collide when opened.
  if (inputs.empty()) return Fail(SealError::kUnreadable, "没有要加密的文件");
  std::vector<std::string> names;
  for (const std::string& in : inputs) {
    std::string base = BaseName(in);
    if (base.empty() || base == "/" || base == "." || base == "..")
      return Fail(SealError::kUnreadable, "无法加密 " + in + "：请选择其中的文件或文件夹");
    if (std::find(names.begin(), names.end(), base) != names.end())
      return Fail(SealError::kUnreadable, "有两个同名的文件或文件夹：" + base + "，请分开加密");
    names.push_back(base);
  }

  unsigned char salt[kSaltBytes];
  // A fresh random salt per seal, so sealing twice with one password gives different keys.
  randombytes_buf(salt, sizeof salt);
  Keys keys;
  if (!DeriveKeys(password, salt, kSealOpsLimit, kSealMemLimit, &keys))
    return Fail(SealError::kNoMemory, "内存不足，无法由密码生成密钥");

  // Field order here must match the offsets OpenSealed reads.
  std::string header(kMagic, sizeof kMagic);
  header.push_back(static_cast<char>(kVersion));
  PutU64(&header, kSealOpsLimit);
  PutU64(&header, kSealMemLimit);
  header.append(reinterpret_cast<const char*>(salt), sizeof salt);
  header.append(reinterpret_cast<const char*>(keys.check), sizeof keys.check);
  unsigned char stream_header[kStreamHeaderBytes];
  ChunkWriter body(out_fd, callbacks);
  // init_push generates the stream header, which the reader needs to start decrypting.
  crypto_secretstream_xchacha20poly1305_init_push(body.state(), stream_header, keys.stream);
  header.append(reinterpret_cast<const char*>(stream_header), sizeof stream_header);
  PutU32(&header, kSealChunk);

  int e = 0;
  // The header goes out unencrypted; it is only authenticated, through the first chunk.
  if (!WriteAll(out_fd, reinterpret_cast<const unsigned char*>(header.data()), header.size(), &e))
    return Fail(SealError::kWriteFailed, "无法写入加密文件", e);
  body.set_header(header);

  SealWalk walk{&body, callbacks};
  // The total for progress is counted before the walk starts.
  for (const std::string& in : inputs) walk.total += PlainSize(in);
  for (size_t i = 0; i < inputs.size(); ++i)
    if (!walk.Entry(inputs[i], names[i])) return walk.result;
  const char end = 'E';
  // The end record is buffered before Finish, so it lands in the final chunk.
  if (!body.Write(&end, 1) || !body.Finish()) {
    walk.WriterFailed();
    return walk.result;
  }
  // Top-level names are set only on success.
  walk.result.top_names = names;
  return walk.result;
}

SealResult OpenSealed(const std::string& sealed, const std::string& password,
                      const std::string& into_folder, const SealCallbacks& callbacks) {
  if (sodium_init() < 0) return Fail(SealError::kNoMemory, "加密组件无法初始化");
  int fd = open(sealed.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    int e = errno;
    if (fd >= 0) close(fd);
    return Fail(SealError::kUnreadable, "无法读取 " + sealed + "：" + std::strerror(e), e);
  }
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { close(*f); });

  unsigned char h[kHeaderBytes];
  int e = 0;
  ssize_t got = ReadFull(fd, h, sizeof h, &e);
  if (got < 0) return Fail(SealError::kUnreadable, "无法读取 " + sealed + "：" + std::strerror(e), e);
  // The magic is checked before the length: a short file without it is reported as not sealed,
  // while a short file with it is reported as truncated.
  if (got < static_cast<ssize_t>(sizeof kMagic) || std::memcmp(h, kMagic, sizeof kMagic) != 0)
    return Fail(SealError::kNotSealed, sealed + " 不是本工具加密的文件");
  if (got < static_cast<ssize_t>(sizeof h)) return Fail(SealError::kTruncated, "加密文件不完整（被截断了）");
  const unsigned char* p = h + sizeof kMagic;
  if (*p != kVersion)
    return Fail(SealError::kNewerVersion, "这个加密文件来自更新的版本，请先更新本工具");
  ++p;
  const uint64_t ops = GetLe(p, 8);
  const uint64_t mem = GetLe(p + 8, 8);
  p += 16;
  const unsigned char* salt = p;
  const unsigned char* check = salt + kSaltBytes;
  const unsigned char* stream_header = check + kCheckBytes;
  const uint32_t chunk = static_cast<uint32_t>(GetLe(stream_header + kStreamHeaderBytes, 4));
  // Bounds the stored Argon2 cost and chunk size before any work is done, so a crafted header
  // cannot demand more than the caps.
  if (ops < crypto_pwhash_OPSLIMIT_MIN || ops > kMaxOpsLimit || mem < crypto_pwhash_MEMLIMIT_MIN ||
      mem > kMaxMemLimit || chunk == 0 || chunk > kMaxChunk)
    return Fail(SealError::kDamaged, "加密文件的文件头已损坏");

  Keys keys;
  if (!DeriveKeys(password, salt, ops, mem, &keys))
    return Fail(SealError::kNoMemory, "内存不足，无法由密码生成密钥");
  // sodium_memcmp compares in constant time; a mismatch stops before any chunk is read.
  if (sodium_memcmp(keys.check, check, kCheckBytes) != 0)
    return Fail(SealError::kWrongPassword, "密码不对");

  ChunkReader reader(fd, chunk, static_cast<uint64_t>(st.st_size) - sizeof h, callbacks);
  // The additional data is the header exactly as read from disk, matching the string ChunkWriter
  // was given.
  reader.set_additional(std::string(reinterpret_cast<const char*>(h), sizeof h));
  if (crypto_secretstream_xchacha20poly1305_init_pull(reader.state(), stream_header, keys.stream) != 0)
    return Fail(SealError::kDamaged, "加密文件的文件头已损坏");
  SealResult result;
  Opener opener{&reader, into_folder, callbacks, &result};
  // On failure the reader holds the error, because Opener reports every problem through
  // reader->Failed.
  if (!opener.Run()) return std::move(reader.result());
  return result;
}

}  // namespace tovu::tools::files
