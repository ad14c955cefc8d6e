#include "PellamyUnit/digest.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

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
  unsigned char bytes[16];
  EXPECT_EQ(digest.Size(), sizeof bytes);
  digest.Compute(data.data(), data.size(), bytes);
  return Hex(bytes, sizeof bytes);
}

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

}  // namespace
}  // namespace pellamy
