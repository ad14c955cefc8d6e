#include "PellamyUnit/crypto/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/temp_directory.h"

namespace pellamy {
namespace {

std::string Hex(const unsigned char* bytes, size_t size) {
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    hex += "0123456789abcdef"[bytes[i] >> 4];
    hex += "0123456789abcdef"[bytes[i] & 15];
  }
  return hex;
}

std::string HexDigest(TDigest& digest, const std::string& data) {
  unsigned char bytes[TDigest::kLongestSize];
  EXPECT_LE(digest.Size(), sizeof bytes);
  digest.Compute(data.data(), data.size(), bytes);
  return Hex(bytes, digest.Size());
}

TDigest HmacSha256(const std::string& key) { return TDigest::HmacSha256(key.data(), key.size()); }

// The UTF-16LE form of ASCII text.
std::string Utf16LE(const std::string& ascii) {
  std::string bytes;
  for (const char c : ascii) bytes += {c, '\0'};
  return bytes;
}

struct DigestCase {
  const char* name;
  std::string data;
  const char* md5;
};

void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.name; }

class Md5 : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Md5, GivesTheKnownDigest) {
  TDigest md5 = TDigest::Md5();
  EXPECT_EQ(HexDigest(md5, GetParam().data), GetParam().md5);
}

INSTANTIATE_TEST_SUITE_P(
    Digest, Md5,
    ::testing::Values(
        // The test suite of RFC 1321.
        DigestCase{"Empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
        DigestCase{"OneLetter", "a", "0cc175b9c0f1b6a831c399e269772661"},
        DigestCase{"Abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        DigestCase{"MessageDigest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        DigestCase{"Alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        DigestCase{"LettersAndDigits",
                   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                   "d174ab98d277d9f5a5611c2c9f419d9f"},
        DigestCase{"EightyDigits",
                   "1234567890123456789012345678901234567890123456789012345678901234567890"
                   "1234567890",
                   "57edf4a22be3c955ac49da2e2107b67a"},
        // Around the padding: 55 bytes fit one block with the length, 56 need a second block.
        DigestCase{"FiftyFiveBytes", std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        DigestCase{"FiftySixBytes", std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        DigestCase{"OneFullBlock", std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        DigestCase{"MillionBytes", std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
        // What veskel digests: the UTF-16LE form of a client address.
        DigestCase{"Utf16Address", Utf16LE("192.0.2.1"), "cb964783b78a7d2eb63641637ef30f69"}),
    [](const ::testing::TestParamInfo<DigestCase>& info) { return info.param.name; });

// A message given in pieces has the digest of the whole, also after a message given at once and
// on both sides of the lengths where a short message takes its own way.
TEST(Digest, PiecesGiveTheDigestOfTheWhole) {
  std::mt19937 random(7);
  std::string message(200000, '\0');
  for (char& c : message) c = static_cast<char>(random());
  std::vector<TDigest> digests;
  digests.push_back(TDigest::Md5());
  digests.push_back(HmacSha256("key"));
  digests.push_back(HmacSha256(std::string(100, 'k')));
  for (TDigest& digest : digests) {
    for (const size_t size :
         {size_t{0}, size_t{3}, size_t{55}, size_t{56}, size_t{64}, size_t{1000}, message.size()}) {
      const std::string whole = message.substr(0, size);
      const std::string expected = HexDigest(digest, whole);
      for (const size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
        digest.Start();
        for (size_t at = 0; at < size; at += piece) {
          digest.Add(whole.data() + at, std::min(piece, size - at));
        }
        unsigned char bytes[TDigest::kLongestSize];
        digest.Finish(bytes);
        EXPECT_EQ(Hex(bytes, digest.Size()), expected) << size << " bytes in pieces of " << piece;
        EXPECT_EQ(HexDigest(digest, whole), expected);
      }
    }
  }
}

TEST(Digest, Md5GivesSixteenBytes) { EXPECT_EQ(TDigest::Md5().Size(), 16u); }

struct HmacCase {
  const char* name;
  std::string key;
  std::string data;
  const char* hmac;
};

void PrintTo(const HmacCase& c, std::ostream* os) { *os << c.name; }

class HmacSha256Vectors : public ::testing::TestWithParam<HmacCase> {};

TEST_P(HmacSha256Vectors, GivesTheKnownDigest) {
  TDigest hmac = HmacSha256(GetParam().key);
  EXPECT_EQ(hmac.Size(), 32u);
  EXPECT_EQ(HexDigest(hmac, GetParam().data), GetParam().hmac);
}

INSTANTIATE_TEST_SUITE_P(
    Digest, HmacSha256Vectors,
    ::testing::Values(
        // The HMAC-SHA-256 results of RFC 4231; its case 5 truncates what is here in full.
        HmacCase{"Rfc4231Case1", std::string(20, '\x0b'), "Hi There",
                 "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        HmacCase{"Rfc4231Case2ShortKey", "Jefe", "what do ya want for nothing?",
                 "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        HmacCase{"Rfc4231Case3", std::string(20, '\xaa'), std::string(50, '\xdd'),
                 "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        HmacCase{"Rfc4231Case4",
                 "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12"
                 "\x13\x14\x15\x16\x17\x18\x19",
                 std::string(50, '\xcd'),
                 "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        HmacCase{"Rfc4231Case5", std::string(20, '\x0c'), "Test With Truncation",
                 "a3b6167473100ee06e0c796c2955552bfa6f7c0a6a8aef8b93f860aab0cd20c5"},
        HmacCase{"Rfc4231Case6KeyLongerThanABlock", std::string(131, '\xaa'),
                 "Test Using Larger Than Block-Size Key - Hash Key First",
                 "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        HmacCase{"Rfc4231Case7KeyAndDataLongerThanABlock", std::string(131, '\xaa'),
                 "This is a test using a larger than block-size key and a larger than block-size "
                 "data. The key needs to be hashed before being used by the HMAC algorithm.",
                 "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"}),
    [](const ::testing::TestParamInfo<HmacCase>& info) { return info.param.name; });

// The openssl command's HMAC-SHA256 of the file at path with key, as hex; empty when the command
// cannot be run or says something else.
std::string OpensslHmac(const std::string& key, const std::string& path) {
  const std::string hexKey = Hex(reinterpret_cast<const unsigned char*>(key.data()), key.size());
  const std::string command =
      "openssl dgst -sha256 -mac HMAC -macopt hexkey:" + hexKey + " -r \"" + path + "\" 2>&1";
  FILE* const pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  if (pclose(pipe) != 0) return {};
  return output.substr(0, output.find(' '));  // "<hex> *<path>"
}

bool OpensslAtHand() {
  FILE* const pipe = popen("openssl version 2>&1", "r");
  if (pipe == nullptr) return false;
  char buffer[64] = {};
  const bool said = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
  return pclose(pipe) == 0 && said && std::strncmp(buffer, "OpenSSL", 7) == 0;
}

TEST(Digest, HmacSha256AgreesWithTheOpensslCommand) {
  if (!OpensslAtHand()) GTEST_SKIP() << "no openssl command on the PATH to compare with";
  testing::TempDirectory dir("pellamy-hmac");
  std::mt19937 random(4231);
  auto bytes = [&random](size_t size) {
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(random());
    return text;
  };
  // Keys around the block of 64 bytes (longer ones are hashed first) and the sizes a key file
  // may have at the short end; messages around the one and two blocks that short messages take,
  // addresses in their UTF-16LE form among them. One object per key serves all its messages.
  std::vector<std::string> messages;
  for (const size_t size : {0, 1, 18, 55, 56, 63, 64, 78, 118, 119, 120, 128, 1000}) {
    messages.push_back(bytes(size));
  }
  messages.push_back(Utf16LE("192.0.2.1"));
  messages.push_back(Utf16LE("2001:db8:85a3::8a2e:370:7334"));
  for (size_t i = 0; i < messages.size(); ++i) {
    dir.Write("message" + std::to_string(i), messages[i]);
  }
  for (const size_t keySize : {1, 16, 17, 32, 63, 64, 65, 131, 4096}) {
    std::string key = bytes(keySize);
    if (keySize == 17) key.back() = '\n';  // a key file's line end is part of the key
    TDigest hmac = HmacSha256(key);
    for (size_t i = 0; i < messages.size(); ++i) {
      const std::string expected = OpensslHmac(key, dir / ("message" + std::to_string(i)));
      ASSERT_EQ(expected.size(), 64u) << "openssl failed";
      EXPECT_EQ(HexDigest(hmac, messages[i]), expected)
          << "key of " << keySize << " bytes, message of " << messages[i].size() << " bytes";
    }
  }
}

TEST(Digest, HmacSha256KeepsNoReferenceToTheCallersKey) {
  std::string key = "Jefe";
  TDigest hmac = HmacSha256(key);
  WipeSecret(key.data(), key.size());
  EXPECT_EQ(HexDigest(hmac, "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Also the long messages, which take another way through the library.
  EXPECT_EQ(HexDigest(hmac, std::string(200, 'x')),
            "0d92e5bf056d70ae8d2062c69d16e7ece0f1c551fb73a00282c04466cfb61640");
}

TEST(Digest, SecretBytesMoveAndStartAsZeros) {
  TSecretBytes bytes(4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size()),
            std::string(4, '\0'));
  std::memcpy(bytes.Data(), "key!", 4);
  TSecretBytes moved = std::move(bytes);
  EXPECT_EQ(bytes.Size(), 0u);  // NOLINT(bugprone-use-after-move): the move leaves it empty
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(moved.Data()), moved.Size()), "key!");
  moved = TSecretBytes(2);
  EXPECT_EQ(moved.Size(), 2u);
}

TEST(Digest, OneObjectServesManyMessages) {
  // Each message starts afresh: nothing of the one before carries over, whatever its length.
  TDigest md5 = TDigest::Md5();
  EXPECT_EQ(HexDigest(md5, std::string(1000, 'x')), "398533d48111e9f664b1f64cb10c4b63");
  EXPECT_EQ(HexDigest(md5, "abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(HexDigest(md5, std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
  EXPECT_EQ(HexDigest(md5, ""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(HexDigest(md5, "abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Digest, MovedObjectKeepsWorking) {
  TDigest first = TDigest::Md5();
  TDigest second = std::move(first);
  EXPECT_EQ(HexDigest(second, "abc"), "900150983cd24fb0d6963f7d28e17f72");
  first = TDigest::Md5();
  std::swap(first, second);
  EXPECT_EQ(HexDigest(first, "a"), "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(HexDigest(second, "a"), "0cc175b9c0f1b6a831c399e269772661");
}

TEST(Digest, CopyOutlivesTheOriginalAndWorksOnAnotherThread) {
  // A copy gives what the original gives, also once the original and the key are gone.
  std::string key = "Jefe";
  auto original = std::make_unique<TDigest>(HmacSha256(key));
  TDigest keyed = original->Copy();
  TDigest md5 = TDigest::Md5().Copy();
  original.reset();
  WipeSecret(key.data(), key.size());
  std::string shortKeyed, longKeyed, plain;
  std::thread([&] {
    shortKeyed = HexDigest(keyed, "what do ya want for nothing?");
    longKeyed = HexDigest(keyed, std::string(200, 'x'));
    plain = HexDigest(md5, "abc");
  }).join();
  EXPECT_EQ(shortKeyed, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(longKeyed, "0d92e5bf056d70ae8d2062c69d16e7ece0f1c551fb73a00282c04466cfb61640");
  EXPECT_EQ(plain, "900150983cd24fb0d6963f7d28e17f72");
}

// FIPS 197, appendix C.1 (AES-128), and the same key on other blocks, in place.
TEST(Aes128, EncryptsAndDecryptsOneBlock) {
  unsigned char key[16], block[16];
  for (int i = 0; i < 16; ++i) {
    key[i] = static_cast<unsigned char>(i);
    block[i] = static_cast<unsigned char>(i * 0x11);
  }
  TAes128 aes(key);
  WipeSecret(key, sizeof key);
  unsigned char out[16];
  aes.Encrypt(block, out);
  EXPECT_EQ(Hex(out, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
  TAes128 moved = std::move(aes);
  moved.Decrypt(out, out);
  EXPECT_EQ(Hex(out, 16), "00112233445566778899aabbccddeeff");
  std::mt19937 random(16);
  for (int round = 0; round < 100; ++round) {
    unsigned char original[16];
    for (unsigned char& byte : original) byte = static_cast<unsigned char>(random());
    std::memcpy(block, original, 16);
    moved.Encrypt(block, block);
    EXPECT_NE(std::memcmp(block, original, 16), 0);
    moved.Decrypt(block, block);
    EXPECT_EQ(std::memcmp(block, original, 16), 0);
  }
}

// Many blocks in one call are those of one call each, in every count around the parts the
// systems' calls take (in place as well).
TEST(Aes128, EncryptsManyBlocksAsOneEach) {
  unsigned char key[16];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(0xA0 + i);
  TAes128 aes(key);
  std::mt19937 random(128);
  for (const size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{31}, size_t{32}, size_t{33},
                             size_t{128}, size_t{200}}) {
    std::vector<unsigned char> in(count * 16), out(count * 16), one(16);
    for (unsigned char& byte : in) byte = static_cast<unsigned char>(random());
    aes.EncryptBlocks(in.data(), out.data(), count);
    for (size_t block = 0; block < count; ++block) {
      aes.Encrypt(in.data() + 16 * block, one.data());
      ASSERT_EQ(std::memcmp(one.data(), out.data() + 16 * block, 16), 0) << count << " " << block;
    }
    aes.EncryptBlocks(in.data(), in.data(), count);
    EXPECT_EQ(in, out) << count;
  }
}

}  // namespace
}  // namespace pellamy
