#include "PellamyUnit/aligned_chunk.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace pellamy {

TAlignedChunk::TAlignedChunk(size_t roomBefore, size_t size)
    : storage_(new char[kAlignment + roomBefore + size]) {
  const auto address = reinterpret_cast<uintptr_t>(storage_.get()) + roomBefore;
  data_ = storage_.get() + roomBefore + (kAlignment - address % kAlignment) % kAlignment;
  std::memset(data_ - roomBefore, 0, roomBefore);
}

TAlignedChunkPool::TAlignedChunkPool(size_t roomBefore, size_t size)
    : roomBefore_(roomBefore), size_(size) {}

TAlignedChunk TAlignedChunkPool::Take() {
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      TAlignedChunk chunk = std::move(free_.back());
      free_.pop_back();
      return chunk;
    }
  }
  return TAlignedChunk(roomBefore_, size_);
}

void TAlignedChunkPool::Give(TAlignedChunk chunk) noexcept {
  std::lock_guard lock(mutex_);
  try {
    free_.push_back(std::move(chunk));
  } catch (const std::bad_alloc&) {
    // Not kept for later: released here.
  }
}

}  // namespace pellamy
