#include "PellamyUnit/thread_start.h"

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace pellamy {

namespace {

constexpr int64_t kNoLimit = -1;

std::atomic<int64_t> allowedThreads{kNoLimit};  // threads a test still allows, or kNoLimit
std::atomic<size_t> refusedThreads{0};

}  // namespace

void CheckThreadAllowed() {
  int64_t allowed = allowedThreads.load();
  while (allowed != kNoLimit) {
    if (allowed == 0) {
      ++refusedThreads;
      throw std::system_error(EAGAIN, std::generic_category(), "thread limit of the test");
    }
    if (allowedThreads.compare_exchange_weak(allowed, allowed - 1)) return;
  }
}

TThreadLimitForTests::TThreadLimitForTests(size_t allowed) {
  refusedThreads = 0;
  allowedThreads = static_cast<int64_t>(allowed);
}

TThreadLimitForTests::~TThreadLimitForTests() { allowedThreads = kNoLimit; }

size_t TThreadLimitForTests::Refused() const { return refusedThreads.load(); }

}  // namespace pellamy
