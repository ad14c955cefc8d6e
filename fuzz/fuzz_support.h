// Helpers shared by the fuzz targets: reporting a broken property, and a plain strict UTF-8
// decoder that does not use the library's own, so the targets check the library against
// something independent.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/support/printable.h"
#include "tests/support/stream_reader_model.h"

namespace fuzz {

// Reports a broken property and stops: libFuzzer keeps the input as a crash.
[[noreturn]] inline void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::fputs("PROPERTY BROKEN: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::abort();
}

// The length of the well-formed UTF-8 sequence at text[pos], or 0 (the byte ranges of the
// reference reader's table).
inline size_t SequenceLength(std::string_view text, size_t pos) {
  for (const pellamy::reference::Form& form : pellamy::reference::kForms) {
    if (!pellamy::reference::Allowed(form, 0, text[pos])) continue;
    if (pos + form.length > text.size()) return 0;
    for (size_t k = 1; k < form.length; ++k) {
      if (!pellamy::reference::Allowed(form, k, text[pos + k])) return 0;
    }
    return form.length;
  }
  return 0;
}

inline bool IsValidUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const size_t length = SequenceLength(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

// The code point of the well-formed sequence of the given length at text[pos].
inline char32_t CodePoint(std::string_view text, size_t pos, size_t length) {
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = static_cast<unsigned char>(text[pos]) & kLeadMask[length];
  for (size_t k = 1; k < length; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
  return cp;
}

// UTF-16 code units of text: a well-formed sequence gives one (two above U+FFFF), any other
// byte one.
inline size_t Utf16Units(std::string_view text) {
  size_t units = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t length = SequenceLength(text, pos);
    units += length == 4 ? 2 : 1;
    pos += length == 0 ? 1 : length;
  }
  return units;
}

// The UTF-16LE bytes of valid UTF-8 text.
inline std::string Utf16LE(std::string_view text) {
  std::string out;
  auto unit = [&out](uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (size_t pos = 0; pos < text.size();) {
    const size_t length = SequenceLength(text, pos);
    const char32_t cp = CodePoint(text, pos, length);
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
    pos += length;
  }
  return out;
}

// A short printable form of bytes for the reports.
using pellamy::testing::Escaped;

}  // namespace fuzz
