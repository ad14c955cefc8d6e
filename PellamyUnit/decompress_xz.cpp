// xz through liblzma's stream decoder with LZMA_CONCATENATED: streams follow one another, with
// the format's stream padding (zero bytes in fours) between and after them.
#include <lzma.h>

#include <cstdint>
#include <new>
#include <utility>

#include "PellamyUnit/decompress_input.h"

namespace pellamy::decompress {
namespace {

class TXzInput : public TCompressedInput {
 public:
  TXzInput(std::string_view head, std::unique_ptr<TByteSource> source, const std::string& shownName)
      : TCompressedInput(TCompression::kXz, head, std::move(source), shownName) {
    if (lzma_stream_decoder(&stream_, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) {
      throw std::bad_alloc();
    }
  }
  ~TXzInput() override { lzma_end(&stream_); }
  TXzInput(const TXzInput&) = delete;
  TXzInput& operator=(const TXzInput&) = delete;

 protected:
  size_t Decode(uint8_t* out, size_t size) override {
    for (;;) {
      stream_.next_in = InputBegin();
      stream_.avail_in = InputSize();
      stream_.next_out = out;
      stream_.avail_out = size;
      // Only LZMA_FINISH lets the decoder tell the end of the last stream from a cut.
      const lzma_ret result = lzma_code(&stream_, InputEnded() ? LZMA_FINISH : LZMA_RUN);
      Consume(InputSize() - stream_.avail_in);
      const size_t produced = size - stream_.avail_out;
      switch (result) {
        case LZMA_OK:
          if (produced > 0 || !InputEnded()) return produced;
          continue;  // at the end the next call reports the cut, if there is one
        case LZMA_STREAM_END:
          Finish();
          return produced;
        case LZMA_BUF_ERROR:
          if (InputEnded()) {
            FailTruncated();
          } else if (produced == 0 && InputSize() > 0) {
            FailData();
          }
          return produced;
        case LZMA_MEM_ERROR:
          throw std::bad_alloc();
        case LZMA_FORMAT_ERROR:
          FailHeader();
          return produced;
        case LZMA_OPTIONS_ERROR:
        case LZMA_MEMLIMIT_ERROR:
          Fail("xz data uses options this program cannot read");
          return produced;
        default:
          FailData();
          return produced;
      }
    }
  }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

}  // namespace

std::unique_ptr<TByteSource> OpenXz(std::string_view head, std::unique_ptr<TByteSource> source,
                                    const std::string& shownName) {
  return std::make_unique<TXzInput>(head, std::move(source), shownName);
}

}  // namespace pellamy::decompress
