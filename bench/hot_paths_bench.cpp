// Benchmarks of the hot paths of the tools: the stream reader, the LF writer and the anonymiser, on
// their own and in the copy loops of skeinor and veskel (without the console). The data is made
// here: a deterministic, realistic Apache combined-format access log, written to temporary files
// under $TMPDIR (or /tmp) that are removed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "PellamyUnit/crypto/digest.h"
#include "PellamyUnit/input/stream_reader.h"
#include "PellamyUnit/output/unix_writer.h"
#include "PellamyUnit/text/byte_scan.h"
#include "Skeinor/skeinor.h"
#include "Veskel/address_finder.h"
#include "Veskel/pseudonym.h"
#include "Veskel/veskel.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kLogSize = size_t{64} * 1024 * 1024;         // the file the reader benchmarks read
constexpr size_t kWriteSize = size_t{64} * 1024 * 1024;       // bytes per writer iteration
constexpr size_t kLineSampleSize = size_t{16} * 1024 * 1024;  // lines held in memory
constexpr size_t kToolBufferSize = size_t{1024} * 1024;       // the writers' buffer in the tools
constexpr uint64_t kSeed = 20240310;

// ---------------------------------------------------------------------------------------------
// The log generator: lines as a busy site's web server writes them. Client addresses are skewed
// (weight 1 / (rank + 10) over 80,000 clients, about 11% IPv6), about 40 requests per second,
// requests, statuses, sizes, referrers and user agents from realistic pools; about one line in
// 2000 is odd (empty or "-" request, quoted first field, host name, no quotes, empty line,
// non-ASCII path or host, leading space). The average line is about 245 bytes.

constexpr size_t kDistinctClients = 80000;
constexpr double kIpv6Share = 0.11;
constexpr uint64_t kOddLineEvery = 2000;
constexpr uint64_t kRequestsPerSecond = 40;

constexpr const char* kUserAgents[] = {
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/122.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/121.0.0.0 Safari/537.36 Edg/121.0.2277.128",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:123.0) Gecko/20100101 Firefox/123.0",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.3.1 Safari/605.1.15",
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_3_1 like Mac OS X) AppleWebKit/605.1.15 "
    "(KHTML, like Gecko) Version/17.3.1 Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (Linux; Android 14; SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/122.0.6261.105 Mobile Safari/537.36",
    "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) "
    "SamsungBrowser/23.0 Chrome/115.0.0.0 Mobile Safari/537.36",
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
    "Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)",
    "Mozilla/5.0 (compatible; AhrefsBot/7.0; +http://ahrefs.com/robot/)",
    "curl/8.5.0",
    "python-requests/2.31.0",
    "-",
};
constexpr int kUserAgentWeights[] = {26, 7, 10, 8, 4, 15, 12, 4, 4, 3, 2, 2, 2, 1};

constexpr const char* kWords[] = {
    "index",       "about",        "contact",      "pricing", "release-notes", "getting-started",
    "faq",         "summer-sale",  "changelog",    "terms",   "privacy",       "login",
    "cart",        "checkout",     "search",       "gallery", "overview",      "tutorial",
    "performance", "installation", "api-reference"};
constexpr const char* kSections[] = {"blog", "news", "products", "shop", "docs",
                                     "help", "de",   "en",       "tag",  "archive"};
constexpr const char* kReferrerHosts[] = {"https://www.example.com", "https://example.com",
                                          "https://shop.example.com"};
constexpr const char* kSearchReferrers[] = {"https://www.google.com/", "https://www.bing.com/",
                                            "https://duckduckgo.com/", "https://www.ecosia.org/"};
constexpr const char* kHostNames[] = {"crawl-66-249-66-1.googlebot.com", "proxy.example.net",
                                      "localhost",
                                      "b\xC3\xBC"
                                      "cher.example.de",
                                      "\xF0\x9F\x98\x80.example.org"};
constexpr const char* kNonAsciiPaths[] = {
    "/st\xC3\xA4"
    "dte/k\xC3\xB6ln?q=\xC3\xBC"
    "ber",
    "/wiki/\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD", "/emoji/\xF0\x9F\x9A\x80"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Weighted {
  const char* value;
  int weight;
};
constexpr Weighted kMethods[] = {{"GET", 86}, {"POST", 9}, {"HEAD", 3}, {"PUT", 1}, {"OPTIONS", 1}};
constexpr Weighted kProtocols[] = {{"HTTP/1.1", 70}, {"HTTP/2.0", 27}, {"HTTP/1.0", 3}};
constexpr Weighted kStatuses[] = {{"200", 76}, {"304", 8}, {"301", 3}, {"302", 3}, {"404", 6},
                                  {"403", 1},  {"206", 1}, {"500", 1}, {"503", 1}};

template <size_t N>
const char* PickWeighted(const Weighted (&table)[N], int roll) {
  for (const Weighted& entry : table) {
    if (roll < entry.weight) return entry.value;
    roll -= entry.weight;
  }
  return table[0].value;
}

class LogGenerator {
 public:
  explicit LogGenerator(uint64_t seed) : rng_(seed) {
    MakeClients();
    MakePaths();
    MakeTails();
  }

  // Appends one line, without its line end.
  void AppendLine(std::string& out) {
    const std::string& client = clients_[PickCumulative(clientWeights_)];
    const std::string_view stamp = Stamp(lineNumber_++ / kRequestsPerSecond);
    if (Below(kOddLineEvery) == 0) {
      AppendOddLine(out, client, stamp);
      return;
    }
    out += client;
    out += Below(30) == 0 ? " - alice " : " - - ";
    out += stamp;
    out += ' ';
    out += tails_[Below(tails_.size())];
  }

 private:
  uint64_t Below(uint64_t n) { return rng_() % n; }
  double Uniform() { return static_cast<double>(rng_() >> 11) * 0x1.0p-53; }
  int Percent() { return static_cast<int>(Below(100)); }
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }
  size_t PickCumulative(const std::vector<double>& cumulative) {
    const double roll = Uniform() * cumulative.back();
    const auto it = std::upper_bound(cumulative.begin(), cumulative.end(), roll);
    return std::min(static_cast<size_t>(it - cumulative.begin()), cumulative.size() - 1);
  }

  void MakeClients() {
    char text[64];
    clients_.reserve(kDistinctClients);
    for (size_t rank = 0; rank < kDistinctClients; ++rank) {
      if (Uniform() < kIpv6Share) {
        static constexpr const char* kPrefixes[] = {"2001:db8", "2a02:810d", "2a01:c22", "2003:e6",
                                                    "2600:1700"};
        std::snprintf(text, sizeof text, "%s:%x:%x::%x", Pick(kPrefixes),
                      static_cast<unsigned>(Below(0x10000)), static_cast<unsigned>(Below(0x10000)),
                      static_cast<unsigned>(Below(0x10000)));
      } else {
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>(1 + Below(223)),
                      static_cast<unsigned>(Below(256)), static_cast<unsigned>(Below(256)),
                      static_cast<unsigned>(1 + Below(254)));
      }
      clients_.emplace_back(text);
      clientWeights_.push_back((clientWeights_.empty() ? 0.0 : clientWeights_.back()) +
                               1.0 / static_cast<double>(rank + 10));
    }
  }

  std::string MakePath() {
    char text[256];
    const int kind = Percent();
    if (kind < 35) {
      const char* type = Below(2) ? "js" : "css";
      std::snprintf(text, sizeof text, "/static/%s/%s.%08x.%s", type, Pick(kWords),
                    static_cast<unsigned>(Below(0x100000000)), type);
    } else if (kind < 60) {
      std::snprintf(text, sizeof text, "/%s/%s-%u.html", Pick(kSections), Pick(kWords),
                    static_cast<unsigned>(Below(10000)));
    } else if (kind < 75) {
      std::snprintf(text, sizeof text, "/%s/%u/%02u/%s-%s/", Pick(kSections),
                    static_cast<unsigned>(2015 + Below(10)), static_cast<unsigned>(1 + Below(12)),
                    Pick(kWords), Pick(kWords));
    } else if (kind < 88) {
      std::snprintf(text, sizeof text,
                    "/search?q=%s+%s&page=%u&utm_source=newsletter&utm_medium=email", Pick(kWords),
                    Pick(kWords), static_cast<unsigned>(1 + Below(40)));
    } else if (kind < 96) {
      std::snprintf(text, sizeof text, "/api/v%u/items/%u?fields=id,name,price&sid=%016llx",
                    static_cast<unsigned>(1 + Below(3)), static_cast<unsigned>(Below(1000000)),
                    static_cast<unsigned long long>(rng_()));
    } else {
      static constexpr const char* kFixed[] = {"/", "/wp-login.php", "/favicon.ico", "/robots.txt",
                                               "/.env"};
      return Pick(kFixed);
    }
    return text;
  }

  void MakePaths() {
    constexpr size_t kPaths = 6000;
    for (size_t rank = 0; rank < kPaths; ++rank) {
      paths_.push_back(MakePath());
      pathWeights_.push_back((pathWeights_.empty() ? 0.0 : pathWeights_.back()) +
                             1.0 / std::pow(static_cast<double>(rank + 1), 0.9));
    }
  }

  // Everything after the timestamp: request, status, size, referrer, user agent.
  void MakeTails() {
    constexpr size_t kTails = 50000;
    std::lognormal_distribution<double> bodySize(8.6, 1.6);
    int agentTotal = 0;
    for (const int weight : kUserAgentWeights) agentTotal += weight;
    for (size_t i = 0; i < kTails; ++i) {
      std::string tail = "\"";
      tail += PickWeighted(kMethods, Percent());
      tail += ' ';
      tail += paths_[PickCumulative(pathWeights_)];
      tail += ' ';
      tail += PickWeighted(kProtocols, Percent());
      tail += "\" ";
      const std::string_view status = PickWeighted(kStatuses, Percent());
      tail += status;
      tail += ' ';
      if (status == "304") {
        tail += '-';
      } else {
        tail += std::to_string(status[0] == '2' ? static_cast<uint64_t>(bodySize(rng_)) + 40
                                                : 150 + Below(2000));
      }
      tail += " \"";
      const int referrer = Percent();
      if (referrer < 38) {
        tail += '-';
      } else if (referrer < 85) {
        tail += Pick(kReferrerHosts);
        tail += paths_[Below(paths_.size())];
      } else {
        tail += Pick(kSearchReferrers);
      }
      tail += "\" \"";
      int roll = static_cast<int>(Below(static_cast<uint64_t>(agentTotal)));
      size_t agent = 0;
      while (roll >= kUserAgentWeights[agent]) roll -= kUserAgentWeights[agent++];
      tail += kUserAgents[agent];
      tail += '"';
      tails_.push_back(std::move(tail));
    }
  }

  // "[10/Mar/2024:06:25:00 +0100]" for the given second of the log; the text is kept while the
  // second lasts.
  std::string_view Stamp(uint64_t second) {
    using namespace std::chrono;
    if (second != stampSecond_ || stamp_.empty()) {
      const sys_seconds moment =
          sys_days{year{2024} / March / 10} + hours{6} + minutes{25} + seconds{second};
      const sys_days day = floor<days>(moment);
      const year_month_day date{day};
      const hh_mm_ss time{moment - day};
      char text[40];
      std::snprintf(
          text, sizeof text, "[%02u/%s/%d:%02d:%02d:%02d +0100]", static_cast<unsigned>(date.day()),
          kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
          static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
          static_cast<int>(time.seconds().count()));
      stamp_ = text;
      stampSecond_ = second;
    }
    return stamp_;
  }

  void AppendOddLine(std::string& out, const std::string& client, std::string_view stamp) {
    const std::string head = client + " - - " + std::string(stamp) + " ";
    switch (Below(8)) {
      case 0:
        out += head + "\"\" 400 0 \"-\" \"-\"";
        break;
      case 1:
        out += head + "\"-\" 408 0 \"-\" \"-\"";
        break;
      case 2:
        out += "\"" + client + "\" - - " + std::string(stamp) + " \"GET / HTTP/1.1\" 200 512";
        break;
      case 3:
        out += std::string(Pick(kHostNames)) + " - - " + std::string(stamp) +
               " \"GET /robots.txt HTTP/1.1\" 200 1043 \"-\" \"" + kUserAgents[8] + "\"";
        break;
      case 4:
        out += head + "GET / HTTP/1.1 400 0";
        break;
      case 5:
        break;  // an empty line
      case 6:
        out += head + "\"GET " + Pick(kNonAsciiPaths) + " HTTP/1.1\" 200 2326 \"-\" \"" +
               kUserAgents[0] + "\"";
        break;
      default:
        out += " " + head + "\"GET / HTTP/1.1\" 200 612 \"-\" \"-\"";
        break;
    }
  }

  std::mt19937_64 rng_;
  std::vector<std::string> clients_;
  std::vector<double> clientWeights_;
  std::vector<std::string> paths_;
  std::vector<double> pathWeights_;
  std::vector<std::string> tails_;
  uint64_t lineNumber_ = 0;
  uint64_t stampSecond_ = 0;
  std::string stamp_;
};

// About `size` bytes of log lines, without line ends.
std::vector<std::string> GenerateLines(size_t size) {
  LogGenerator generator(kSeed);
  std::vector<std::string> lines;
  size_t total = 0;
  while (total < size) {
    std::string line;
    generator.AppendLine(line);
    total += line.size() + 1;
    lines.push_back(std::move(line));
  }
  return lines;
}

// ---------------------------------------------------------------------------------------------
// Temporary files.

fs::path TempPath(std::string_view stem) {
  static std::mt19937_64 names(std::random_device{}());
  for (;;) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "-%016llx", static_cast<unsigned long long>(names()));
    fs::path path = fs::temp_directory_path() / (std::string(stem) + suffix);
    if (!fs::exists(path)) return path;
  }
}

// A generated log file of about kLogSize bytes, removed at the end of the program.
class LogFile {
 public:
  explicit LogFile(bool crlf) : path_(TempPath(crlf ? "pellamy-bench-crlf" : "pellamy-bench-lf")) {
    LogGenerator generator(kSeed);
    std::ofstream out(path_, std::ios::binary);
    std::string block;
    const char* lineEnd = crlf ? "\r\n" : "\n";
    while (size_ < kLogSize) {
      block.clear();
      while (block.size() < (size_t{1} << 20)) {
        generator.AppendLine(block);
        block += lineEnd;
        ++lines_;
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      size_ += block.size();
    }
    if (!out.flush()) throw std::runtime_error("cannot write " + path_.string());
  }
  ~LogFile() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  std::string Path() const { return path_.string(); }
  size_t Size() const { return size_; }
  size_t Lines() const { return lines_; }

 private:
  fs::path path_;
  size_t size_ = 0;
  size_t lines_ = 0;
};

const LogFile& Log(bool crlf) {
  static LogFile lf(false);
  static std::unique_ptr<LogFile> crlfFile;
  if (!crlf) return lf;
  if (!crlfFile) crlfFile = std::make_unique<LogFile>(true);
  return *crlfFile;
}

const std::vector<std::string>& SampleLines() {
  static const std::vector<std::string> lines = GenerateLines(kLineSampleSize);
  return lines;
}

// An output file name for one writer run; the file is removed by the caller.
std::string OutputPath() { return TempPath("pellamy-bench-out").string(); }

void RemoveUntimed(benchmark::State& state, const std::string& path) {
  state.PauseTiming();
  fs::remove(path);
  state.ResumeTiming();
}

// ---------------------------------------------------------------------------------------------
// The reader: every line of the 64 MiB log. Arguments: chunk size in KiB, CR LF line ends.

void BM_ReadLines(benchmark::State& state) {
  const size_t chunkSize = static_cast<size_t>(state.range(0)) * 1024;
  const LogFile& log = Log(state.range(1) != 0);
  size_t lines = 0;
  for (auto _ : state) {
    pellamy::TStreamReader reader(log.Path(), chunkSize);
    lines = 0;
    size_t chars = 0;
    while (!reader.EndOfStream()) {
      const std::string_view line = reader.ReadLine();
      chars += line.size();
      ++lines;
    }
    benchmark::DoNotOptimize(chars);
  }
  if (lines != log.Lines()) state.SkipWithError("the reader returned a different line count");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.Size()));
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_ReadLines)
    ->ArgNames({"chunk_KiB", "crlf"})
    ->Args({256, 0})
    ->Args({64, 0})
    ->Args({1024, 0})
    ->Args({256, 1})
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// The reader's scan of every block (line ends, non-ASCII bytes) over 1 MiB of log lines in
// memory, in 4096-byte blocks as the reader takes them. Argument: the path (0 words, 1 SSE2,
// 2 AVX2, 3 AVX-512, which scans as AVX2); paths this processor lacks are skipped.

void BM_ScanBytes(benchmark::State& state) {
  const auto path = static_cast<pellamy::TScanPath>(state.range(0));
  const std::vector<pellamy::TScanPath> available = pellamy::AvailableScanPaths();
  if (std::find(available.begin(), available.end(), path) == available.end()) {
    state.SkipWithError("this processor or build lacks the path");
    return;
  }
  std::string text;
  for (const std::string& line : SampleLines()) {
    if (text.size() >= (size_t{1} << 20)) break;
    text += line + "\n";
  }
  uint64_t lineFeeds = 0;
  for (auto _ : state) {
    lineFeeds = 0;
    for (size_t block = 0; block < text.size(); block += 4096) {
      const std::string_view piece = std::string_view(text).substr(block, 4096);
      lineFeeds += pellamy::ScanBytes(piece, path).lineFeeds;
    }
    benchmark::DoNotOptimize(lineFeeds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScanBytes)->ArgName("path")->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// ---------------------------------------------------------------------------------------------
// The writer: realistic whole lines (what skeinor writes) into a new file, 64 MiB per iteration.
// Argument: the buffer size in bytes (1024 is the class default, 1 MiB what the tools use).

void BM_WriteLines(benchmark::State& state) {
  const size_t bufferSize = static_cast<size_t>(state.range(0));
  const std::vector<std::string>& lines = SampleLines();
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string path = OutputPath();
    auto writer =
        std::make_unique<pellamy::TUnixStreamWriter>(path, pellamy::TEncoding::kUtf8, bufferSize);
    bytes = 3;
    while (bytes < kWriteSize) {
      for (const std::string& line : lines) writer->WriteLine(line);
      for (const std::string& line : lines) bytes += line.size() + 1;
    }
    pellamy::CloseAndFree(writer);
    RemoveUntimed(state, path);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteLines)
    ->ArgName("buffer")
    ->Arg(1024)
    ->Arg(64 * 1024)
    ->Arg(1024 * 1024)
    ->Unit(benchmark::kMillisecond);

// The writer with two-piece lines as veskel writes them (hash head, rest of the cut line).
void BM_WriteLineParts(benchmark::State& state) {
  const std::vector<std::string>& lines = SampleLines();
  std::vector<veskel::TAnonymizedLine> parts;
  size_t partsBytes = 0;
  for (const std::string& line : lines) {
    parts.push_back(veskel::AnonymizeLineParts(line));
    partsBytes += parts.back().headSize + parts.back().rest.size() + 1;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string path = OutputPath();
    auto writer = std::make_unique<pellamy::TUnixStreamWriter>(path, pellamy::TEncoding::kUtf8,
                                                               kToolBufferSize);
    bytes = 3;
    while (bytes < kWriteSize) {
      for (const veskel::TAnonymizedLine& line : parts) writer->WriteLine(line.Head(), line.rest);
      bytes += partsBytes;
    }
    pellamy::CloseAndFree(writer);
    RemoveUntimed(state, path);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteLineParts)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// The anonymiser, one line per iteration over the realistic mix (odd lines included). Bytes are
// those of the input lines.

void BM_AnonymizeLineParts(benchmark::State& state) {
  const std::vector<std::string>& lines = SampleLines();
  size_t next = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    const std::string& line = lines[next];
    veskel::TAnonymizedLine parts = veskel::AnonymizeLineParts(line);
    benchmark::DoNotOptimize(parts);
    bytes += static_cast<int64_t>(line.size());
    if (++next == lines.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_AnonymizeLineParts);

// The key the keyed benchmarks use: what a key file of 32 random bytes in base64 holds.
const std::string kBenchKey = "mRy0ZhoHzQ0p3q6n2Wl1tF1d7sS8aJk+Vd3xQ0c9Yq4=\n";

// The tokens' digest: MD5 (keyed 0) or HMAC-SHA256 with kBenchKey (keyed 1).
pellamy::TDigest BenchDigest(int64_t keyed) {
  return keyed != 0 ? pellamy::TDigest::HmacSha256(kBenchKey.data(), kBenchKey.size())
                    : pellamy::TDigest::Md5();
}

// One digest of a client address as veskel digests it (an IPv4 address in UTF-16LE, 26 bytes;
// an IPv6 one, 56 bytes), the cost of every replacement the table does not hold.
void BM_TokenDigest(benchmark::State& state) {
  pellamy::TDigest digest = BenchDigest(state.range(0));
  const std::string address =
      state.range(1) != 0 ? "2001:db8:85a3::8a2e:370:7334" : "203.0.113.217";
  std::string wide;
  for (const char c : address) wide += {c, '\0'};
  unsigned char out[pellamy::TDigest::kLongestSize];
  for (auto _ : state) {
    digest.Compute(wide.data(), wide.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TokenDigest)->ArgNames({"keyed", "ipv6"})->ArgsProduct({{0, 1}, {0, 1}});

// The anonymiser as veskel runs it, with the table of replacements, one line per iteration over
// the realistic mix; unkeyed and keyed.
void BM_AnonymizeCached(benchmark::State& state) {
  const std::vector<std::string>& lines = SampleLines();
  veskel::TReplacementCache cache(BenchDigest(state.range(0)));
  size_t next = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    const std::string& line = lines[next];
    veskel::TAnonymizedLine parts = veskel::AnonymizeLineParts(line, cache);
    benchmark::DoNotOptimize(parts);
    bytes += static_cast<int64_t>(line.size());
    if (++next == lines.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_AnonymizeCached)->ArgName("keyed")->Arg(0)->Arg(1);

// The same through the one-string form (an allocation per line), for comparison.
void BM_AnonymizeLine(benchmark::State& state) {
  const std::vector<std::string>& lines = SampleLines();
  size_t next = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    const std::string& line = lines[next];
    std::string result = veskel::AnonymizeLine(line);
    benchmark::DoNotOptimize(result);
    bytes += static_cast<int64_t>(line.size());
    if (++next == lines.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_AnonymizeLine);

// ---------------------------------------------------------------------------------------------
// The address finder over whole lines, every address of each found as a layout that replaces
// them all looks for them: the realistic mix (line 0), and a combined-format line that holds no
// address (line 1: a host name as client, times, versions, a URL), where every mark is looked at
// and none is one. Bytes are those of the lines.

void BM_FindAddress(benchmark::State& state) {
  static const std::vector<std::string> kNoAddress = {
      "www.example.org - - [17/Dec/2026:10:00:00 +0100] \"GET /docs/getting-started.html?v=1.2.3 "
      "HTTP/1.1\" 200 5120 \"https://www.example.org/index.html\" \"Mozilla/5.0 (Windows NT 10.0; "
      "Win64; x64; rv:123.0) Gecko/20100101 Firefox/123.0\""};
  const std::vector<std::string>& lines = state.range(0) == 0 ? SampleLines() : kNoAddress;
  const auto path = static_cast<pellamy::TScanPath>(state.range(1));
  const std::vector<pellamy::TScanPath> paths = pellamy::AvailableScanPaths();
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
    state.SkipWithError("this processor lacks the path");
    return;
  }
  size_t next = 0;
  int64_t bytes = 0;
  int64_t found = 0;
  for (auto _ : state) {
    const std::string& line = lines[next];
    size_t at = 0;
    while (const std::optional<veskel::TFoundAddress> address =
               veskel::FindAddress(line, at, path)) {
      at = address->end;
      ++found;
    }
    benchmark::DoNotOptimize(at);
    bytes += static_cast<int64_t>(line.size());
    if (++next == lines.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
  state.counters["addresses_per_line"] =
      static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FindAddress)->ArgNames({"line", "path"})->ArgsProduct({{0, 1}, {0, 1, 2}});

// ---------------------------------------------------------------------------------------------
// The copy loops of the tools on the 64 MiB log, without console output: reader to writer
// (skeinor), reader through the anonymiser to writer (veskel), as the tools run them. Bytes
// are input bytes.

void BM_SkeinorLoop(benchmark::State& state) {
  const LogFile& log = Log(state.range(0) != 0);
  for (auto _ : state) {
    const std::string path = OutputPath();
    {
      pellamy::TStreamReader reader(log.Path());
      auto writer = std::make_unique<pellamy::TUnixStreamWriter>(path, pellamy::TEncoding::kUtf8,
                                                                 kToolBufferSize);
      skeinor::CopyLines(reader, *writer, [](int64_t) {});
      pellamy::CloseAndFree(writer);
    }
    RemoveUntimed(state, path);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.Size()));
}
BENCHMARK(BM_SkeinorLoop)->ArgName("crlf")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_VeskelLoop(benchmark::State& state) {
  const LogFile& log = Log(false);
  for (auto _ : state) {
    const std::string path = OutputPath();
    {
      pellamy::TStreamReader reader(log.Path());
      auto writer = std::make_unique<pellamy::TUnixStreamWriter>(path, pellamy::TEncoding::kUtf8,
                                                                 kToolBufferSize);
      veskel::AnonymizeLines(
          reader, *writer, [](int64_t) {}, BenchDigest(state.range(0)));
      pellamy::CloseAndFree(writer);
    }
    RemoveUntimed(state, path);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.Size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * log.Lines()));
}
BENCHMARK(BM_VeskelLoop)->ArgName("keyed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
