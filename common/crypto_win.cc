// Backend of common/crypto on Windows: BCrypt for AES and MD5, the shared
// small Base64.
#include <windows.h>
#include <bcrypt.h>

#include "common/crypto.h"
#include "common/crypto_internal.h"

namespace tovu {
namespace crypto_internal {
namespace {

class AlgorithmHandle {
 public:
  explicit AlgorithmHandle(const wchar_t* id) {
    if (BCryptOpenAlgorithmProvider(&h_, id, nullptr, 0) != 0) h_ = nullptr;
  }
  ~AlgorithmHandle() {
    if (h_) BCryptCloseAlgorithmProvider(h_, 0);
  }
  AlgorithmHandle(const AlgorithmHandle&) = delete;
  AlgorithmHandle& operator=(const AlgorithmHandle&) = delete;
  BCRYPT_ALG_HANDLE get() const { return h_; }

 private:
  BCRYPT_ALG_HANDLE h_ = nullptr;
};

}  // namespace

std::optional<std::string> AesEcbBlocks(std::string_view in, std::string_view key, bool encrypt) {
  if (key.size() != 16 || in.size() % 16 != 0) return std::nullopt;
  AlgorithmHandle alg(BCRYPT_AES_ALGORITHM);
  if (!alg.get()) return std::nullopt;
  const std::wstring mode = BCRYPT_CHAIN_MODE_ECB;
  if (BCryptSetProperty(alg.get(), BCRYPT_CHAINING_MODE,
                        reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(mode.c_str())),
                        static_cast<ULONG>((mode.size() + 1) * sizeof(wchar_t)), 0) != 0) {
    return std::nullopt;
  }
  BCRYPT_KEY_HANDLE k = nullptr;
  std::string key_bytes(key);
  if (BCryptGenerateSymmetricKey(alg.get(), &k, nullptr, 0,
                                 reinterpret_cast<PUCHAR>(key_bytes.data()), 16, 0) != 0) {
    return std::nullopt;
  }
  std::string input(in);
  std::string out(in.size(), '\0');
  ULONG written = 0;
  auto* src = reinterpret_cast<PUCHAR>(input.data());
  auto* dst = reinterpret_cast<PUCHAR>(out.data());
  const auto size = static_cast<ULONG>(input.size());
  const NTSTATUS status =
      encrypt ? BCryptEncrypt(k, src, size, nullptr, nullptr, 0, dst, size, &written, 0)
              : BCryptDecrypt(k, src, size, nullptr, nullptr, 0, dst, size, &written, 0);
  BCryptDestroyKey(k);
  if (status != 0) return std::nullopt;
  out.resize(written);
  return out;
}

std::string Md5Digest(std::string_view data) {
  AlgorithmHandle alg(BCRYPT_MD5_ALGORITHM);
  if (!alg.get()) return std::string();
  unsigned char digest[16];
  std::string input(data);
  if (BCryptHash(alg.get(), nullptr, 0, reinterpret_cast<PUCHAR>(input.data()),
                 static_cast<ULONG>(input.size()), digest, sizeof(digest)) != 0) {
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(digest), sizeof(digest));
}

namespace {

struct HashContext {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

void FreeHash(HashContext* c) {
  if (c->hash) BCryptDestroyHash(c->hash);
  if (c->alg) BCryptCloseAlgorithmProvider(c->alg, 0);
  delete c;
}

}  // namespace

void* Sha256Begin() {
  auto* c = new HashContext;
  if (BCryptOpenAlgorithmProvider(&c->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
    c->alg = nullptr;
    FreeHash(c);
    return nullptr;
  }
  if (BCryptCreateHash(c->alg, &c->hash, nullptr, 0, nullptr, 0, 0) != 0) {
    c->hash = nullptr;
    FreeHash(c);
    return nullptr;
  }
  return c;
}

bool Sha256Add(void* context, std::string_view bytes) {
  auto* c = static_cast<HashContext*>(context);
  return BCryptHashData(c->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                        static_cast<ULONG>(bytes.size()), 0) == 0;
}

std::string Sha256End(void* context) {
  auto* c = static_cast<HashContext*>(context);
  unsigned char digest[32];
  bool ok = BCryptFinishHash(c->hash, digest, sizeof(digest), 0) == 0;
  FreeHash(c);
  return ok ? std::string(reinterpret_cast<const char*>(digest), sizeof(digest)) : std::string();
}

void Sha256Free(void* context) { FreeHash(static_cast<HashContext*>(context)); }

}  // namespace crypto_internal

std::string Base64Encode(std::string_view bytes) {
  return crypto_internal::SmallBase64Encode(bytes);
}

std::optional<std::string> Base64Decode(std::string_view text) {
  return crypto_internal::SmallBase64Decode(text);
}

}  // namespace tovu
