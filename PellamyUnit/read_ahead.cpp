#include "PellamyUnit/read_ahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "PellamyUnit/chunk_buffer.h"
#include "PellamyUnit/decompress.h"
#include "PellamyUnit/errors.h"
#include "PellamyUnit/platform.h"
#include "PellamyUnit/thread_start.h"

namespace pellamy {

namespace {

constexpr size_t kMaxReadAhead = 8;
// How many of the nearest sources still being read may hold more than their own chunks.
constexpr size_t kGrowingSources = 2;
constexpr size_t kBlockSize = TChunkBuffer::kBlockSize;
// A chunk starts on a cache line, as the reader's own buffer does.
constexpr size_t kAlignment = 64;

// The memory of one chunk and what the worker found in it.
struct Chunk {
  explicit Chunk(size_t capacity, bool scanned)
      : storage(new char[kAlignment + TScannedChunk::kRoomBefore + capacity]),
        data(storage.get() +
             (kAlignment - reinterpret_cast<uintptr_t>(storage.get() + TScannedChunk::kRoomBefore) %
                               kAlignment) %
                 kAlignment +
             TScannedChunk::kRoomBefore),
        blocks(scanned ? new TBlockCounts[capacity / kBlockSize] : nullptr) {}

  std::unique_ptr<char[]> storage;
  char* data;  // TScannedChunk::kRoomBefore bytes of storage come before it
  std::unique_ptr<TBlockCounts[]> blocks;
  size_t size = 0;
  uint64_t invalidAt = TScannedChunk::kNone;
  bool inSequence = false;
  uint64_t verifiedEnd = UINT64_MAX;  // the source's, once the chunk was read
};
using ChunkPtr = std::unique_ptr<Chunk>;

}  // namespace

// The chunks of a list's sources and who may take the next one. Without shared bytes every
// source holds up to its minimum. Else only the kGrowingSources
// nearest sources still being read take chunks, the others wait (opened, nothing read yet): the
// nearest always at least its minimum, and beyond it up to perFile each while the total stays
// below total, less room for each nearer source to go on. A waiting source defers to a nearer
// one that may take a chunk, and a chunk given back wakes the nearest one that may.
struct TReadAheadBudget::State {
  struct Member {
    explicit Member(size_t rank) : rank(rank) {}

    const size_t rank;
    size_t held = 0;
    size_t peak = 0;
    bool waiting = false;
    bool reading = true;
    std::condition_variable wake;  // the member's worker waits on it for a chunk
  };

  explicit State(TReadAheadLimits limits)
      : chunkSize(std::max<size_t>(limits.chunkSize, 1)),
        scanned(chunkSize % kBlockSize == 0),
        minimum(std::max<size_t>(limits.chunkCount, 1)),
        shared(limits.sharedBytes != 0),
        perFile(std::max(minimum, limits.fileBytes / chunkSize)),
        total(std::max(minimum, limits.sharedBytes / chunkSize)) {}

  const size_t chunkSize;
  const bool scanned;  // chunks hold whole blocks: the worker scans them
  const size_t minimum;
  const bool shared;  // else every source reads into its own minimum
  const size_t perFile;
  const size_t total;

  std::mutex mutex;
  // Shared with the keepers of the member's chunks, which may outlive its source.
  std::list<std::shared_ptr<Member>> members;
  std::vector<ChunkPtr> spare;
  size_t current = 0;
  size_t held = 0;
  size_t peak = 0;

  std::shared_ptr<Member> Join(size_t rank) {
    std::lock_guard lock(mutex);
    return members.emplace_back(std::make_shared<Member>(rank));
  }

  void Leave(const std::shared_ptr<Member>& member) {
    std::lock_guard lock(mutex);
    members.remove(member);
    WakeNext();
  }

  // A chunk for member, once it may take one; null when stop is set first.
  ChunkPtr Take(Member& member, const std::atomic<bool>& stop) {
    std::unique_lock lock(mutex);
    member.waiting = true;
    member.wake.wait(lock,
                     [&] { return stop.load() || (MayTake(member) && !NearerMayTake(member)); });
    member.waiting = false;
    if (stop.load()) {
      WakeNext();  // a farther source may have deferred to this one
      return nullptr;
    }
    ++member.held;
    member.peak = std::max(member.peak, member.held);
    ++held;
    peak = std::max(peak, held);
    WakeNext();
    if (spare.empty()) {
      lock.unlock();
      return std::make_unique<Chunk>(chunkSize, scanned);
    }
    ChunkPtr chunk = std::move(spare.back());
    spare.pop_back();
    return chunk;
  }

  void Give(Member& member, ChunkPtr chunk) {
    std::lock_guard lock(mutex);
    --member.held;
    --held;
    spare.push_back(std::move(chunk));
    WakeNext();
  }

  void EndReading(Member& member) {
    std::lock_guard lock(mutex);
    member.reading = false;
    WakeNext();
  }

  void SetCurrent(size_t rank) {
    std::lock_guard lock(mutex);
    current = rank;
    WakeNext();
  }

  // Wakes member's worker to look at its stop request.
  void Wake(Member& member) {
    std::lock_guard lock(mutex);
    member.wake.notify_one();
  }

  // Wakes the nearest waiting worker that may take a chunk now, if any: one at a time, so that
  // giving back a chunk costs one wake-up at most. Under mutex.
  void WakeNext() {
    Member* next = nullptr;
    for (const std::shared_ptr<Member>& member : members) {
      if (member->waiting && (next == nullptr || member->rank < next->rank) && MayTake(*member)) {
        next = member.get();
      }
    }
    if (next != nullptr) next->wake.notify_one();
  }

  bool MayTake(const Member& member) const {
    if (!shared) return member.held < minimum;
    size_t nearer = 0;  // sources still being read between the consumer and this one
    for (const std::shared_ptr<Member>& other : members) {
      if (other.get() != &member && other->reading && other->rank >= current &&
          other->rank < member.rank) {
        ++nearer;
      }
    }
    if (nearer >= kGrowingSources) return false;
    // The source the consumer waits for first always goes on.
    if (nearer == 0 && member.held < minimum) return true;
    // A nearer source keeps room to go on reading until the consumer gives a chunk back: else
    // it would wait for each one, and the consumer for it.
    return member.held < perFile && held + nearer * minimum < total;
  }

  bool NearerMayTake(const Member& member) const {
    for (const std::shared_ptr<Member>& other : members) {
      if (other->waiting && other->rank < member.rank && MayTake(*other)) return true;
    }
    return false;
  }
};

TReadAheadBudget::TReadAheadBudget(TReadAheadLimits limits) {
  if (std::max<size_t>(limits.chunkCount, 1) < LeastChunkCount(limits.keptByConsumer)) {
    throw std::invalid_argument(
        "a read-ahead budget of fewer chunks than its consumer keeps, "
        "and one to read into, would hang");
  }
  state_ = std::make_unique<State>(limits);
}

TReadAheadBudget::~TReadAheadBudget() = default;

void TReadAheadBudget::SetCurrent(size_t rank) { state_->SetCurrent(rank); }

size_t TReadAheadBudget::PeakBytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->peak * state_->chunkSize;
}

struct TReadAheadSource::State {
  State(std::string name, std::shared_ptr<TReadAheadBudget> budget, size_t rank)
      : name(std::move(name)),
        budget(std::move(budget)),
        pool(*this->budget->state_),
        member(pool.Join(rank)) {}

  ~State() {
    Stop();
    for (ChunkPtr& chunk : ready) pool.Give(*member, std::move(chunk));
    for (ChunkPtr& chunk : handedOut) pool.Give(*member, std::move(chunk));
    if (current != nullptr) pool.Give(*member, std::move(current));
    pool.Leave(member);
  }

  const std::string name;
  const std::shared_ptr<TReadAheadBudget> budget;
  TReadAheadBudget::State& pool;
  const std::shared_ptr<TReadAheadBudget::State::Member> member;

  // Shared with the worker, under mutex.
  std::mutex mutex;
  std::condition_variable changed;  // any of the below
  bool opened = false;
  std::atomic<bool> stop{false};
  bool ended = false;  // the worker hands over nothing more
  std::exception_ptr openFailure;
  std::exception_ptr readFailure;
  std::deque<ChunkPtr> ready;

  // Set by the worker before `opened`, read by the consumer after it; the consumer owns it
  // alone once the worker has ended.
  std::unique_ptr<TByteSource> source;
  bool mayWait = false;  // the opened source may wait
  bool direct = false;   // it may wait, or no worker runs: the consumer reads it itself

  // The consumer's own.
  TOpener openHere;  // no worker could be started: the consumer opens with it when it first asks
  bool seenOpened = false;
  bool closed = false;
  ChunkPtr current;                   // the chunk Read copies from
  uint64_t verifiedEnd = UINT64_MAX;  // of the last chunk taken
  size_t position = 0;
  std::deque<ChunkPtr> handedOut;  // scanned chunks taken and not given back yet
  std::thread worker;

  // The worker's own: the scan of the text so far.
  TUtf8Checker checker;
  uint64_t offset = 0;
  bool invalidFound = false;

  // Worker: opens the source (when open is set), then reads it into chunks until the end, a
  // failure or stop.
  void Run(const TOpener& open) {
    platform::BlockTerminationSignalsInThisThread();
    if (Open(open, false)) ReadChunks();
    pool.EndReading(*member);
  }

  // Opens the source with open (when set) and keeps the outcome. True when there are chunks to
  // read: the source is open, does not wait, and is not to be read directly anyway.
  bool Open(const TOpener& open, bool readDirectly) {
    std::unique_ptr<TByteSource> opened;
    std::exception_ptr failure;
    if (open) {
      try {
        opened = open();
      } catch (...) {
        failure = std::current_exception();
      }
    }
    bool readChunks = false;
    {
      std::lock_guard lock(mutex);
      if (open) source = std::move(opened);
      if (source == nullptr && failure == nullptr) {
        failure = std::make_exception_ptr(EInOutError("no source was opened"));
      }
      openFailure = failure;
      mayWait = failure == nullptr && source->MayWait();
      direct = failure == nullptr && (readDirectly || mayWait);
      this->opened = true;
      ended = failure != nullptr || direct;
      readChunks = !ended;
    }
    changed.notify_all();
    return readChunks;
  }

  void ReadChunks() {
    for (;;) {
      ChunkPtr chunk = pool.Take(*member, stop);
      if (chunk == nullptr) {
        {
          std::lock_guard lock(mutex);
          ended = true;
        }
        changed.notify_all();
        return;
      }
      chunk->size = 0;
      bool atEnd = false;
      std::exception_ptr failure;
      try {
        while (chunk->size < pool.chunkSize && !stop.load()) {
          const size_t count = source->Read(
              std::span<char>(chunk->data + chunk->size, pool.chunkSize - chunk->size));
          if (count == 0) {
            atEnd = true;
            break;
          }
          chunk->size += count;
        }
      } catch (...) {
        failure = std::current_exception();
      }
      chunk->verifiedEnd = source->VerifiedEnd();
      if (pool.scanned && chunk->size > 0) Scan(*chunk);
      ChunkPtr empty;
      bool done = false;
      {
        std::lock_guard lock(mutex);
        if (chunk->size > 0) {
          ready.push_back(std::move(chunk));
        } else {
          empty = std::move(chunk);
        }
        readFailure = failure;
        ended = done = atEnd || failure != nullptr || stop.load();
      }
      changed.notify_all();
      if (empty != nullptr) pool.Give(*member, std::move(empty));
      if (done) return;
    }
  }

  // The reader's scan of the chunk, here while its bytes are still in this core's cache.
  void Scan(Chunk& chunk) {
    std::fill_n(chunk.blocks.get(), (chunk.size + kBlockSize - 1) / kBlockSize, TBlockCounts{});
    const size_t invalid = TChunkBuffer::ScanBlocks(chunk.data, 0, chunk.size, chunk.blocks.get(),
                                                    checker, !invalidFound);
    chunk.invalidAt = TScannedChunk::kNone;
    if (invalid < chunk.size) {
      chunk.invalidAt = offset + invalid;
      invalidFound = true;
    }
    chunk.inSequence = checker.InSequence();
    offset += chunk.size;
  }

  // Starts the worker. When the system makes no thread, the consumer reads the source itself,
  // opening it (with open, when set) when it first asks for it.
  void Start(const TOpener& open) {
    try {
      worker = StartThread([this, open] { Run(open); });
    } catch (const std::system_error&) {
      if (open) {
        openHere = open;
        return;
      }
      Open(nullptr, true);
      pool.EndReading(*member);
    }
  }

  void RequestStop() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
    pool.Wake(*member);
  }

  void Stop() {
    RequestStop();
    if (worker.joinable()) worker.join();
  }

  void WaitOpened() {
    if (!seenOpened) {
      if (openHere) {
        Open(openHere, true);
        openHere = nullptr;
        pool.EndReading(*member);
      }
      std::unique_lock lock(mutex);
      changed.wait(lock, [this] { return opened; });
      seenOpened = true;
    }
    if (openFailure != nullptr) std::rethrow_exception(openFailure);
  }

  // The next chunk the worker handed over; null at the end. Raises the worker's failure, or
  // EInOutError once stopped, when no chunk is left before it.
  ChunkPtr NextChunk() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return !ready.empty() || ended || stop.load(); });
    if (ready.empty()) {
      if (readFailure != nullptr) std::rethrow_exception(readFailure);
      if (stop.load()) throw EInOutError("reading was stopped");
      return nullptr;
    }
    ChunkPtr chunk = std::move(ready.front());
    ready.pop_front();
    return chunk;
  }

  size_t Read(std::span<char> buffer) {
    WaitOpened();
    if (closed && source == nullptr) throw EInOutError("the source is closed");
    if (direct || closed) return source->Read(buffer);
    if (current == nullptr || position == current->size) {
      if (current != nullptr) pool.Give(*member, std::move(current));
      position = 0;
      current = NextChunk();
      if (current == nullptr) return 0;
      verifiedEnd = current->verifiedEnd;
    }
    const size_t count = std::min(buffer.size(), current->size - position);
    std::memcpy(buffer.data(), current->data + position, count);
    position += count;
    return count;
  }

  size_t ScannedChunkSize() {
    try {
      WaitOpened();
    } catch (...) {
      return 0;  // Read raises the failure
    }
    return pool.scanned && !direct && !closed ? pool.chunkSize : 0;
  }

  TScannedChunk TakeScannedChunk() {
    WaitOpened();
    if (closed) throw EInOutError("the source is closed");
    ChunkPtr chunk = NextChunk();
    if (chunk == nullptr) return {};
    const TScannedChunk scanned{chunk->data,      chunk->size,       chunk->blocks.get(),
                                chunk->invalidAt, chunk->inSequence, chunk->verifiedEnd};
    verifiedEnd = chunk->verifiedEnd;
    handedOut.push_back(std::move(chunk));
    return scanned;
  }

  void GiveBackScannedChunk() {
    if (handedOut.empty()) return;
    ChunkPtr chunk = std::move(handedOut.front());
    handedOut.pop_front();
    pool.Give(*member, std::move(chunk));
  }

  TChunkKeeper KeepScannedChunk() {
    if (handedOut.empty()) return nullptr;
    // The budget gets the chunk back from whichever thread lets it go last.
    TChunkKeeper kept(
        handedOut.back().get(), [budget = budget, member = member](const void* chunk) {
          budget->state_->Give(*member, ChunkPtr(static_cast<Chunk*>(const_cast<void*>(chunk))));
        });
    handedOut.back().release();
    handedOut.pop_back();
    return kept;
  }
};

namespace {

// A budget for one source alone: its chunkCount chunks.
std::shared_ptr<TReadAheadBudget> OwnBudget(TReadAheadLimits limits) {
  limits.sharedBytes = limits.fileBytes = 0;
  return std::make_shared<TReadAheadBudget>(limits);
}

}  // namespace

TReadAheadSource::TReadAheadSource(std::string name, TOpener open, TReadAheadLimits limits)
    : TReadAheadSource(std::move(name), std::move(open), OwnBudget(limits), 0) {}

TReadAheadSource::TReadAheadSource(std::string name, TOpener open,
                                   std::shared_ptr<TReadAheadBudget> budget, size_t rank)
    : state_(std::make_unique<State>(std::move(name), std::move(budget), rank)) {
  state_->Start(open);
}

TReadAheadSource::TReadAheadSource(std::unique_ptr<TByteSource> source, TReadAheadLimits limits)
    : state_(std::make_unique<State>(source->Name(), OwnBudget(limits), 0)) {
  state_->source = std::move(source);
  if (state_->source->MayWait()) {
    state_->opened = state_->seenOpened = state_->mayWait = state_->direct = state_->ended = true;
    state_->pool.EndReading(*state_->member);
  } else {
    state_->Start(nullptr);
  }
}

TReadAheadSource::~TReadAheadSource() = default;

void TReadAheadSource::WaitOpened() { state_->WaitOpened(); }

size_t TReadAheadSource::Read(std::span<char> buffer) { return state_->Read(buffer); }

bool TReadAheadSource::MayWait() const {
  try {
    state_->WaitOpened();
  } catch (...) {
    return false;  // Read raises the failure
  }
  return state_->mayWait;
}

uint64_t TReadAheadSource::VerifiedEnd() const {
  // A source read directly is the consumer's own; else the worker has read it ahead.
  if (state_->seenOpened && state_->direct && state_->source != nullptr) {
    return state_->source->VerifiedEnd();
  }
  return state_->verifiedEnd;
}

const std::string& TReadAheadSource::Name() const { return state_->name; }

void TReadAheadSource::Close() {
  state_->Stop();
  state_->closed = true;
  state_->seenOpened = true;  // the worker has ended
  state_->openHere = nullptr;
  if (state_->source != nullptr) state_->source->Close();
}

size_t TReadAheadSource::ScannedChunkSize() { return state_->ScannedChunkSize(); }

TScannedChunk TReadAheadSource::TakeScannedChunk() { return state_->TakeScannedChunk(); }

void TReadAheadSource::GiveBackScannedChunk() { state_->GiveBackScannedChunk(); }

TChunkKeeper TReadAheadSource::KeepScannedChunk() { return state_->KeepScannedChunk(); }

void TReadAheadSource::RequestStop() { state_->RequestStop(); }

size_t TReadAheadSource::PeakChunkBytes() const {
  std::lock_guard lock(state_->pool.mutex);
  return state_->member->peak * state_->pool.chunkSize;
}

std::unique_ptr<TByteSource> ReadAhead(std::unique_ptr<TByteSource> source,
                                       TReadAheadLimits limits) {
  if (source->MayWait()) return source;
  return std::make_unique<TReadAheadSource>(std::move(source), limits);
}

bool ReadAheadPays(const std::string& fileName) {
  platform::FileStamp stamp;
  if (!platform::RegularFileStamp(fileName, stamp)) return false;
  platform::File file;
  if (file.OpenForReading(fileName) != 0) return false;
  char head[kCompressionMagicSize];
  size_t size = 0;
  int error = 0;
  while (size < sizeof head) {
    const ptrdiff_t count = file.Read(head + size, sizeof head - size, error);
    if (count <= 0) break;
    size += static_cast<size_t>(count);
  }
  return DetectCompression(std::string_view(head, size)) != TCompression::kNone;
}

size_t DefaultReadAheadCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<size_t>(cores > 1 ? cores - 1 : 1, 1, kMaxReadAhead);
}

TReadAheadFiles::TReadAheadFiles(std::vector<std::string> files, size_t ahead, TOpener open,
                                 TReadAheadLimits limits, TFilter pays)
    : files_(std::move(files)),
      ahead_(ahead),
      open_(std::move(open)),
      // One file gains nothing from more than its own chunks: no other file waits behind it.
      budget_(files_.size() > 1 ? std::make_shared<TReadAheadBudget>(limits) : OwnBudget(limits)),
      pays_(std::move(pays)),
      slots_(files_.size()) {
  StartUpTo(std::min(files_.size(), ahead_ + 1));
}

TReadAheadFiles::~TReadAheadFiles() {
  // Every worker is told first, so that they end together.
  for (const Slot& slot : slots_) {
    if (slot.source != nullptr) slot.source->RequestStop();
  }
}

void TReadAheadFiles::StartUpTo(size_t end) {
  for (; started_ < end; ++started_) {
    const std::string& name = files_[started_];
    Slot& slot = slots_[started_];
    // The stamp comes first: a file changed after it is opened in turn again.
    if (!platform::RegularFileStamp(name, slot.stamp)) continue;
    slot.source = std::make_unique<TReadAheadSource>(
        name,
        [open = open_, pays = pays_, name]() -> std::unique_ptr<TByteSource> {
          if (pays && !pays(name)) return nullptr;  // opened in its turn
          return open(name);
        },
        budget_, started_);
  }
}

std::unique_ptr<TByteSource> TReadAheadFiles::OpenNext() {
  const size_t index = next_++;
  budget_->SetCurrent(index);
  StartUpTo(std::min(files_.size(), index + ahead_ + 1));
  Slot slot = std::move(slots_[index]);
  if (slot.source != nullptr) {
    platform::FileStamp now;
    if (platform::RegularFileStamp(files_[index], now) && now == slot.stamp) {
      try {
        slot.source->WaitOpened();
        return std::move(slot.source);
      } catch (...) {
        // Opened again below: the failure is the one of this moment. A worker's open may also
        // have failed for descriptors that the files read ahead held.
      }
    }
    slot.source.reset();
  }
  try {
    return open_(files_[index]);
  } catch (const EFOpenError&) {
    // The files read ahead may hold the descriptors this open needs (a low limit on open
    // files): without them the process holds what a run without reading ahead holds, so the
    // open again fails only as that run's would. Fewer files are read ahead from now on.
    const size_t released = ReleaseAfter(index);
    if (released == 0) throw;
    ahead_ = released / 2;
    return open_(files_[index]);
  }
}

size_t TReadAheadFiles::ReleaseAfter(size_t index) {
  std::vector<std::unique_ptr<TReadAheadSource>> released;
  for (size_t later = index + 1; later < started_; ++later) {
    if (slots_[later].source != nullptr) {
      slots_[later].source->RequestStop();  // every worker is told first, so they end together
      released.push_back(std::move(slots_[later].source));
    }
  }
  return released.size();  // each one is closed as it goes: its file opened in its turn
}

size_t TReadAheadFiles::PeakChunkBytes() const { return budget_->PeakBytes(); }

}  // namespace pellamy
