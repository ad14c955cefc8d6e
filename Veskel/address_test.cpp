#include "Veskel/address.h"

#include <gtest/gtest.h>

#include <string>

namespace veskel {
namespace {

TEST(Address, WordsThatHoldAnAddress) {
  struct Case {
    const char* word;
    const char* address;  // nullptr: no address word
  };
  const Case cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"192.0.2.1:8080", "192.0.2.1"},
      {"192.0.2.1,", "192.0.2.1"},
      {"[192.0.2.1]:80,", "192.0.2.1"},
      {"2001:db8::1", "2001:db8::1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:DB8:0:0:0:0:0:1"},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7::"},
      {"::ffff:198.51.100.7", "::ffff:198.51.100.7"},
      {"64:ff9b::192.0.2.1,", "64:ff9b::192.0.2.1"},
      {"[2001:db8::1]", "2001:db8::1"},
      {"[2001:db8::1]:443", "2001:db8::1"},
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"2001:db8::42:0", "2001:db8::42:0"},  // a bare IPv6 address takes its last group
      {"256.1.2.3", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.4.5", nullptr},
      {"1.2.3.4:", nullptr},
      {"1.2.3.4:123456", nullptr},
      {"1.2.3.4,,", nullptr},
      {"1..2.3", nullptr},
      {"1234.1.1.1", nullptr},
      {":::", nullptr},
      {"1::2::3", nullptr},
      {":1::", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7", nullptr},
      {"1:2:3:4:5:6:7:8::", nullptr},
      {"12345::", nullptr},
      {"::ffff:1.2.3", nullptr},
      {"1.2.3.4::", nullptr},
      {"fe80::1%", nullptr},
      {"[2001:db8::1", nullptr},
      {"[2001:db8::1]x", nullptr},
      {"[www.example.org]", nullptr},
      {"www.example.org:443", nullptr},
      {"-", nullptr},
      {"", nullptr},
      {"cafe", nullptr},
      {"[17/Dec/2026:10:00:00", nullptr},
      {"+0100]", nullptr},
  };
  for (const Case& c : cases) {
    const auto address = AddressInWord(c.word);
    if (c.address == nullptr) {
      EXPECT_FALSE(address.has_value()) << c.word;
    } else {
      EXPECT_EQ(address.value_or("(none)"), c.address) << c.word;
    }
  }
}

TEST(Address, ParsesToSixteenBytes) {
  const auto v4 = ParseAddress("198.51.100.7");
  ASSERT_TRUE(v4.has_value());
  EXPECT_TRUE(v4->IsV4());
  EXPECT_EQ(v4->bytes, ParseAddress("::ffff:198.51.100.7")->bytes);
  EXPECT_EQ(v4->bytes, ParseAddress("::FFFF:c633:6407")->bytes);
  const auto v6 = ParseAddress("2001:db8:85a3::8a2e:370:7334");
  ASSERT_TRUE(v6.has_value());
  EXPECT_FALSE(v6->IsV4());
  EXPECT_EQ(v6->bytes, ParseAddress("2001:0db8:85a3:0000:0000:8a2e:0370:7334")->bytes);
  EXPECT_EQ(v6->bytes[15], 0x34);
  EXPECT_FALSE(ParseAddress("[::1]").has_value());
  EXPECT_FALSE(ParseAddress("::1%lo").has_value());
}

}  // namespace
}  // namespace veskel
