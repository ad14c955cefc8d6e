// The line anonymiser: cut a log line after its request and replace the client address by eight
// hex digits of its MD5 digest.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veskel {

// The line up to and including its second double quote; empty when it has fewer than two.
std::string_view CutAfterRequest(std::string_view line);

// An anonymised line in two pieces, so a copy loop can write it without building it first:
// head holds the replacement and its space (or nothing), rest is a view into the input line.
struct TAnonymizedLine {
  char head[9];
  size_t headSize = 0;
  std::string_view rest;

  std::string_view Head() const { return {head, headSize}; }
};

// The anonymised form of line: the first space-delimited token of the cut line replaced by the
// first eight lowercase hex digits of the MD5 digest of the token's UTF-16LE form.
TAnonymizedLine AnonymizeLineParts(std::string_view line);

// The same as one text.
std::string AnonymizeLine(std::string_view line);

}  // namespace veskel
