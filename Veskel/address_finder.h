// The addresses anywhere in a text: the one rule every layout uses to tell which bytes of a line
// are an IP address.
//
// An address is a dotted quad or an IPv6 address in any text form (address.h: full, with "::",
// with a dotted quad at its end, IPv4-mapped "::ffff:a.b.c.d"), standing among the bytes that
// cannot be part of one. The address bytes are the hex digits, '.' and ':'; the finder looks at
// each run of them and takes an address from it when
//   - the run is one ("192.0.2.1", "2001:db8::1"), after dropping the dots that end it and a
//     single ':' that ends it (a sentence's end, "client 192.0.2.1: ...");
//   - the run is an address, ':' and a port of one to five digits: a dotted quad's port
//     ("192.0.2.1:8080"), or HAProxy's unbracketed IPv6 address and port, whose last "group"
//     cannot be a hex group ("2001:db8::1234:58430", "::ffff:192.168.33.1:58430", eight groups
//     and a ninth);
//   - the run begins with a dotted quad and ':' ("192.0.2.1:x");
//   - the same holds for the rest of the run after one of its colons ("id:192.0.2.1",
//     "12:00:01:192.0.2.1").
// Around the address may stand any other byte: blanks, tabs, brackets ("[2001:db8::1]:443"),
// quotes, '=', ',', ';', '/', bytes of 0x80 and above. Only a letter glued to it makes it none
// ("x192.0.2.1", "192.0.2.1x"): it is then part of a word. An IPv6 address may carry a zone
// ("fe80::1%eth0"), which belongs to its span but not to its text.
//
// No address: times ("22:45:11", "12:00:03.205"), versions ("1.2.3", "Chrome/120.0.6099.109"),
// MAC addresses ("00:1a:2b:3c:4d:5e"), plain hex words, "::" alone (the unspecified address, as
// servers write what they listen on), a run that is longer than an address and not one of the
// forms above ("1.2.3.4.5", "a1.2.3.4"), and the non-canonical IPv4 forms that some resolvers
// read (hex or octal parts "0xcb.0.113.7", one number "3405803783", fewer parts "127.1"). A
// dotted quad's parts may have leading zeros ("010.1.1.1"): they are read as decimal, as
// ParseAddress does, and the address is replaced like any other.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "PellamyUnit/text/byte_scan.h"
#include "Veskel/address.h"

namespace veskel {

struct TFoundAddress {
  size_t begin, end;      // the span to replace: the address text, with a zone (%eth0) if any,
                          // without brackets or :port
  std::string_view text;  // the address as written, without zone: the token whose pseudonym is
                          // written
  TAddress address;       // parsed
};

// The first address in text that begins at or after from; none when there is none. The
// addresses of a text are those a search from its start finds, each next one searched for after
// the span of the last: a search from a byte inside an address does not find a part of it.
std::optional<TFoundAddress> FindAddress(std::string_view text, size_t from = 0);
// The same, the marks and runs looked at in the given way (for tests and benchmarks): byte by
// byte (kWords), or in SSE2 or AVX2 vectors (kAvx512 as AVX2). Every path finds the same.
std::optional<TFoundAddress> FindAddress(std::string_view text, size_t from,
                                         pellamy::TScanPath path);

// The addresses of a text one after the other, each as FindAddress finds it from where the last
// one ended, in one pass: a run of address bytes that holds many addresses ("192.0.2.1:..."
// repeated) is looked at once, not again from its start for each of them.
class TAddressSearch {
 public:
  // The addresses that begin at or after from.
  explicit TAddressSearch(std::string_view text, size_t from = 0)
      : text_(text), at_(from), from_(from) {}
  // The next address; none when there is none left.
  std::optional<TFoundAddress> Next();

  // The run of address bytes being searched.
  struct TRunPlace {
    size_t begin = 0, end = 0;  // the run
    size_t last = 0;            // its end without the closing dots and single colon
    size_t lastColon = 0;       // the last colon before last, or npos
    size_t start = 0;           // where the next address of the run may start
    size_t cursor = 0;          // the end of its last address
  };

 private:
  std::string_view text_;
  size_t at_ = 0;    // where the search for the next run goes on
  size_t from_ = 0;  // the next address begins here or after: the end of the last one
  bool inRun_ = false;
  TRunPlace run_;
};

// The index of the first mark of text at or after from, or text.size(). A mark is a '.' with a
// decimal digit on each side, or a ':' with a hex digit or ':' on one side: every address holds
// one, and most dots and colons of a log line are none ("www.example.org", "http://"). The widest
// vector search the processor has.
size_t FindAddressMark(std::string_view text, size_t from);
size_t FindAddressMark(std::string_view text, size_t from, pellamy::TScanPath path);

}  // namespace veskel
