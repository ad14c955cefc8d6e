// Chunk memory for the readers: the chunk starts on a cache line, with a few writable bytes in
// front of it (where a reader keeps the end of the chunk before), and memory given back is handed
// out again. The system's copy into a chunk runs at full speed only on an aligned destination
// (measured: reads into a buffer 16 bytes past a boundary took several times as long), and
// memory used again is still in the cache.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace pellamy {

// One chunk's memory: Data() starts on a cache line; the roomBefore bytes before it are
// writable and zero when the memory is new, the size bytes from it are not filled.
class TAlignedChunk {
 public:
  static constexpr size_t kAlignment = 64;

  TAlignedChunk() = default;  // no memory
  TAlignedChunk(size_t roomBefore, size_t size);

  char* Data() const { return data_; }
  explicit operator bool() const { return storage_ != nullptr; }

 private:
  std::unique_ptr<char[]> storage_;
  char* data_ = nullptr;
};

// Chunks of one shape that their users give back, handed out again before new memory is
// taken. Thread-safe: a chunk may come back from any thread, also from a keeper that outlives
// the pool's first owner (the pool is then shared with it).
class TAlignedChunkPool {
 public:
  TAlignedChunkPool(size_t roomBefore, size_t size);

  // A chunk given back, else a new one.
  TAlignedChunk Take();
  // Keeps the chunk for the next Take; memory that cannot be kept (no memory for the list) is
  // released here.
  void Give(TAlignedChunk chunk) noexcept;

 private:
  const size_t roomBefore_;
  const size_t size_;
  std::mutex mutex_;
  std::vector<TAlignedChunk> free_;
};

}  // namespace pellamy
