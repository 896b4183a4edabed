// Backend of common/crypto on Linux: OpenSSL's libcrypto for AES and MD5,
// GLib for Base64.
#include <glib.h>
#include <openssl/evp.h>

#include <memory>

#include "common/crypto.h"
#include "common/crypto_internal.h"

namespace tovu {
namespace crypto_internal {
namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

}  // namespace

std::optional<std::string> AesEcbBlocks(std::string_view in, std::string_view key, bool encrypt) {
  if (key.size() != 16 || in.size() % 16 != 0) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, k, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return std::nullopt;
  }
  std::string out(in.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + n1, &n2) != 1) {
    return std::nullopt;
  }
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

std::string Md5Digest(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr) != 1) {
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(digest), len);
}

void* Sha256Begin() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return nullptr;
  }
  return context;
}

bool Sha256Add(void* context, std::string_view bytes) {
  return EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context), bytes.data(), bytes.size()) == 1;
}

std::string Sha256End(void* context) {
  auto* c = static_cast<EVP_MD_CTX*>(context);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  bool ok = EVP_DigestFinal_ex(c, digest, &len) == 1;
  EVP_MD_CTX_free(c);
  return ok ? std::string(reinterpret_cast<const char*>(digest), len) : std::string();
}

void Sha256Free(void* context) { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context)); }

}  // namespace crypto_internal

std::string Base64Encode(std::string_view bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  // GLib's decoder skips whatever it does not know, so validate first.
  if (!crypto_internal::IsStrictBase64(text)) return std::nullopt;
  if (text.empty()) return std::string();
  const std::string copy(text);
  gsize len = 0;
  guchar* data = g_base64_decode(copy.c_str(), &len);
  std::string out(reinterpret_cast<const char*>(data), len);
  g_free(data);
  return out;
}

}  // namespace tovu
