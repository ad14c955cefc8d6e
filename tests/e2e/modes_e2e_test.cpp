// veskel's address modes end to end: a log through --Encrypt and back through --Decrypt in every
// layout, masking, and the command lines and keys that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "e2e/expectations.h"
#include "e2e/harness.h"
#include "e2e/run_case.h"

namespace e2e {
namespace {

const std::string kKey = std::string("ipcrypt\0key\xFF\r\n01", 16);
// ipcrypt-pfx: 32 bytes whose halves differ.
const std::string kPrefixKey = std::string("ipcrypt\0key\xFF\r\n01pfx\0second\xFE\thalf", 32);

struct LayoutLog {
  const char* format;
  std::string log;
  std::vector<std::string> addresses;  // as they stand in the log, in canonical form
};

// A small log in each layout, with IPv4 and IPv6 addresses, host names and "-".
const LayoutLog kLogs[] = {
    {"common",
     "203.0.113.7 - - [17/Dec/2026:10:00:00 +0100] \"GET / HTTP/1.1\" 200 512 \"-\" \"curl/8\"\n"
     "2001:DB8:85a3::8a2e:370:7334 - bob [17/Dec/2026:10:00:01 +0100] \"GET /a HTTP/1.1\" 404\n"
     "crawl.example.com - - [17/Dec/2026:10:00:02 +0100] \"GET /robots.txt HTTP/1.1\" 200\n"
     "::ffff:198.51.100.9 - - [17/Dec/2026:10:00:03 +0100] \"GET /b HTTP/1.1\" 200\n",
     {"203.0.113.7", "2001:db8:85a3::8a2e:370:7334", "198.51.100.9"}},
    {"vhost",
     "www.example.org:443 203.0.113.7 - alice [17/Dec/2026:10:00:00 +0100] \"GET /?x=1 "
     "HTTP/1.1\" 200 512 \"-\" \"curl/8\"\n"
     "www.example.org:80 2001:db8::42 - - [17/Dec/2026:10:00:01 +0100] \"GET / HTTP/1.1\" 301\n",
     {"203.0.113.7", "2001:db8::42"}},
    {"xff",
     "10.0.0.2, 10.0.0.1, 85.181.35.98 - - [07/Dec/2016:11:05:07 +0100] \"GET /ocelot HTTP/1.1\" "
     "200 571\n"
     "\"10.5.102.222, unknown, 2001:db8::7\" 10.2.1.185 - - [07/Dec/2016:11:05:08 +0100] \"GET /a "
     "HTTP/1.1\" 200\n"
     "- 192.0.2.44 - - [07/Dec/2016:11:05:09 +0100] \"GET /b HTTP/1.1\" 200\n",
     {"10.0.0.2", "10.0.0.1", "85.181.35.98", "10.5.102.222", "2001:db8::7", "10.2.1.185",
      "192.0.2.44"}},
    {"error",
     "[Thu Dec 17 10:00:00.123456 2026] [authz_core:error] [pid 1:tid 2] [client "
     "203.0.113.7:51234] AH01630: client denied by server configuration: /srv/d, referer: "
     "http://bob.example/\n"
     "[Thu Dec 17 10:00:01.000000 2026] [core:info] [pid 1:tid 3] [client 2001:db8::42:0] "
     "[remote 10.0.0.9:80] AH00128: File does not exist: /srv/x\n"
     "[Thu Dec 17 10:00:02.000000 2026] [mpm_event:notice] [pid 1:tid 1] AH00489: resuming\n",
     {"203.0.113.7", "2001:db8::42", "10.0.0.9"}},
    {"w3c",
     "#Software: Microsoft Internet Information Services 10.0\n"
     "#Fields: date time s-ip c-ip cs-username cs(User-Agent) X-Forwarded-For sc-status\n"
     "2026-12-17 10:00:00 192.0.2.80 203.0.113.7 DOM\\bob Mozilla/5.0+(X11) 203.0.113.5,+10.0.0.1 "
     "200\n"
     "2026-12-17 10:00:01 192.0.2.80 2001:db8::5 - - - 404\n",
     {"203.0.113.7", "203.0.113.5", "10.0.0.1", "2001:db8::5"}},
};

// Every address of the log returns: the decrypted log is the masked one that keeps every bit,
// which writes each address canonically and treats everything else as encryption does.
// Both variants: ipcrypt-deterministic (--Encrypt) and ipcrypt-pfx (--Prefix), which --Decrypt
// tells apart by the key's size.
TEST(Modes, EncryptedLogsDecryptToTheirAddressesInEveryLayout) {
  for (const auto& [encrypt, key] : {std::pair<std::string, std::string>{"-e", kKey},
                                     std::pair<std::string, std::string>{"-p", kPrefixKey}}) {
    for (const LayoutLog& c : kLogs) {
      TempDir dir;
      dir.Write("in.log", c.log);
      dir.Write("address.key", key);
      const std::string format = std::string("--Format=") + c.format;
      const RunResult encrypted =
          RunTool(Program::Veskel, {format, encrypt, "address.key", "in.log", "enc.log"}, dir);
      ASSERT_EQ(encrypted.status, 0) << c.format << encrypted.out;
      for (const std::string& address : c.addresses) {
        EXPECT_EQ(dir.Read("enc.log").find(address), std::string::npos) << c.format << address;
      }
      // The decryption reads its log from standard input as well.
      const RunResult decrypted =
          RunTool(Program::Veskel, {format, "/Decrypt:address.key", "-", "-"}, dir,
                  {.input = dir.Read("enc.log")});
      ASSERT_EQ(decrypted.status, 0) << c.format << decrypted.err;
      const RunResult kept =
          RunTool(Program::Veskel, {format, "--Mask=32,128", "in.log", "kept.log"}, dir);
      ASSERT_EQ(kept.status, 0) << c.format;
      EXPECT_EQ("\xEF\xBB\xBF" + decrypted.out, dir.Read("kept.log")) << c.format;
      for (const std::string& address : c.addresses) {
        EXPECT_NE(decrypted.out.find(address), std::string::npos) << c.format << address;
      }
    }
  }
}

// Prefix-preserving: the addresses of one network share their encrypted network, an IPv4 address
// stays IPv4 and an IPv6 one IPv6.
TEST(Modes, PrefixEncryptionKeepsNetworksAndFamilies) {
  TempDir dir;
  dir.Write("pfx.key", kPrefixKey);
  dir.Write("in.log",
            "198.51.100.7 - - [t] \"GET / HTTP/1.1\" 200\n"
            "198.51.100.200 - - [t] \"GET / HTTP/1.1\" 200\n"
            "2001:db8:1:2::7 - - [t] \"GET / HTTP/1.1\" 200\n"
            "[2001:db8:1:2::8]:443 - - [t] \"GET / HTTP/1.1\" 200\n");
  const RunResult result = RunTool(Program::Veskel, {"--Prefix=pfx.key", "in.log", "out.log"}, dir);
  ASSERT_EQ(result.status, 0) << result.out;
  std::vector<std::string> first;
  const std::string out = dir.Read("out.log").substr(3);
  for (size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
    first.push_back(out.substr(at, out.find(' ', at) - at));
  }
  ASSERT_EQ(first.size(), 4u);
  auto upTo = [](const std::string& text, char separator, int count) {
    size_t at = 0;
    for (int i = 0; i < count; ++i) at = text.find(separator, at) + 1;
    return text.substr(0, at);
  };
  EXPECT_EQ(std::count(first[0].begin(), first[0].end(), '.'), 3) << first[0];
  EXPECT_EQ(upTo(first[0], '.', 3), upTo(first[1], '.', 3));
  EXPECT_NE(first[0], first[1]);
  EXPECT_NE(first[0].substr(0, 8), "198.51.1");
  EXPECT_EQ(first[2].find('.'), std::string::npos) << first[2];
  EXPECT_EQ(upTo(first[2], ':', 4), upTo(first[3], ':', 4)) << first[2] << " " << first[3];
  EXPECT_NE(first[2], first[3]);
}

// --Keep leaves the addresses in its ranges as written, with the pseudonyms and in every mode.
TEST(Modes, KeptRangesStayAsWritten) {
  const std::string log =
      "10.1.2.3 - - [t] \"GET / HTTP/1.1\" 200\n"
      "[2001:db8::5]:8080 - - [t] \"GET / HTTP/1.1\" 200\n"
      "203.0.113.9 - - [t] \"GET / HTTP/1.1\" 200\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string third;  // the last line's first word
  };
  const Case cases[] = {
      {{"--Keep=private,2001:db8::/32"}, "21396c95"},
      {{"--Keep", "2001:db8::/32,private", "-m", "16"}, "203.0.0.0"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("in.log", log);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"in.log", "out.log"});
    const RunResult result = RunTool(Program::Veskel, arguments, dir);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(dir.Read("out.log"), TextFile({"10.1.2.3 - - [t] \"GET / HTTP/1.1\"",
                                             "[2001:db8::5]:8080 - - [t] \"GET / HTTP/1.1\"",
                                             c.third + " - - [t] \"GET / HTTP/1.1\""}))
        << c.arguments.front();
  }
}

// --Rotate=day: each line's pseudonyms keyed with HMAC-SHA256(key file, its own date), the date
// as each layout writes it; the same address on two days gets two pseudonyms.
TEST(Modes, RotatedKeysFollowEachLinesDate) {
  struct Case {
    const char* format;
    std::string log;
    std::string out;
  };
  // HMAC-SHA256(HMAC-SHA256(20 x "k", day), "203.0.113.7" in UTF-16LE), its first eight digits.
  const Case cases[] = {
      {"common",
       "203.0.113.7 - - [10/Oct/2026:13:55:36 -0700] \"GET / HTTP/1.1\" 200\n"
       "203.0.113.7 - - [11/Oct/2026:00:00:01 -0700] \"GET / HTTP/1.1\" 200\n",
       TextFile({"5824ef16 - - [10/Oct/2026:13:55:36 -0700] \"GET / HTTP/1.1\"",
                 "394a4525 - - [11/Oct/2026:00:00:01 -0700] \"GET / HTTP/1.1\""})},
      {"error",
       "[Sat Oct 10 13:55:36.123456 2026] [core:info] [pid 1] [client 203.0.113.7:5] AH1: x\n"
       "[Sun Oct 11 00:00:01 2026] [core:info] [pid 1] [client 203.0.113.7:5] AH1: x\n",
       TextFile({"[Sat Oct 10 13:55:36.123456 2026] [core:info] [pid 1] [client 5824ef16] AH1: x",
                 "[Sun Oct 11 00:00:01 2026] [core:info] [pid 1] [client 394a4525] AH1: x"})},
      {"w3c",
       "#Fields: time c-ip date\n"
       "13:55:36 203.0.113.7 2026-10-10\n"
       "00:00:01 203.0.113.7 2026-10-11\n",
       TextFile({"#Fields: time c-ip date", "13:55:36 5824ef16 2026-10-10",
                 "00:00:01 394a4525 2026-10-11"})},
      // An address in another field comes first: it is keyed with its own line's day too.
      {"w3c",
       "#Fields: time s-ip c-ip date\n"
       "13:55:36 203.0.113.7 192.0.2.1 2026-10-10\n"
       "00:00:01 203.0.113.7 192.0.2.1 2026-10-11\n",
       TextFile({"#Fields: time s-ip c-ip date", "13:55:36 5824ef16 8a908d93 2026-10-10",
                 "00:00:01 394a4525 0d914b46 2026-10-11"})},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("in.log", c.log);
    dir.Write("run.key", std::string(20, 'k'));
    const RunResult result = RunTool(
        Program::Veskel,
        {std::string("--Format=") + c.format, "-k", "run.key", "--Rotate=day", "in.log", "out.log"},
        dir);
    EXPECT_EQ(result.status, 0) << c.format << result.out;
    EXPECT_EQ(dir.Read("out.log"), c.out) << c.format;
  }
}

// A line whose date cannot be read ends the run, named; --Rotate without -k ends it at once.
TEST(Modes, RotationRefusesUndatedLinesAndAMissingKey) {
  TempDir dir;
  dir.Write("in.log",
            "203.0.113.7 - - [10/Oct/2026:13:55:36 -0700] \"GET / HTTP/1.1\" 200\n"
            "203.0.113.7 - - [99/Oct/2026:13:55:36 -0700] \"GET / HTTP/1.1\" 200\n");
  dir.Write("run.key", std::string(20, 'k'));
  const RunResult undated =
      RunTool(Program::Veskel, {"-k", "run.key", "-r", "day", "in.log", "out.log"}, dir);
  EXPECT_EQ(undated.status, 1);
  EXPECT_NE(undated.out.find("Error: Line 2 holds no date that --Rotate=day can read; no line is "
                             "keyed with a guessed day."),
            std::string::npos)
      << undated.out;
  const RunResult keyless = RunTool(Program::Veskel, {"--Rotate=day", "in.log", "out2.log"}, dir);
  EXPECT_EQ(keyless.out,
            Opening(Program::Veskel) +
                Lines({"Error: --Rotate=day derives each day's key from a key file: it needs -k "
                       "KEYFILE."}));
  EXPECT_EQ(keyless.status, 1);
  EXPECT_FALSE(dir.Exists("out2.log"));
  const RunResult unfit =
      RunTool(Program::Veskel, {"-k", "run.key", "--Rotate=week", "in.log", "out3.log"}, dir);
  EXPECT_EQ(unfit.out, Usage(Program::Veskel));
  EXPECT_EQ(unfit.status, 2);
}

// Values that cannot be taken end the run with their reason before the output exists.
TEST(Modes, UnfitKeysAndRangesEndTheRunBeforeTheOutputExists) {
  struct Case {
    std::vector<std::string> arguments;
    std::string key;
    std::string message;  // after "Error: "; {key} stands for the key file's path
  };
  const Case cases[] = {
      {{"-p", "run.key"},
       std::string(16, 'k'),
       "Key file '{key}' holds 16 bytes; a prefix key must hold exactly 32 bytes."},
      {{"--Prefix=run.key"},
       std::string(32, 'k'),
       "Key file '{key}' holds two equal halves; the two 16-byte halves of a prefix key must "
       "differ."},
      {{"--Decrypt=run.key"},
       std::string(32, 'k'),
       "Key file '{key}' holds two equal halves; the two 16-byte halves of a prefix key must "
       "differ."},
      {{"--Keep=private,local"},
       "",
       "--Keep: 'local' names no range; the names are private, loopback, link-local and "
       "documentation."},
      {{"--Keep=10.0.0.0/33", "-m", "24"},
       "",
       "--Keep: '10.0.0.0/33' is no CIDR block (an address, '/' and its prefix length, as "
       "192.168.0.0/16 or 2001:db8::/32)."},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (!c.key.empty()) dir.Write("run.key", c.key);
    dir.Write("in.log", kLine1 + "\n");
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"in.log", "out.log"});
    const RunResult result = RunTool(Program::Veskel, arguments, dir);
    std::string message = c.message;
    if (const size_t at = message.find("{key}"); at != std::string::npos) {
      message.replace(at, 5, dir / "run.key");
    }
    EXPECT_EQ(result.out, Opening(Program::Veskel) + Lines({"Error: " + message}))
        << c.arguments.front();
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(dir.Exists("out.log"));
  }
}

TEST(Modes, MaskKeepsTheNetworks) {
  TempDir dir;
  dir.Write("in.log",
            "203.0.113.9 - - [t] \"GET / HTTP/1.1\" 200\n"
            "2001:db8:85a3::8a2e:370:7334 - - [t] \"GET / HTTP/1.1\" 200\n");
  const RunResult result = RunTool(Program::Veskel, {"-m", "24", "in.log", "out.log"}, dir);
  EXPECT_EQ(result.out, Opening(Program::Veskel) + Progress("in.log", 2));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(dir.Read("out.log"), TextFile({"203.0.113.0 - - [t] \"GET / HTTP/1.1\"",
                                           "2001:db8:85a3:: - - [t] \"GET / HTTP/1.1\""}));
}

// A key of another size than its mode takes ends the run before the output exists: --Encrypt
// takes 16 bytes, --Decrypt 16 or 32.
TEST(Modes, AddressKeyOfAnotherSizeEndsTheRunBeforeTheOutputExists) {
  for (const size_t size : {15, 17, 32}) {
    for (const char* mode : {"--Encrypt=run.key", "--Decrypt=run.key"}) {
      const bool decrypt = mode[2] == 'D';
      const size_t keySize = decrypt && size == 32 ? 33 : size;  // 32 bytes: a prefix key
      TempDir dir;
      dir.Write("run.key", std::string(keySize, 'k'));
      dir.Write("in.log", kLine1 + "\n");
      const RunResult result = RunTool(Program::Veskel, {mode, "in.log", "out.log"}, dir);
      // An encryption key of another size is told the one size it must have, also when it is
      // too short for any key.
      const std::string message =
          !decrypt ? "an address key must hold exactly 16 bytes."
          : size < 16
              ? "a key must hold 16 to 65536 bytes."
              : "a key to decrypt with must hold 16 bytes (--Encrypt) or 32 bytes (--Prefix).";
      EXPECT_EQ(result.out, Opening(Program::Veskel) +
                                Lines({"Error: Key file '" + (dir / "run.key") + "' holds " +
                                       std::to_string(keySize) + " bytes; " + message}))
          << mode << size;
      EXPECT_EQ(result.status, 1);
      EXPECT_FALSE(dir.Exists("out.log"));
    }
  }
}

TEST(Modes, UnfitValuesAndTwoModesShowTheUsage) {
  const std::vector<std::vector<std::string>> unfit = {
      {"-m", "33", "in.log", "out.log"},      {"--Mask=24,129", "in.log", "out.log"},
      {"--Mask=24,", "in.log", "out.log"},    {"/Mask:x", "in.log", "out.log"},
      {"-m", "24", "-e", "k", "in.log", "o"}, {"-e", "k", "-d", "k", "in.log", "o"},
      {"--Mask=8", "-d:k", "in.log", "o"},    {"in.log", "out.log", "-m", "24", "-m", "16"},
      {"-p", "k", "-e", "k", "in.log", "o"},  {"-m", "24", "--Prefix=k", "in.log", "o"},
      {"-p", "k", "-d", "k", "in.log", "o"},
  };
  for (const std::vector<std::string>& arguments : unfit) {
    TempDir dir;
    dir.Write("in.log", kLine1 + "\n");
    const RunResult result = RunTool(Program::Veskel, arguments, dir);
    EXPECT_EQ(result.out, Usage(Program::Veskel)) << arguments.front();
    EXPECT_EQ(result.status, 2) << arguments.front();
    EXPECT_FALSE(dir.Exists("out.log"));
  }
}

}  // namespace
}  // namespace e2e
