#include "Veskel/layouts.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "PellamyUnit/frame/errors.h"
#include "PellamyUnit/output/unix_writer.h"
#include "Veskel/address_finder.h"
#include "tests/support/temp_directory.h"

namespace veskel {
namespace {

// The pseudonym the default layout gives a first word.
std::string P(const std::string& word) { return AnonymizeLine(word + " \"\"").substr(0, 8); }

std::string Line(TLineAnonymizer& anonymizer, const std::string& line, int64_t number = 1) {
  const TAnonymizedLine parts = anonymizer.Anonymize(line, number);
  return std::string(parts.Head()) + std::string(parts.rest);
}

std::string Line(const TLayout& layout, const std::string& line) {
  TLineAnonymizer anonymizer(layout, pellamy::TDigest::Md5());
  return Line(anonymizer, line);
}

TEST(Layouts, EachLayoutReplacesItsAddresses) {
  struct Case {
    const TLayout& layout;
    std::string in, out;
  };
  const Case cases[] = {
      // The default layout as always, host names first included.
      {CommonLayout(), "192.0.2.1 - - [t] \"GET / HTTP/1.1\" 200 5",
       "cb964783 - - [t] \"GET / HTTP/1.1\""},
      {CommonLayout(), "crawl.example.com - - [t] \"GET /\" 200",
       P("crawl.example.com") + " - - [t] \"GET /\""},
      {CommonLayout(), "192.0.2.1 - 10.0.0.1 no request", ""},
      {CommonLayout(), "\"-\" 400", "\"-\""},
      {VhostLayout(),
       "www.example.org:443 203.0.113.7 - alice [t] \"GET /?x=1 HTTP/1.1\" 200 512 \"-\" "
       "\"curl/8\"",
       "www.example.org:443 " + P("203.0.113.7") + " - alice [t] \"GET /?x=1 HTTP/1.1\""},
      {VhostLayout(), "h:80 2001:db8::1 \"GET /\"", "h:80 " + P("2001:db8::1") + " \"GET /\""},
      {VhostLayout(), "h:80 \"GET /\" 200", "h:80 " + P("\"GET") + " /\""},
      {VhostLayout(), "\"-\" 400", "\"-\""},
      {VhostLayout(), "h:80 203.0.113.7 no request", ""},
      {XffLayout(), "10.0.0.2, 10.0.0.1, 85.181.35.98 - - [t] \"GET / HTTP/1.1\" 200",
       P("10.0.0.2") + ", " + P("10.0.0.1") + ", " + P("85.181.35.98") +
           " - - [t] \"GET / HTTP/1.1\""},
      {XffLayout(), "\"10.5.102.222, 199.96.1.1\" 10.2.1.185 - - [t] \"GET /a HTTP/1.1\" 200",
       "\"" + P("10.5.102.222") + ", " + P("199.96.1.1") + "\" " + P("10.2.1.185") +
           " - - [t] \"GET /a HTTP/1.1\""},
      {XffLayout(), "- 10.2.1.185 - - [t] \"GET /\" 200",
       "- " + P("10.2.1.185") + " - - [t] \"GET /\""},
      {XffLayout(), "\"-\" 10.2.1.185 - - [t] \"GET /\" 200",
       "\"-\" " + P("10.2.1.185") + " - - [t] \"GET /\""},
      {XffLayout(), "10.0.0.2,10.0.0.1 - - [t] \"GET /\"",
       P("10.0.0.2") + "," + P("10.0.0.1") + " - - [t] \"GET /\""},
      {XffLayout(), "unknown, 10.0.0.1 - - [t] \"GET /\"",
       P("unknown") + ", " + P("10.0.0.1") + " - - [t] \"GET /\""},
      {XffLayout(), "\"10.0.0.1\" - - [t] \"GET /\" 200",
       "\"" + P("10.0.0.1") + "\" - - [t] \"GET /\""},
      {XffLayout(), "\"10.0.0.1\" - - [t] no request", ""},
      {ErrorLayout(),
       "[Thu] [authz_core:error] [pid 1:tid 2] [client 203.0.113.7:51234] AH01630: client denied "
       "by server configuration: /d, referer: http://bob.example/",
       "[Thu] [authz_core:error] [pid 1:tid 2] [client " + P("203.0.113.7") +
           "] AH01630: client denied by server configuration: /d"},
      {ErrorLayout(), "[x] [client 2001:db8::42:0] [remote 10.0.0.1:80] AH00128: /x",
       "[x] [client " + P("2001:db8::42") + "] [remote " + P("10.0.0.1") + "] AH00128: /x"},
      {ErrorLayout(), "[client [2001:db8::1]:80] a", "[client " + P("2001:db8::1") + "] a"},
      {ErrorLayout(), "[client 203.0.113.7] old style",
       "[client " + P("203.0.113.7") + "] old style"},
      {ErrorLayout(), "[Thu] [mpm_event:notice] resuming normal operations",
       "[Thu] [mpm_event:notice] resuming normal operations"},
      {ErrorLayout(), "[client 203.0.113.7:5 cut", "[client " + P("203.0.113.7") + " cut"},
  };
  for (const Case& c : cases) EXPECT_EQ(Line(c.layout, c.in), c.out) << c.in;
}

TEST(Layouts, TheDefaultLayoutReplacesAnAddressOutsideTheFirstWordAndNamesTheLayout) {
  struct Case {
    std::string line, out;
    const char* fits;  // nullptr: no stray address, the line as AnonymizeLine has it
  };
  const Case cases[] = {
      {"www.example.org:443 203.0.113.7 - alice [t] \"GET / HTTP/1.1\" 200",
       P("www.example.org:443") + " " + P("203.0.113.7") + " - alice [t] \"GET / HTTP/1.1\"",
       "vhost"},
      {" 203.0.113.7 - - [t] \"GET / HTTP/1.1\"",
       P("") + " " + P("203.0.113.7") + " - - [t] \"GET / HTTP/1.1\"", "vhost"},
      {"10.0.0.2, 10.0.0.1, 85.181.35.98 - - [t] \"GET /ocelot HTTP/1.1\" 200 571",
       P("10.0.0.2,") + " " + P("10.0.0.1") + ", " + P("85.181.35.98") +
           " - - [t] \"GET /ocelot HTTP/1.1\"",
       "xff"},
      {"\"unknown, 203.0.113.7\" 85.181.35.98 - - [t] \"GET / HTTP/1.1\"",
       P("\"unknown,") + " " + P("203.0.113.7") + "\"", "xff"},
      {"192.0.2.1 - - [t] \"[2001:db8::1]:80 x\"",
       P("192.0.2.1") + " - - [t] \"[" + P("2001:db8::1") + "]:80 x\"", "any"},
      {"host \"192.0.2.1\"", P("host") + " \"" + P("192.0.2.1") + "\"", "any"},
      {"203.0.113.7\t-\t[t]\t\"GET\t/\"", P("203.0.113.7") + "\t-\t[t]\t\"GET\t/\"", "any"},
      {"192.0.2.1 - 10.0.0.1 [t] \"GET / HTTP/1.1\"",
       P("192.0.2.1") + " - " + P("10.0.0.1") + " [t] \"GET / HTTP/1.1\"", "any"},
      // The request after its first word stays, as does what is cut.
      {"192.0.2.1 - - [17/Dec/2026:10:00:00 +0100] \"GET /1.2.3.4 HTTP/1.1\" 200", "", nullptr},
      {"192.0.2.1 - - [t] \"CONNECT 198.51.100.7:443 HTTP/1.1\" 200", "", nullptr},
      {"crawl.example.com - - [t] \"GET /\" 200 \"10.0.0.1\"", "", nullptr},
      {"192.0.2.1 - 10.0.0.1 [t] no request at all", "", nullptr},
      {"192.0.2.1 - - [t] \"-\" 400 10.0.0.1", "", nullptr},
      {"no blank \"here\"", "", nullptr},
  };
  for (const Case& c : cases) {
    TLineAnonymizer anonymizer(CommonLayout(), pellamy::TDigest::Md5());
    EXPECT_EQ(Line(anonymizer, c.line), c.fits == nullptr ? AnonymizeLine(c.line) : c.out)
        << c.line;
    const TStrayAddresses stray = anonymizer.TakeStray();
    EXPECT_EQ(stray.lines, c.fits == nullptr ? 0 : 1) << c.line;
    if (c.fits != nullptr && stray.fits != nullptr) {
      EXPECT_EQ(stray.fits->name, c.fits) << c.line;
    }
  }
}

TEST(Layouts, StrayLinesOfSeveralLayoutsFitAny) {
  TStrayAddresses stray;
  stray.Add({2, &VhostLayout()});
  stray.Add({});
  EXPECT_EQ(stray.lines, 2);
  EXPECT_EQ(stray.fits, &VhostLayout());
  stray.Add({1, &VhostLayout()});
  EXPECT_EQ(stray.fits, &VhostLayout());
  stray.Add({1, &XffLayout()});
  EXPECT_EQ(stray.lines, 4);
  EXPECT_EQ(stray.fits, &AnyLayout());
  EXPECT_EQ(StrayWarning(stray),
            "Warning: 4 lines held an address outside the first word, replaced; this log fits "
            "--Format=any.");
  EXPECT_EQ(StrayWarning({1, &XffLayout()}),
            "Warning: 1 line held an address outside the first word, replaced; this log fits "
            "--Format=xff.");
}

// Lines from real logs and crafted ones, each through every layout, in pseudonyms and in every
// address mode: no address is left in what a layout writes (the default layout: before the
// request and in its first word), and decrypting what encrypt wrote gives every address back.
TEST(Layouts, NoLayoutLeavesAnAddress) {
  const std::vector<std::string> lines = {
      // Apache's error log, in the default layout's way (2.2) and 2.4's.
      "[Wed Jul 17 22:18:52 2013] [error] [client 127.0.0.1] user x: authentication failure for "
      "\"/basic/file\": Password Mismatch",
      "[Thu Dec 17 10:00:00.1 2026] [ssl:error] [pid 1] [client 203.0.113.7:5] AH02032: Hostname "
      "198.51.100.4 provided via SNI and hostname 192.0.2.1 provided via HTTP have no compatible "
      "SSL setup, referer: http://192.0.2.1/",
      "[x] [proxy:error] [client fe80::1234%eth0:51234] (111)Connection refused: AH00957: connect "
      "to 10.0.0.5:8080 (backend) failed [hostname \"192.0.2.9\"]",
      // HAProxy: an unbracketed IPv6 address and an IPv4-mapped one with ports, captured headers.
      "Feb  6 12:14:14 localhost haproxy[14389]: 2001:db8::1234:58430 [06/Feb/2009:12:14:14.655] "
      "http-in static/srv1 10/0/30/69/109 200 2750 - - ---- 1/1/1/1/0 0/0 {1wt.eu} {} \"GET "
      "/index.html HTTP/1.1\"",
      "haproxy[1]: ::ffff:192.168.33.1:58430 [t] fe be/s 0/0 200 1 {123.123.123.123} "
      "\"GET / HTTP/1.1\"",
      // Addresses in words of every kind, before the request.
      "client.example 203.0.113.7,10.0.0.1 (203.0.113.8) for=203.0.113.9 unknown,203.0.113.10 "
      "\"GET / HTTP/1.1\" 200",
      "\"unknown, 203.0.113.7\" 85.181.35.98 - - [t] \"GET / HTTP/1.1\" 200",
      "\"-, 203.0.113.7\" 85.181.35.98 - - [t] \"GET / HTTP/1.1\" 200",
      "\"for=203.0.113.7\" 85.181.35.98 - - [t] \"GET / HTTP/1.1\" 200",
      "203.0.113.7\t-\t-\t[t]\t\"-\"\t400",
      // A client's X-Forwarded-For with a blank or a quote (Apache writes \").
      "a b 85.181.35.98 - - [t] \"GET /x1 HTTP/1.1\" 404",
      "192.0.2.5\\\", 192.0.2.6 85.181.35.98 - - [t] \"GET /x2 HTTP/1.1\" 404",
      // nginx's error log, an AWS load balancer's line.
      "2026/12/17 10:00:00 [error] 1234#0: *5 open() \"/x\" failed, client: 5.126.32.148, server: "
      "example.org, request: \"GET /x HTTP/1.1\", host: \"example.org\"",
      "2015-05-13T23:39:43.945958Z my-lb 192.168.131.39:2817 10.0.0.1:80 0.000073 0.001048 "
      "0.000057 200 200 0 29 \"GET http://www.example.com:80/ HTTP/1.1\" \"curl/7.38.0\" - -",
      // A request line or a user name that is an address.
      "203.0.113.99 - - [t] \"203.0.113.99 / HTTP/1.1\" 400",
      "203.0.113.7 - 10.0.0.1 [t] \"GET / HTTP/1.1\" 200",
      // W3C lines: tab-separated, a quoted field with blanks, a double blank, a data line that
      // begins with '#', the client under other names.
      "2026-12-17\t10:00:00\t192.0.2.80\t203.0.113.7\t-\t200",
      "2026-12-17 10:00:00 192.0.2.80 \"a  b\" 203.0.113.7 200",
      "#2026-12-17 10:00:00 192.0.2.80 203.0.113.7",
      "\xEF\xBB\xBF#fields: date time s-ip cs(X-Real-IP) cs(True-Client-IP) OriginalIP",
      "2026-12-17 10:00:00 192.0.2.80 203.0.113.7 198.51.100.1 2001:db8::7",
      "{\"remote_ip\":\"2001:db8::1\",\"x\":\"[192.0.2.1]:443\",\"y\":\"2001:0db8:0:0::1%25eth0\"}",
  };
  const auto key = std::make_shared<const pellamy::TSecretBytes>(16);
  auto mode = [&key](TAddressMode::TKind kind) {
    TAddressMode m;
    m.kind = kind;
    m.key = key;
    return m;
  };
  for (const TLayout* layout : Layouts()) {
    for (const TAddressMode::TKind kind :
         {TAddressMode::TKind::kPseudonym, TAddressMode::TKind::kMask,
          TAddressMode::TKind::kEncrypt}) {
      TAddressMode m = mode(kind);
      m.v4Bits = 0;  // masked to nothing: any address left would be one in clear
      m.v6Bits = 0;
      TLineAnonymizer anonymizer(*layout, pellamy::TDigest::Md5(), 4, m);
      anonymizer.Resume(layout->stateAfter != nullptr
                            ? layout->stateAfter("#Fields: date time s-ip c-ip cs-username")
                            : "");
      for (const std::string& line : lines) {
        const std::string out = Line(anonymizer, line);
        // The default layout leaves the request after its first word.
        std::string_view checked = out;
        if (layout == &CommonLayout()) {
          const size_t open = out.find('"', std::min(out.find(' '), out.size()));
          if (open != std::string::npos)
            checked = checked.substr(0, out.find_first_of(" \t\"", open + 1));
        }
        for (std::optional<TFoundAddress> found = FindAddress(checked); found;
             found = FindAddress(checked, found->end)) {
          const bool nothing = found->text == "0.0.0.0" || found->text == "::";
          if (kind == TAddressMode::TKind::kPseudonym ||
              (kind == TAddressMode::TKind::kMask && !nothing)) {
            ADD_FAILURE() << layout->name << " left " << found->text << " in " << out;
          }
        }
      }
    }
    // Decrypting gives back what --Mask=32,128 writes.
    TAddressMode kept = mode(TAddressMode::TKind::kMask);
    TLineAnonymizer encrypting(*layout, pellamy::TDigest::Md5(), 4,
                               mode(TAddressMode::TKind::kEncrypt));
    TLineAnonymizer decrypting(*layout, pellamy::TDigest::Md5(), 4,
                               mode(TAddressMode::TKind::kDecrypt));
    TLineAnonymizer keeping(*layout, pellamy::TDigest::Md5(), 4, kept);
    for (TLineAnonymizer* a : {&encrypting, &decrypting, &keeping}) {
      a->Resume(layout->stateAfter != nullptr
                    ? layout->stateAfter("#Fields: date time s-ip c-ip cs-username")
                    : "");
    }
    for (const std::string& line : lines) {
      const std::string encrypted = Line(encrypting, line);
      EXPECT_EQ(Line(decrypting, encrypted), Line(keeping, line))
          << layout->name << ": " << line << " via " << encrypted;
    }
  }
}

TEST(Layouts, W3cFollowsItsFieldsDirectives) {
  TLineAnonymizer anonymizer(W3cLayout(), pellamy::TDigest::Md5());
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"#Software: Microsoft Internet Information Services 10.0", ""},
      {"#Fields: date time s-ip c-ip cs-username cs(User-Agent) cs(Cookie) cs(Referer) "
       "X-Forwarded-For sc-status",
       ""},
      {"2026-12-17 10:00:00 192.0.2.80 203.0.113.7 DOM\\bob Mozilla/5.0+(X11) a=b;c=d http://r/ "
       "203.0.113.5,+10.0.0.1 200",
       "2026-12-17 10:00:00 " + P("192.0.2.80") + " " + P("203.0.113.7") + " " + P("DOM\\bob") +
           " - - - " + P("203.0.113.5") + ",+" + P("10.0.0.1") + " 200"},
      {"2026-12-17 10:00:01 192.0.2.80 2001:db8::5 - - - - - 404",
       "2026-12-17 10:00:01 " + P("192.0.2.80") + " " + P("2001:db8::5") + " - - - - - 404"},
      {"", ""},
      {"#Fields: cs-username c-ip", ""},
      {"alice 2001:db8::5 extra", P("alice") + " " + P("2001:db8::5") + " extra"},
      // A directive after a byte-order mark and a blank, in lower case; fields separated by tabs;
      // the client under other names.
      {"\xEF\xBB\xBF "
       "#fields:\tcs(X-Real-IP)\tcs(True-Client-IP)\tcs(CF-Connecting-IP)\tOriginalIP\tx",
       ""},
      {"203.0.113.7\t10.0.0.1\t2001:db8::5\t-\t/a",
       P("203.0.113.7") + "\t" + P("10.0.0.1") + "\t" + P("2001:db8::5") + "\t-\t/a"},
      // No columns: every address is still replaced.
      {"#Fields:", ""},
      {"a 203.0.113.7 b", "a " + P("203.0.113.7") + " b"},
  };
  for (const auto& [in, out] : lines) {
    EXPECT_EQ(Line(anonymizer, in), out.empty() ? in : out) << in;
  }
}

TEST(Layouts, W3cDataBeforeAnyFieldsEndsTheRun) {
  TLineAnonymizer anonymizer(W3cLayout(), pellamy::TDigest::Md5());
  EXPECT_EQ(Line(anonymizer, "#Version: 1.0"), "#Version: 1.0");
  EXPECT_THROW(
      {
        try {
          Line(anonymizer, "2026-12-17 203.0.113.7", 2);
        } catch (const pellamy::Exception& e) {
          EXPECT_EQ(e.Message(), "Line 2 is a data line before any #Fields: directive");
          throw;
        }
      },
      pellamy::Exception);
}

TEST(Layouts, W3cStateIsTheLastFieldsDirectiveOfABlock) {
  const auto last = W3cLayout().stateAfter;
  EXPECT_EQ(last("a\n#Fields: x\nb\n#Fields: y z\nc\n"), "#Fields: y z");
  EXPECT_EQ(last("#Fields: x\n"), "#Fields: x");
  EXPECT_EQ(last("a\r\n#Fields: x\r\n"), "#Fields: x");
  EXPECT_EQ(last("a #Fields: x\n"), "");
}

TEST(Layouts, AddressModesTakeTheAddressFields) {
  TAddressMode mask;
  mask.kind = TAddressMode::TKind::kMask;
  mask.v4Bits = 16;
  mask.v6Bits = 32;
  struct Case {
    const TLayout& layout;
    std::string in, out;
  };
  const Case cases[] = {
      {CommonLayout(), "192.0.2.1 - - [t] \"GET / HTTP/1.1\" 200",
       "192.0.0.0 - - [t] \"GET / HTTP/1.1\""},
      {CommonLayout(), "[2001:db8:1::7]:443 - - [t] \"GET /\"", "2001:db8:: - - [t] \"GET /\""},
      {CommonLayout(), "crawl.example.com - - [t] \"GET /\"",
       P("crawl.example.com") + " - - [t] \"GET /\""},
      {CommonLayout(), "- - - [t] \"GET /\"", P("-") + " - - [t] \"GET /\""},
      {CommonLayout(), "192.0.2.1 no request", ""},
      {VhostLayout(), "h:443 203.0.113.7 - alice [t] \"GET /\" 200",
       "h:443 203.0.0.0 - alice [t] \"GET /\""},
      {XffLayout(), "\"10.5.102.222, unknown\" 10.2.1.185 - - [t] \"GET /a\" 200",
       "\"10.5.0.0, " + P("unknown") + "\" 10.2.0.0 - - [t] \"GET /a\""},
      {XffLayout(), "10.0.0.2, 2001:db8::1 - - [t] \"GET /\"",
       "10.0.0.0, 2001:db8:: - - [t] \"GET /\""},
      {ErrorLayout(), "[x] [client 2001:db8::42:0] [remote 10.1.2.3:80] AH00128: /x, referer: r",
       "[x] [client 2001:db8::] [remote 10.1.0.0] AH00128: /x"},
      {ErrorLayout(), "[client host.example:80] a", "[client " + P("host.example") + "] a"},
  };
  for (const Case& c : cases) {
    TLineAnonymizer anonymizer(c.layout, pellamy::TDigest::Md5(), 4, mask);
    EXPECT_EQ(Line(anonymizer, c.in), c.out) << c.in;
  }
  // A W3C user name is a name: it keeps its pseudonym.
  TLineAnonymizer w3c(W3cLayout(), pellamy::TDigest::Md5(), 4, mask);
  Line(w3c, "#Fields: c-ip cs-username X-Forwarded-For cs(Cookie) s-ip");
  EXPECT_EQ(Line(w3c, "203.0.113.7 10.0.0.1 203.0.113.5,+10.9.9.9 a=b 192.0.2.80"),
            "203.0.0.0 " + P("10.0.0.1") + " 203.0.0.0,+10.9.0.0 - 192.0.0.0");
}

TEST(Layouts, DecryptionRestoresTheAddressesAndKeepsTheRest) {
  const auto key = std::make_shared<const pellamy::TSecretBytes>(16);
  TAddressMode encrypt, decrypt;
  encrypt.kind = TAddressMode::TKind::kEncrypt;
  decrypt.kind = TAddressMode::TKind::kDecrypt;
  encrypt.key = decrypt.key = key;
  struct Case {
    const TLayout& layout;
    std::vector<std::string> in, out;  // out: the lines decrypted
  };
  const Case cases[] = {
      {CommonLayout(),
       {"192.0.2.1 - - [t] \"GET / HTTP/1.1\" 200", "[2001:DB8::7]:80 - - [t] \"GET /\"",
        "host.example - - [t] \"GET /\""},
       {"192.0.2.1 - - [t] \"GET / HTTP/1.1\"", "2001:db8::7 - - [t] \"GET /\"",
        P("host.example") + " - - [t] \"GET /\""}},
      {VhostLayout(),
       {"h:443 203.0.113.7 - alice [t] \"GET /\" 200"},
       {"h:443 203.0.113.7 - alice [t] \"GET /\""}},
      {XffLayout(),
       {"10.0.0.2, -, unknown, 10.0.0.1 198.51.100.4 - - [t] \"GET /\" 1"},
       {"10.0.0.2, -, " + P("unknown") + ", 10.0.0.1 198.51.100.4 - - [t] \"GET /\""}},
      {ErrorLayout(),
       {"[x] [client 2001:db8::42:0] [remote 10.1.2.3:80] AH: /x, referer: r", "[y] no client",
        // The word before the blank was the field; decrypting keeps what follows it, ":1" too,
        // and finds the field after it.
        "[client [a \"b\":1] c", "[client [a [client 192.0.2.9:80] d"},
       {"[x] [client 2001:db8::42] [remote 10.1.2.3] AH: /x", "[y] no client",
        "[client " + P("[a") + " \"b\":1] c", "[client " + P("[a") + " [client 192.0.2.9] d"}},
      {W3cLayout(),
       {"#Fields: c-ip cs-username X-Forwarded-For cs(Referer)", "203.0.113.7 bob 10.0.0.1,+- r"},
       {"#Fields: c-ip cs-username X-Forwarded-For cs(Referer)",
        "203.0.113.7 " + P("bob") + " 10.0.0.1,+- -"}},
  };
  for (const Case& c : cases) {
    TLineAnonymizer encrypting(c.layout, pellamy::TDigest::Md5(), 4, encrypt);
    TLineAnonymizer decrypting(c.layout, pellamy::TDigest::Md5(), 4, decrypt);
    for (size_t i = 0; i < c.in.size(); ++i) {
      const std::string encrypted = Line(encrypting, c.in[i]);
      EXPECT_EQ(Line(decrypting, encrypted), c.out[i]) << c.in[i] << " via " << encrypted;
    }
  }
}

// A long text goes in pieces, cut before bytes that no address touches, and a long line goes to
// the writer in pieces as it is built: neither changes a byte of what each layout writes, in
// every address mode, whatever falls on a cut.
TEST(Layouts, LongLinesInPiecesGiveWhatTheWholeLineGives) {
  std::mt19937 random(5);
  const std::string_view words[] = {"192.0.2.1",
                                    "2001:db8::1",
                                    "fe80::1%eth0",
                                    "10.0.0.1:80",
                                    "[192.0.2.7]",
                                    ":",
                                    "::",
                                    ".",
                                    "1",
                                    "a",
                                    "%",
                                    "-",
                                    " ",
                                    " ",
                                    ",",
                                    "\"",
                                    "/",
                                    "=",
                                    "\t",
                                    "+"};
  const std::string_view heads[] = {
      "", "192.0.2.1 - - [t] \"", "h:80 ", "\"10.0.0.1, ", "[x] [client ", "2026-10-10 10:00:00 "};
  TAddressMode mask;
  mask.kind = TAddressMode::TKind::kMask;
  mask.v4Bits = 16;
  mask.v6Bits = 32;
  TAddressMode decrypt;
  decrypt.kind = TAddressMode::TKind::kDecrypt;
  decrypt.key = std::make_shared<const pellamy::TSecretBytes>(16);
  const pellamy::testing::TempDirectory dir("veskel-pieces");
  TAddressMode pseudonyms;
  for (const TLayout* layout : Layouts()) {
    for (const TAddressMode* mode : {&pseudonyms, &mask, &decrypt}) {
      const TAddressMode& m = *mode;
      TLineAnonymizer whole(*layout, pellamy::TDigest::Md5(), 4, m);
      TLineAnonymizer pieces(*layout, pellamy::TDigest::Md5(), 4, m);
      TLineAnonymizer written(*layout, pellamy::TDigest::Md5(), 4, m);
      pieces.SetPieceBytes(7);
      written.SetPieceBytes(7);
      const std::string directive = "#Fields: date time c-ip cs-uri-stem x";
      for (TLineAnonymizer* a : {&whole, &pieces, &written}) Line(*a, directive);
      const std::string file =
          std::string(layout->name) + std::to_string(static_cast<int>(m.kind)) + ".log";
      pellamy::TUnixStreamWriter writer(dir / file, pellamy::TEncoding::kUtf8WithoutMark, 64);
      written.PassPiecesTo(&writer);
      std::string expected;
      for (int round = 0; round < 300; ++round) {
        std::string line(heads[random() % 6]);
        for (int n = static_cast<int>(random() % 60); n > 0; --n) line += words[random() % 20];
        if (random() % 2 == 0) line += "\" 200 x";
        const std::string out = Line(whole, line, round + 2);
        ASSERT_EQ(Line(pieces, line, round + 2), out) << layout->name << ": " << line;
        const TAnonymizedLine parts = written.Anonymize(line, round + 2);
        writer.WriteLine(parts.Head(), parts.rest);
        expected += out + "\n";
      }
      writer.Close();
      EXPECT_EQ(dir.Read(file), expected) << layout->name;
    }
  }
}

TEST(Layouts, NamesOfTheLayouts) {
  EXPECT_EQ(FindLayout("VHost"), &VhostLayout());
  EXPECT_EQ(FindLayout("w3c"), &W3cLayout());
  EXPECT_EQ(FindLayout("combined"), nullptr);
  EXPECT_EQ(FindLayout(""), nullptr);
  EXPECT_EQ(Layouts().front(), &CommonLayout());
  EXPECT_EQ(LayoutNames(), "common, vhost, xff, error, w3c or any");
}

}  // namespace
}  // namespace veskel
