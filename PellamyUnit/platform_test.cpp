#include "PellamyUnit/platform.h"

#include <gtest/gtest.h>

#include <string>

namespace pellamy::platform {
namespace {

std::string HexMd5(const std::string& data) {
  unsigned char digest[16];
  Md5(data.data(), data.size(), digest);
  std::string hex;
  for (unsigned char byte : digest) {
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 15];
  }
  return hex;
}

TEST(Platform, Md5AroundTheOneBlockLimit) {
  // Up to 55 bytes take the single-block path, longer input the general one.
  EXPECT_EQ(HexMd5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(HexMd5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(HexMd5(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
  EXPECT_EQ(HexMd5(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
  EXPECT_EQ(HexMd5(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
}

TEST(Platform, AbsolutePathIsLexicallyClean) {
  EXPECT_EQ(AbsolutePath("/var/log/../tmp/./x.log"), "/var/tmp/x.log");
  EXPECT_EQ(AbsolutePath("/"), "/");
  const std::string relative = AbsolutePath("x.log");
  EXPECT_EQ(relative.front(), '/');
  EXPECT_EQ(relative.substr(relative.size() - 6), "/x.log");
}

}  // namespace
}  // namespace pellamy::platform
