// A short printable form of bytes, for the messages of the tests and the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace pellamy::testing {

// Printable ASCII as it is, every other byte (and the backslash) as \xNN; beyond `limit` bytes
// only the size.
inline std::string Escaped(std::string_view bytes, size_t limit = 80) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (bytes.size() > limit) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

}  // namespace pellamy::testing
