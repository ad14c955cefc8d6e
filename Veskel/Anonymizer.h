// The line anonymiser: cut a log line after its request and replace the client address by eight
// hex digits of its MD5 digest.
#pragma once

#include <string>
#include <string_view>

namespace veskel {

// The line up to and including the second double quote; empty when it has fewer than two.
std::string_view CutAfterRequest(std::string_view line);

// The anonymised line: the first space-delimited token of the cut line replaced by the first
// eight lowercase hex digits of the MD5 digest of its UTF-16LE form.
std::string AnonymizeLine(std::string_view line);

// The same, written into result (whose capacity is reused, so a loop allocates nothing).
// Returns the anonymised line as two pieces: result holds the replacement and a space (or is
// empty), rest is a view into line.
void AnonymizeLine(std::string_view line, std::string& replacement, std::string_view& rest);

}  // namespace veskel
