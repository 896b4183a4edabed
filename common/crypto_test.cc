#include "common/crypto.h"
#include "common/crypto_internal.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tovu {
namespace {

std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

TEST(CryptoTest, AesKnownAnswer) {
  // FIPS-197 appendix C.1 block, followed by the whole padding block.
  const std::string key("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);
  const std::string plain("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
  auto cipher = Aes128EcbEncrypt(plain, key);
  ASSERT_TRUE(cipher);
  ASSERT_EQ(cipher->size(), 32u);  // aligned input gets a full padding block
  EXPECT_EQ(Hex(cipher->substr(0, 16)), "69c4e0d86a7b0430d8cdb78070b4c55a");
  EXPECT_EQ(Aes128EcbDecrypt(*cipher, key), plain);
}

TEST(CryptoTest, AesPaddingLengths) {
  const std::string key = "0123456789abcdef";
  for (size_t len : {0u, 1u, 15u, 16u, 17u, 31u}) {
    SCOPED_TRACE(len);
    const std::string plain(len, 'x');
    auto cipher = Aes128EcbEncrypt(plain, key);
    ASSERT_TRUE(cipher);
    EXPECT_EQ(cipher->size(), (len / 16 + 1) * 16);
    EXPECT_EQ(Aes128EcbDecrypt(*cipher, key), plain);
  }
}

TEST(CryptoTest, AesRefusesBadInput) {
  const std::string key = "0123456789abcdef";
  const std::string cipher = *Aes128EcbEncrypt("1700000000", key);
  EXPECT_FALSE(Aes128EcbEncrypt("x", "short"));
  EXPECT_FALSE(Aes128EcbDecrypt(cipher, "short"));
  EXPECT_FALSE(Aes128EcbDecrypt("", key));
  EXPECT_FALSE(Aes128EcbDecrypt(cipher.substr(0, 15), key));
  // A wrong key almost always leaves invalid padding; a block whose padding
  // bytes are wrong must be refused, not cut.
  const std::string bad_padding = *Aes128EcbEncrypt(std::string(15, 'a') + "\x05", key);
  EXPECT_FALSE(Aes128EcbDecrypt(bad_padding.substr(0, 16), key));
}

TEST(CryptoTest, Md5KnownAnswers) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Hex("The quick brown fox jumps over the lazy dog"),
            "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(CryptoTest, Sha256KnownAnswersWholeAndInPieces) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A digest fed in pieces equals the one-shot digest.
  const std::string text(200000, 'q');
  Sha256 pieces;
  for (size_t at = 0; at < text.size(); at += 4099) pieces.Update(std::string_view(text).substr(at, 4099));
  EXPECT_EQ(pieces.FinishHex(), Sha256Hex(text));

  const std::string path = ::testing::TempDir() + "/sha256_file.bin";
  { std::ofstream(path, std::ios::binary) << text; }
  EXPECT_EQ(Sha256FileHex(path), Sha256Hex(text));
  EXPECT_FALSE(Sha256FileHex(path + ".missing"));

  EXPECT_TRUE(IsSha256Hex(Sha256Hex("x")));
  EXPECT_TRUE(IsSha256Hex(std::string(64, 'A')));
  EXPECT_FALSE(IsSha256Hex(std::string(63, 'a')));
  EXPECT_FALSE(IsSha256Hex(std::string(63, 'a') + "g"));
}

// The same vectors for the platform's Base64 and for the small one the
// Windows build uses, so both builds agree byte for byte.
TEST(CryptoTest, Base64RoundTripAndStrictDecoding) {
  struct Codec {
    const char* name;
    std::string (*encode)(std::string_view);
    std::optional<std::string> (*decode)(std::string_view);
  } codecs[] = {{"platform", Base64Encode, Base64Decode},
                {"small", crypto_internal::SmallBase64Encode, crypto_internal::SmallBase64Decode}};
  for (const Codec& codec : codecs) {
    SCOPED_TRACE(codec.name);
    EXPECT_EQ(codec.encode("foob"), "Zm9vYg==");
    EXPECT_EQ(codec.encode("fooba"), "Zm9vYmE=");
    EXPECT_EQ(codec.encode(""), "");
    EXPECT_EQ(codec.encode(std::string("\xfb\xff", 2)), "+/8=");
    EXPECT_EQ(codec.decode("Zm9vYmFy"), "foobar");
    EXPECT_EQ(codec.decode("Zm9vYg=="), "foob");
    EXPECT_EQ(codec.decode("+/8="), std::string("\xfb\xff", 2));
    EXPECT_EQ(codec.decode(""), "");
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(codec.decode(codec.encode(all)), all);
    EXPECT_EQ(codec.encode(all), Base64Encode(all));
    struct Case {
      const char* name;
      const char* text;
    } garbage[] = {
        {"length not multiple of 4", "Zm9vY"},
        {"character outside alphabet", "Zm9v*mFy"},
        {"url-safe alphabet", "-_8="},
        {"padding in the middle", "Zm=vYmFy"},
        {"three padding characters", "Zm==="},
        {"only padding", "===="},
        {"trailing newline", "Zm9v\n"},
        {"embedded space", "Zm9 vYmFy"},
    };
    for (const Case& c : garbage) {
      SCOPED_TRACE(c.name);
      EXPECT_FALSE(codec.decode(c.text));
    }
  }
}

TEST(CryptoTest, Pkcs7PaddingSharedByEveryBackend) {
  using crypto_internal::Pkcs7Pad;
  using crypto_internal::Pkcs7Unpad;
  EXPECT_EQ(Pkcs7Pad(""), std::string(16, '\x10'));
  EXPECT_EQ(Pkcs7Pad("abc"), "abc" + std::string(13, '\x0d'));
  EXPECT_EQ(Pkcs7Pad(std::string(16, 'a')).size(), 32u);
  for (size_t n = 0; n < 40; ++n) {
    const std::string plain(n, 'x');
    EXPECT_EQ(Pkcs7Unpad(Pkcs7Pad(plain)), plain) << n;
  }
  struct Case {
    const char* name;
    std::string padded;
  } bad[] = {
      {"empty", ""},
      {"not whole blocks", std::string(15, '\x01')},
      {"zero pad byte", std::string(15, 'a') + '\0'},
      {"pad above a block", std::string(15, 'a') + '\x11'},
      {"inconsistent pad bytes", std::string(13, 'a') + "\x01\x03\x03"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Pkcs7Unpad(c.padded));
  }
}

TEST(CryptoTest, XxteaWordVectors) {
  struct Case {
    const char* name;
    std::array<uint32_t, 4> key;
    std::vector<uint32_t> plain, cipher;
  } cases[] = {
      {"zero key, zero data", {0, 0, 0, 0}, {0, 0}, {0x053704AB, 0x575D8C80}},
      {"zero key, counting data",
       {0, 0, 0, 0},
       {0x01020304, 0x05060708},
       {0xE6911910, 0x0C35DCDA}},
      {"bit pattern key",
       {0x01020408, 0x10204080, 0xFFFEFCF8, 0xF0E0C080},
       {0, 0},
       {0x8B86E326, 0x48A0669D}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> v = c.plain;
    XxteaEncryptWords(v, c.key);
    EXPECT_EQ(v, c.cipher);
    XxteaDecryptWords(v, c.key);
    EXPECT_EQ(v, c.plain);
  }
}

TEST(CryptoTest, XxteaByteForm) {
  const auto key = XxteaKeyFromText(std::string("CaptEngineTovuX\0junk", 20));
  EXPECT_EQ(key, XxteaKeyFromText("CaptEngineTovuX"));
  EXPECT_EQ(key[0], 0x74706143u);  // "Capt" little-endian
  EXPECT_EQ(key[3], 0x00587576u);  // "uvX" and the zero pad
  for (std::string plain : {std::string(), std::string("1"), std::string("179;"),
                            std::string("179;TOVU_2026121314261.png")}) {
    SCOPED_TRACE(plain);
    const std::string cipher = XxteaEncryptBytes(plain, key);
    EXPECT_EQ(cipher.size(), ((plain.size() + 3) / 4 + 1) * 4);
    EXPECT_EQ(XxteaDecryptBytes(cipher, key), plain);
  }
  // The byte form is the word cipher over the packed words plus length.
  std::vector<uint32_t> words = {0x3B393731, 0x00000061, 5};  // "179;a", 5
  XxteaEncryptWords(words, key);
  const std::string cipher = XxteaEncryptBytes("179;a", key);
  std::string expected;
  for (uint32_t w : words) {
    for (int b = 0; b < 4; ++b) expected.push_back(static_cast<char>(w >> (8 * b)));
  }
  EXPECT_EQ(cipher, expected);
  // Wrong key or damaged length fails cleanly.
  EXPECT_FALSE(XxteaDecryptBytes(cipher, XxteaKeyFromText("other")));
  EXPECT_FALSE(XxteaDecryptBytes(cipher.substr(0, 7), key));
}

}  // namespace
}  // namespace tovu
