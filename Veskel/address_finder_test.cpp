#include "Veskel/address_finder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace veskel {
namespace {

// The text with every address span FindAddress finds marked as «span».
std::string Marked(std::string_view text) {
  std::string out;
  size_t at = 0;
  while (std::optional<TFoundAddress> found = FindAddress(text, at)) {
    EXPECT_GE(found->begin, at);
    EXPECT_GT(found->end, found->begin);
    out.append(text.substr(at, found->begin - at));
    out += "«";
    out.append(text.substr(found->begin, found->end - found->begin));
    out += "»";
    at = found->end;
  }
  out.append(text.substr(at));
  return out;
}

TEST(AddressFinder, FormsAndNonForms) {
  struct Case {
    const char* text;
    const char* marked;
  };
  const Case cases[] = {
      // Dotted quads, alone, with a port, inside punctuation, next to a tab.
      {"192.0.2.1", "«192.0.2.1»"},
      {"0.0.0.0 255.255.255.255", "«0.0.0.0» «255.255.255.255»"},
      {"[client 127.0.0.1] user x", "[client «127.0.0.1»] user x"},
      {"[client 203.0.113.7:5]", "[client «203.0.113.7»:5]"},
      {"connect to 10.0.0.5:8080 failed", "connect to «10.0.0.5»:8080 failed"},
      {"{123.123.123.123} {}", "{«123.123.123.123»} {}"},
      {"www.example.org 203.0.113.7,10.0.0.1", "www.example.org «203.0.113.7»,«10.0.0.1»"},
      {"(198.51.100.7) for=198.51.100.8;by=<198.51.100.9>",
       "(«198.51.100.7») for=«198.51.100.8»;by=<«198.51.100.9»>"},
      {"\"unknown, 203.0.113.7\" 85.181.35.98 - -",
       "\"unknown, «203.0.113.7»\" «85.181.35.98» - -"},
      {"unknown,203.0.113.7 '192.0.2.2'", "unknown,«203.0.113.7» '«192.0.2.2»'"},
      {"203.0.113.7\t-\t-\t\"-\"", "«203.0.113.7»\t-\t-\t\"-\""},
      {"{\"remote_ip\":\"203.0.113.7\",\"port\":443}",
       "{\"remote_ip\":\"«203.0.113.7»\",\"port\":443}"},
      {"http://192.0.2.1:8080/x", "http://«192.0.2.1»:8080/x"},
      {"\xc2\xab"
       "192.0.2.1\xc2\xbb",
       "\xc2\xab«192.0.2.1»\xc2\xbb"},
      // Ends of sentences and labels: what no address ends or begins with.
      {"from 192.0.2.1.", "from «192.0.2.1»."},
      {"client 192.0.2.1: denied", "client «192.0.2.1»: denied"},
      {"id:192.0.2.1 d:192.0.2.2", "id:«192.0.2.1» d:«192.0.2.2»"},
      {"12:00:01:192.0.2.1", "12:00:01:«192.0.2.1»"},
      {"192.0.2.1:198.51.100.2", "«192.0.2.1»:«198.51.100.2»"},
      {"192.0.2.1:123456 192.0.2.2:x", "«192.0.2.1»:123456 «192.0.2.2»:x"},
      {"010.1.1.1", "«010.1.1.1»"},
      // IPv6 in every text form.
      {"2001:db8::1", "«2001:db8::1»"},
      {"2001:0db8:85a3:0000:0000:8a2e:0370:7334", "«2001:0db8:85a3:0000:0000:8a2e:0370:7334»"},
      {"2001:DB8:0:0:0:0:0:1", "«2001:DB8:0:0:0:0:0:1»"},
      {"::1 1:: 1:2:3:4:5:6:7::", "«::1» «1::» «1:2:3:4:5:6:7::»"},
      {"::ffff:198.51.100.7 64:ff9b::192.0.2.1", "«::ffff:198.51.100.7» «64:ff9b::192.0.2.1»"},
      {"[2001:db8::1]:443", "[«2001:db8::1»]:443"},
      {"[::ffff:192.0.2.1]", "[«::ffff:192.0.2.1»]"},
      {"fe80::1%eth0 x", "«fe80::1%eth0» x"},
      {"[fe80::1%25en0.1]:80", "[«fe80::1%25en0.1»]:80"},
      {"fe80::1%. x", "«fe80::1»%. x"},
      {"client:2001:db8::2,", "client:«2001:db8::2»,"},
      {"to 2001:db8::2.", "to «2001:db8::2»."},
      {"2001:db8::2: x", "«2001:db8::2»: x"},
      {"dead::beef", "«dead::beef»"},
      // HAProxy's addresses with a port and no brackets.
      {"2001:db8::1234:58430 [t]", "«2001:db8::1234»:58430 [t]"},
      {"::ffff:192.168.33.1:58430", "«::ffff:192.168.33.1»:58430"},
      {"1:2:3:4:5:6:7:8:9", "«1:2:3:4:5:6:7:8»:9"},
      {"2001:db8::1234:5843", "«2001:db8::1234:5843»"},  // a hex group: the address takes it
      // Times, versions, MAC addresses, hex words: no address.
      {"22:45:11 12:00:03.205", "22:45:11 12:00:03.205"},
      {"[17/Dec/2026:10:00:00 +0100]", "[17/Dec/2026:10:00:00 +0100]"},
      {"2026-12-18T09:12:01.123456+00:00", "2026-12-18T09:12:01.123456+00:00"},
      {"1.2.3 HTTP/1.1 Chrome/120.0.6099.109", "1.2.3 HTTP/1.1 Chrome/120.0.6099.109"},
      {"00:1a:2b:3c:4d:5e 00:1A:2B:3C:4D:5E:58", "00:1a:2b:3c:4d:5e 00:1A:2B:3C:4D:5E:58"},
      {"cafe deadbeef:cafe a:b:c", "cafe deadbeef:cafe a:b:c"},
      {"std::vector Foo::Bar::baz", "std::vector Foo::Bar::baz"},
      {"www.example.org:443 a.b.c.d", "www.example.org:443 a.b.c.d"},
      // "::" alone, non-canonical IPv4, runs longer than an address, glued letters.
      {":: [::]:80 ::: :", ":: [::]:80 ::: :"},
      {"0xcb.0.113.7 3405803783 127.1", "0xcb.0.113.7 3405803783 127.1"},
      {"1.2.3.4.5 256.1.2.3 1234.1.1.1 1..2.3", "1.2.3.4.5 256.1.2.3 1234.1.1.1 1..2.3"},
      {"a11.2.3.4 x11.2.3.4 1.2.3.4x fe80::1g", "a11.2.3.4 x11.2.3.4 1.2.3.4x fe80::1g"},
      {"1:2:3:4:5:6:7 1::2::3 12345::", "1:2:3:4:5:6:7 1::2::3 12345::"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Marked(c.text), c.marked) << c.text;
}

TEST(AddressFinder, TextAndAddressOfTheSpan) {
  const std::string_view line = "x [fe80::a%eth0]:80 y";
  const std::optional<TFoundAddress> found = FindAddress(line);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(line.substr(found->begin, found->end - found->begin), "fe80::a%eth0");
  EXPECT_EQ(found->text, "fe80::a");
  EXPECT_EQ(found->text.data(), line.data() + 3);  // a view into the text
  EXPECT_EQ(found->address.bytes, ParseAddress("fe80::a")->bytes);

  const std::optional<TFoundAddress> mapped = FindAddress("::ffff:192.168.33.1:58430");
  ASSERT_TRUE(mapped.has_value());
  EXPECT_TRUE(mapped->address.IsV4());
  EXPECT_EQ(mapped->address.bytes, ParseAddress("192.168.33.1")->bytes);
}

TEST(AddressFinder, SearchesFromAnOffset) {
  const std::string_view line = "a 192.0.2.1 b 2001:db8::7 c";
  EXPECT_EQ(FindAddress(line, 2)->begin, 2u);
  EXPECT_EQ(FindAddress(line, 3)->text, "2001:db8::7");
  // An offset inside an address finds no part of it: "db8::7" is none of the line's addresses.
  EXPECT_FALSE(FindAddress(line, 19).has_value());
  EXPECT_FALSE(FindAddress(line, line.size()).has_value());
  EXPECT_FALSE(FindAddress(line, line.size() + 5).has_value());
  // Nor does a search from the port find the port.
  const std::string_view haproxy = "2001:db8::1234:58430";
  EXPECT_FALSE(FindAddress(haproxy, 14).has_value());
  EXPECT_EQ(FindAddress("192.0.2.1:198.51.100.2", 1)->text, "198.51.100.2");
}

TEST(AddressFinder, OnePassFindsWhatASearchAfterEachAddressFinds) {
  // Runs with many addresses in them, zones that reach past their run, brackets, ports.
  std::mt19937 random(11);
  const std::string_view pieces[] = {"192.0.2.1",
                                     "2001:db8::1",
                                     "fe80::1%eth0",
                                     "10.0.0.1:80",
                                     ":",
                                     "::",
                                     ".",
                                     "1",
                                     "a",
                                     "x",
                                     "%",
                                     "[",
                                     "]",
                                     " ",
                                     ",",
                                     "f"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int n = static_cast<int>(random() % 40); n > 0; --n) text += pieces[random() % 16];
    const size_t from = random() % (text.size() + 1);
    TAddressSearch search(text, from);
    size_t at = from;
    for (;;) {
      const std::optional<TFoundAddress> expected = FindAddress(text, at);
      const std::optional<TFoundAddress> found = search.Next();
      ASSERT_EQ(found.has_value(), expected.has_value()) << text << " from " << at;
      if (!found) break;
      ASSERT_EQ(found->begin, expected->begin) << text;
      ASSERT_EQ(found->end, expected->end) << text;
      at = found->end;
    }
  }
}

TEST(AddressFinder, MarkSearchAgreesWithAPlainOne) {
  // Every length and offset around the vector and word steps, the marks at every place.
  std::mt19937 random(7);
  const char bytes[] = {'.', ':', 'a', '0', 'F', '\x80', '\xae', '\xba', '/', 'g', '9', 'G'};
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 100, 'x');
    for (char& c : text) c = random() % 4 == 0 ? bytes[random() % 12] : bytes[2 + random() % 10];
    const size_t from = text.empty() ? 0 : random() % (text.size() + 1);
    auto isMark = [&text](size_t at) {
      const std::string_view digits = "0123456789", hexOrColon = "0123456789abcdefABCDEF:";
      const char before = at > 0 ? text[at - 1] : ' ';
      const char after = at + 1 < text.size() ? text[at + 1] : ' ';
      if (text[at] == '.') {
        return digits.find(before) != digits.npos && digits.find(after) != digits.npos;
      }
      return text[at] == ':' && (hexOrColon.find(before) != hexOrColon.npos ||
                                 hexOrColon.find(after) != hexOrColon.npos);
    };
    size_t expected = from;
    while (expected < text.size() && !isMark(expected)) ++expected;
    ASSERT_EQ(FindAddressMark(text, from), expected) << text << " from " << from;
    for (const pellamy::TScanPath path : pellamy::AvailableScanPaths()) {
      ASSERT_EQ(FindAddressMark(text, from, path), expected)
          << text << " from " << from << " path " << static_cast<int>(path);
    }
  }
}

// Every address of text from from on, as the given path finds them: "begin-end text;".
std::string Spans(std::string_view text, size_t from, pellamy::TScanPath path) {
  std::string out;
  for (std::optional<TFoundAddress> found = FindAddress(text, from, path); found;
       found = FindAddress(text, found->end, path)) {
    out += std::to_string(found->begin) + "-" + std::to_string(found->end) + " ";
    out.append(found->text);
    out += ";";
  }
  return out;
}

// The vector paths look only at the runs around a few marks; the byte path looks at every run.
// They must find the same on any text: random bytes of addresses, addresses and the runs that
// look like them at every place of the blocks (their starts, ends and the text's ends).
TEST(AddressFinder, EveryPathFindsTheSame) {
  const std::vector<pellamy::TScanPath> paths = pellamy::AvailableScanPaths();
  auto check = [&paths](std::string_view text, size_t from) {
    const std::string expected = Spans(text, from, pellamy::TScanPath::kWords);
    for (const pellamy::TScanPath path : paths) {
      ASSERT_EQ(Spans(text, from, path), expected)
          << "path " << static_cast<int>(path) << " from " << from << ": " << text;
    }
  };
  const char* const pieces[] = {
      "192.0.2.1",
      "10.0.0.5:8080",
      "2001:db8::1",
      "::ffff:192.168.33.1:58430",
      "fe80::1%eth0",
      "1:2:3:4:5:6:7:8",
      "1:2:3:4:5:6:1.2.3.4",
      "2001:db8::1234:58430",
      "::",
      "::1",
      "1::",
      "22:45:11",
      "12:00:03.205",
      "HTTP/1.1",
      "122.0.6261.105",
      "00:1a:2b:3c:4d:5e",
      "1.2.3.4.5",
      "a1.2.3.4",
      "[2001:db8::7]:443",
      "1.2.3.4:10:05::30",
      "0xcb.0.113.7",
      "255.255.255.256",
      "1:2:3:4:5:6:7:8:9",
      "12:00:01:192.0.2.1",
      "::ffff:",
      "1.2.3.",
  };
  const char bytes[] = {'.', ':', ':', '.', '1', '9', '0', 'a', 'f',  'F',    'g',
                        'x', ' ', '[', ']', '%', '/', ',', '"', '\t', '\x80', '\xc3'};
  std::mt19937 random(11);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const size_t size = random() % 300;
    while (text.size() < size) {
      if (random() % 3 == 0) {
        text += pieces[random() % std::size(pieces)];
      } else {
        const size_t count = 1 + random() % 8;
        for (size_t i = 0; i < count; ++i) text += bytes[random() % std::size(bytes)];
      }
    }
    check(text, 0);
    check(text, random() % (text.size() + 1));
  }
  // Each piece at every place of the first blocks, and at the text's end.
  for (const char* piece : pieces) {
    for (size_t before = 0; before < 140; ++before) {
      for (const char* around : {" ", "x", "1", ":", "."}) {
        std::string text(before, around[0]);
        text += piece;
        check(text, 0);
        text += std::string(before % 70, ' ');
        check(text, 0);
      }
    }
  }
  // Long runs of address bytes, across blocks.
  for (const char* unit : {"1.", "1:", "12:", "1.2.3.4:", "ab:", "1::", "255."}) {
    std::string text;
    for (int i = 0; i < 60; ++i) {
      text += unit;
      check(text, 0);
      check(text, text.size() / 2);
    }
  }
}

}  // namespace
}  // namespace veskel
