// Compressed fixtures made at test time with the compression libraries: gzip through zlib, zstd
// and xz where their libraries are found (PELLAMY_WITH_ZSTD, PELLAMY_WITH_XZ). For the
// decompressor's unit tests and the end-to-end cases alike, so it uses no test framework. The
// table of the formats, each with its compressor, serves the cases that run over every format.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#if PELLAMY_WITH_ZSTD
#include <zstd.h>
#endif
#if PELLAMY_WITH_XZ
#include <lzma.h>
#endif

namespace pellamy::testing {

// gzip through zlib's own writer: one member; header fields as given (name, comment, extra,
// header CRC).
inline std::string Gzip(const std::string& text, int level = 6, const gz_header* header = nullptr) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  if (header != nullptr) deflateSetHeader(&stream, const_cast<gz_header*>(header));
  std::string out(deflateBound(&stream, text.size()) + 1024, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

#if PELLAMY_WITH_ZSTD
// One zstd frame, with a content checksum unless told otherwise.
inline std::string Zstd(const std::string& text, int level = 3, bool checksum = true) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const size_t size = ZSTD_compress2(context, out.data(), out.size(), text.data(), text.size());
  ZSTD_freeCCtx(context);
  if (ZSTD_isError(size)) throw std::runtime_error("ZSTD_compress2");
  out.resize(size);
  return out;
}
#endif

#if PELLAMY_WITH_XZ
// One xz stream with a CRC64 check.
inline std::string Xz(const std::string& text, uint32_t preset = 1) {
  std::string out(lzma_stream_buffer_bound(text.size()), '\0');
  size_t size = 0;
  if (lzma_easy_buffer_encode(
          preset, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(text.data()),
          text.size(), reinterpret_cast<uint8_t*>(out.data()), &size, out.size()) != LZMA_OK) {
    throw std::runtime_error("lzma_easy_buffer_encode");
  }
  out.resize(size);
  return out;
}
#endif

// One compression format of the tools' input with its compressor, for tables of cases.
struct CompressionFormat {
  const char* name;                                         // "gzip", "zstd" or "xz"
  std::function<std::string(const std::string&)> compress;  // empty: no library to make it

  // Each piece one member (gzip), frame (zstd) or stream (xz), one after another.
  std::string Members(const std::vector<std::string>& members) const {
    std::string data;
    for (const std::string& member : members) data += compress(member);
    return data;
  }
};

inline std::ostream& operator<<(std::ostream& os, const CompressionFormat& format) {
  return os << format.name;
}

inline const CompressionFormat kGzipFormat{"gzip",
                                           [](const std::string& text) { return Gzip(text); }};
#if PELLAMY_WITH_ZSTD
inline const CompressionFormat kZstdFormat{"zstd",
                                           [](const std::string& text) { return Zstd(text); }};
#else
inline const CompressionFormat kZstdFormat{"zstd", nullptr};
#endif
#if PELLAMY_WITH_XZ
inline const CompressionFormat kXzFormat{"xz", [](const std::string& text) { return Xz(text); }};
#else
inline const CompressionFormat kXzFormat{"xz", nullptr};
#endif

// Every format, those this build cannot make with an empty compressor (a case skips them).
inline const std::vector<CompressionFormat>& AllFormats() {
  static const std::vector<CompressionFormat> formats{kGzipFormat, kZstdFormat, kXzFormat};
  return formats;
}

// The formats this build can make.
inline std::vector<CompressionFormat> BuiltFormats() {
  std::vector<CompressionFormat> formats;
  for (const CompressionFormat& format : AllFormats()) {
    if (format.compress) formats.push_back(format);
  }
  return formats;
}

}  // namespace pellamy::testing
