// A byte source over bytes in memory for the reader's tests: it hands them out in reads of the
// given sizes in turn (the last size repeats; none: as much as asked), the way a pipe delivers
// what was written to it, and may say that its reads may wait.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "PellamyUnit/byte_source.h"
#include "PellamyUnit/errors.h"

namespace pellamy::testing {

class MemorySource final : public TByteSource {
 public:
  explicit MemorySource(std::string bytes, std::vector<size_t> pieces = {}, bool mayWait = false)
      : bytes_(std::move(bytes)), pieces_(std::move(pieces)), mayWait_(mayWait) {}

  size_t Read(std::span<char> buffer) override {
    if (closed_) throw EInOutError("closed");
    ++reads_;
    size_t size = std::min(buffer.size(), bytes_.size() - sent_);
    if (!pieces_.empty()) size = std::min(size, pieces_[std::min(next_++, pieces_.size() - 1)]);
    std::memcpy(buffer.data(), bytes_.data() + sent_, size);
    sent_ += size;
    return size;
  }
  bool MayWait() const override { return mayWait_; }
  const std::string& Name() const override { return name_; }
  void Close() override { closed_ = true; }

  int Reads() const { return reads_; }

 private:
  std::string bytes_;
  std::vector<size_t> pieces_;
  bool mayWait_;
  std::string name_ = "memory";
  size_t sent_ = 0;
  size_t next_ = 0;
  int reads_ = 0;
  bool closed_ = false;
};

inline std::unique_ptr<MemorySource> Memory(std::string bytes, std::vector<size_t> pieces = {},
                                            bool mayWait = false) {
  return std::make_unique<MemorySource>(std::move(bytes), std::move(pieces), mayWait);
}

}  // namespace pellamy::testing
