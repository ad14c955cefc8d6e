#include "PellamyUnit/read_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "PellamyUnit/decompress.h"
#include "PellamyUnit/errors.h"
#include "PellamyUnit/platform.h"

namespace pellamy {

namespace {

constexpr size_t kMaxReadAhead = 8;

struct Chunk {
  std::unique_ptr<char[]> data;
  size_t size = 0;
};

}  // namespace

struct TReadAheadSource::State {
  State(std::string name, TReadAheadLimits limits)
      : name(std::move(name)),
        chunkSize(std::max<size_t>(limits.chunkSize, 1)),
        chunkCount(std::max<size_t>(limits.chunkCount, 1)) {}

  const std::string name;
  const size_t chunkSize;
  const size_t chunkCount;

  // Shared with the worker, under mutex.
  std::mutex mutex;
  std::condition_variable changed;  // any of the below
  bool opened = false;
  bool stop = false;
  bool ended = false;  // the worker hands over nothing more
  std::exception_ptr openFailure;
  std::exception_ptr readFailure;
  std::deque<Chunk> ready;
  std::vector<std::unique_ptr<char[]>> spare;
  size_t allocated = 0;
  size_t peakBytes = 0;

  // Set by the worker before `opened`, read by the consumer after it; the consumer owns it
  // alone once the worker has ended.
  std::unique_ptr<TByteSource> source;
  bool direct = false;  // the source may wait: the consumer reads it itself

  // The consumer's own.
  bool seenOpened = false;
  bool closed = false;
  Chunk current;
  size_t position = 0;
  std::thread worker;

  // Worker: opens the source (when open is set), then reads it into chunks until the end, a
  // failure or stop.
  void Run(const TOpener& open) {
    platform::BlockTerminationSignalsInThisThread();
    std::unique_ptr<TByteSource> opened;
    std::exception_ptr failure;
    if (open) {
      try {
        opened = open();
      } catch (...) {
        failure = std::current_exception();
      }
    }
    {
      std::lock_guard lock(mutex);
      if (open) source = std::move(opened);
      if (source == nullptr && failure == nullptr) {
        failure = std::make_exception_ptr(EInOutError("no source was opened"));
      }
      openFailure = failure;
      direct = failure == nullptr && source->MayWait();
      this->opened = true;
      ended = failure != nullptr || direct;
    }
    changed.notify_all();
    if (failure != nullptr || direct) return;
    for (;;) {
      std::unique_ptr<char[]> buffer = TakeSpare();
      if (buffer == nullptr) return;  // stopped
      Chunk chunk{std::move(buffer), 0};
      bool atEnd = false;
      try {
        while (chunk.size < chunkSize && !StopRequested()) {
          const size_t count =
              source->Read(std::span<char>(chunk.data.get() + chunk.size, chunkSize - chunk.size));
          if (count == 0) {
            atEnd = true;
            break;
          }
          chunk.size += count;
        }
      } catch (...) {
        failure = std::current_exception();
      }
      {
        std::lock_guard lock(mutex);
        if (chunk.size > 0) {
          ready.push_back(std::move(chunk));
        } else {
          spare.push_back(std::move(chunk.data));
        }
        readFailure = failure;
        ended = atEnd || failure != nullptr || stop;
      }
      changed.notify_all();
      if (atEnd || failure != nullptr) return;
    }
  }

  bool StopRequested() {
    std::lock_guard lock(mutex);
    return stop;
  }

  // A free chunk buffer, allocated while fewer than chunkCount exist; waits for the consumer to
  // give one back. Null when stopped.
  std::unique_ptr<char[]> TakeSpare() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return stop || !spare.empty() || allocated < chunkCount; });
    if (stop) {
      ended = true;
      return nullptr;
    }
    if (!spare.empty()) {
      std::unique_ptr<char[]> buffer = std::move(spare.back());
      spare.pop_back();
      return buffer;
    }
    ++allocated;
    peakBytes = std::max(peakBytes, allocated * chunkSize);
    return std::unique_ptr<char[]>(new char[chunkSize]);
  }

  void Start(TOpener open) {
    worker = std::thread([this, open = std::move(open)] { Run(open); });
  }

  void Stop() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
    if (worker.joinable()) worker.join();
  }

  void WaitOpened() {
    if (!seenOpened) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [this] { return opened; });
      seenOpened = true;
    }
    if (openFailure != nullptr) std::rethrow_exception(openFailure);
  }

  size_t Read(std::span<char> buffer) {
    WaitOpened();
    if (direct || closed) return source->Read(buffer);
    if (position == current.size) {
      std::unique_lock lock(mutex);
      if (current.data != nullptr) spare.push_back(std::move(current.data));
      current = Chunk{};
      position = 0;
      lock.unlock();
      changed.notify_all();
      lock.lock();
      changed.wait(lock, [this] { return !ready.empty() || ended || stop; });
      if (ready.empty()) {
        if (readFailure != nullptr) std::rethrow_exception(readFailure);
        if (stop) throw EInOutError("reading was stopped");
        return 0;
      }
      current = std::move(ready.front());
      ready.pop_front();
    }
    const size_t count = std::min(buffer.size(), current.size - position);
    std::memcpy(buffer.data(), current.data.get() + position, count);
    position += count;
    return count;
  }
};

TReadAheadSource::TReadAheadSource(std::string name, TOpener open, TReadAheadLimits limits)
    : state_(std::make_unique<State>(std::move(name), limits)) {
  state_->Start(std::move(open));
}

TReadAheadSource::TReadAheadSource(std::unique_ptr<TByteSource> source, TReadAheadLimits limits)
    : state_(std::make_unique<State>(source->Name(), limits)) {
  state_->source = std::move(source);
  if (state_->source->MayWait()) {
    state_->opened = state_->seenOpened = state_->direct = state_->ended = true;
  } else {
    state_->Start(nullptr);
  }
}

TReadAheadSource::~TReadAheadSource() { state_->Stop(); }

void TReadAheadSource::WaitOpened() { state_->WaitOpened(); }

size_t TReadAheadSource::Read(std::span<char> buffer) { return state_->Read(buffer); }

bool TReadAheadSource::MayWait() const {
  try {
    state_->WaitOpened();
  } catch (...) {
    return false;  // Read raises the failure
  }
  return state_->direct;
}

const std::string& TReadAheadSource::Name() const { return state_->name; }

void TReadAheadSource::Close() {
  state_->Stop();
  state_->closed = true;
  state_->seenOpened = true;  // the worker has ended
  if (state_->source != nullptr) state_->source->Close();
}

void TReadAheadSource::RequestStop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  state_->changed.notify_all();
}

size_t TReadAheadSource::PeakChunkBytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->peakBytes;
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
      limits_(limits),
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
        limits_);
  }
}

std::unique_ptr<TByteSource> TReadAheadFiles::OpenNext() {
  const size_t index = next_++;
  StartUpTo(std::min(files_.size(), index + ahead_ + 1));
  Slot slot = std::move(slots_[index]);
  if (slot.source != nullptr) {
    platform::FileStamp now;
    if (platform::RegularFileStamp(files_[index], now) && now == slot.stamp) {
      try {
        slot.source->WaitOpened();
        return std::move(slot.source);
      } catch (...) {
        // Opened again below: the failure is the one of this moment.
      }
    }
    slot.source.reset();
  }
  return open_(files_[index]);
}

}  // namespace pellamy
