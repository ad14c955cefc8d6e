#include "PellamyUnit/decompress.h"

#include <algorithm>
#include <cstring>

#include "PellamyUnit/decompress_input.h"
#include "PellamyUnit/errors.h"

namespace pellamy {

namespace decompress {

TCompressedInput::TCompressedInput(TCompression compression, std::string_view head,
                                   TByteInput& source, const std::string& fileName)
    : name_(CompressionName(compression)), source_(source), fileName_(fileName) {
  const size_t size = std::max(kInputSize, head.size());
  input_ = std::make_unique_for_overwrite<uint8_t[]>(kPushBackSize + size);
  std::memcpy(input_.get() + kPushBackSize, head.data(), head.size());
  end_ = kPushBackSize + head.size();
}

size_t TCompressedInput::Read(void* buffer, size_t size) {
  // The decoders count output in 32 bits.
  size = std::min<size_t>(size, size_t{1} << 30);
  if (size == 0) return 0;
  for (;;) {
    if (!failure_.empty() || finished_) {
      const size_t count = TakeBuffered(static_cast<uint8_t*>(buffer), size);
      if (count > 0) return count;
      if (finished_) return 0;
      throw EReadError(Format(kReadFailedMessage, fileName_.c_str(), failure_.c_str()));
    }
    const size_t before = position_;
    const size_t count = Decode(static_cast<uint8_t*>(buffer), size);
    if (count > 0) return count;
    if (!failure_.empty() || finished_) continue;
    if (position_ < end_) {
      // A decoder that neither writes nor takes input would loop for ever.
      if (position_ == before) FailData();
      continue;
    }
    if (sourceEnded_) {
      FailTruncated();
      continue;
    }
    Refill();
  }
}

void TCompressedInput::Refill() {
  position_ = end_ = kPushBackSize;
  const size_t count = source_.Read(input_.get() + kPushBackSize, kInputSize);
  if (count == 0) sourceEnded_ = true;
  end_ += count;
}

void TCompressedInput::PushBack(const uint8_t* bytes, size_t count) {
  // The bytes were taken from this buffer, perhaps before its last refill; the room in front of
  // it holds them either way.
  position_ -= count;
  std::memmove(input_.get() + position_, bytes, count);
}

void TCompressedInput::Fail(const std::string& reason) {
  if (failure_.empty()) failure_ = reason;
}

}  // namespace decompress

namespace {

// A file without a magic number: the head, then the source's bytes as they are.
class TPlainInput : public TByteInput {
 public:
  TPlainInput(std::string_view head, TByteInput& source) : head_(head), source_(source) {}

  size_t Read(void* buffer, size_t size) override {
    if (taken_ < head_.size()) {
      const size_t count = std::min(size, head_.size() - taken_);
      std::memcpy(buffer, head_.data() + taken_, count);
      taken_ += count;
      return count;
    }
    return source_.Read(buffer, size);
  }

 private:
  std::string head_;
  size_t taken_ = 0;
  TByteInput& source_;
};

bool StartsWith(std::string_view head, std::string_view magic) {
  return head.size() >= magic.size() && head.substr(0, magic.size()) == magic;
}

}  // namespace

const char* CompressionName(TCompression compression) {
  switch (compression) {
    case TCompression::kGzip:
      return "gzip";
    case TCompression::kZstd:
      return "zstd";
    case TCompression::kXz:
      return "xz";
    case TCompression::kNone:
      break;
  }
  return "none";
}

TCompression DetectCompression(std::string_view head) {
  using namespace std::string_view_literals;
  if (StartsWith(head, "\x1F\x8B"sv)) return TCompression::kGzip;
  if (StartsWith(head, "\x28\xB5\x2F\xFD"sv)) return TCompression::kZstd;
  if (StartsWith(head, "\xFD\x37\x7A\x58\x5A\x00"sv)) return TCompression::kXz;
  return TCompression::kNone;
}

const std::vector<TGzipDecoder>& AvailableGzipDecoders() {
  static const std::vector<TGzipDecoder> decoders =
      decompress::kWithIsal ? std::vector{TGzipDecoder::kIsal, TGzipDecoder::kZlib}
                            : std::vector{TGzipDecoder::kZlib};
  return decoders;
}

bool CanDecompress(TCompression compression) {
  switch (compression) {
    case TCompression::kZstd:
      return decompress::kWithZstd;
    case TCompression::kXz:
      return decompress::kWithXz;
    case TCompression::kNone:
    case TCompression::kGzip:
      break;
  }
  return true;
}

std::unique_ptr<TByteInput> OpenDecompressor(TCompression compression, std::string_view head,
                                             TByteInput& source, const std::string& fileName,
                                             TGzipDecoder gzipDecoder) {
  if (!CanDecompress(compression)) {
    throw EReadError(Format(
        kReadFailedMessage, fileName.c_str(),
        Format("compressed with %s, which this build cannot read", CompressionName(compression))
            .c_str()));
  }
  switch (compression) {
    case TCompression::kGzip:
      if constexpr (decompress::kWithIsal) {
        if (gzipDecoder == TGzipDecoder::kIsal) {
          return decompress::OpenGzipIsal(head, source, fileName);
        }
      }
      return decompress::OpenGzipZlib(head, source, fileName);
    case TCompression::kZstd:
      if constexpr (decompress::kWithZstd) return decompress::OpenZstd(head, source, fileName);
      break;
    case TCompression::kXz:
      if constexpr (decompress::kWithXz) return decompress::OpenXz(head, source, fileName);
      break;
    case TCompression::kNone:
      break;
  }
  return std::make_unique<TPlainInput>(head, source);
}

std::unique_ptr<TByteInput> OpenDecompressed(TByteInput& source, const std::string& fileName,
                                             TGzipDecoder gzipDecoder) {
  char head[kCompressionMagicSize];
  size_t size = 0;
  while (size < sizeof(head)) {
    const size_t count = source.Read(head + size, sizeof(head) - size);
    if (count == 0) break;
    size += count;
  }
  const std::string_view bytes(head, size);
  return OpenDecompressor(DetectCompression(bytes), bytes, source, fileName, gzipDecoder);
}

std::unique_ptr<TByteInput> OpenDecompressed(TByteInput& source, const std::string& fileName) {
  return OpenDecompressed(source, fileName, AvailableGzipDecoders().front());
}

}  // namespace pellamy
