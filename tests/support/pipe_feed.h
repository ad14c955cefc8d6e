// A pipe the test writes into, for a reader that opens its read end by name: before each read the
// reader announces (its beforeWait), the next piece is written; after the last piece the pipe is
// closed. With whenEmpty, a piece is written only once the reader has taken everything written
// before. POSIX only; uses no test framework.
#pragma once

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pellamy::testing {

class PipeFeed {
 public:
  PipeFeed(std::string bytes, std::vector<size_t> pieces, bool whenEmpty = false)
      : bytes_(std::move(bytes)), pieces_(std::move(pieces)), whenEmpty_(whenEmpty) {
    if (pipe(fds_) != 0) throw std::runtime_error("pipe failed");
  }
  ~PipeFeed() {
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  PipeFeed(const PipeFeed&) = delete;
  PipeFeed& operator=(const PipeFeed&) = delete;

  std::string Name() const { return "/dev/fd/" + std::to_string(fds_[0]); }

  void BeforeRead() {
    ++calls_;
    if (fds_[1] < 0) return;
    if (whenEmpty_) {
      int pending = 0;
      if (ioctl(fds_[0], FIONREAD, &pending) != 0) throw std::runtime_error("FIONREAD failed");
      if (pending > 0) return;
    }
    if (next_ == pieces_.size() || sent_ == bytes_.size()) {
      close(fds_[1]);
      fds_[1] = -1;
      return;
    }
    const size_t size = std::min(pieces_[next_++], bytes_.size() - sent_);
    if (write(fds_[1], bytes_.data() + sent_, size) != static_cast<ssize_t>(size)) {
      throw std::runtime_error("pipe write failed");
    }
    sent_ += size;
  }
  // The calls of BeforeRead so far.
  int Calls() const { return calls_; }

 private:
  std::string bytes_;
  std::vector<size_t> pieces_;
  bool whenEmpty_;
  int fds_[2] = {-1, -1};
  size_t next_ = 0;
  size_t sent_ = 0;
  int calls_ = 0;
};

}  // namespace pellamy::testing
