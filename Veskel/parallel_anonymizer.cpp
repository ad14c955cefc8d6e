#include "Veskel/parallel_anonymizer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "PellamyUnit/frame/errors.h"
#include "PellamyUnit/platform/thread_start.h"
#include "PellamyUnit/text/growing_bytes.h"
#include "Veskel/pseudonym.h"
#include "Veskel/veskel.h"

namespace veskel {

namespace {

// Lines on their way: gathered by the reading thread, anonymised by a worker, written by the
// writing thread, then free for the reading thread again.
struct TBatch {
  enum class TState { kFree, kQueued, kDone };
  TState state = TState::kFree;
  // The input: pieces of whole lines, each line ended by one LF or by CR LF. A run of lines as
  // they stand in the reader's chunk, kept for the batch, or lines copied into own.
  struct TPiece {
    pellamy::TChunkKeeper kept;  // none: the piece lies in own
    const char* data = nullptr;
    size_t offset = 0;  // in own
    size_t size = 0;
  };
  std::vector<TPiece> pieces;
  const void* keptChunk = nullptr;  // the one chunk its kept pieces lie in
  pellamy::TGrowingBytes own;
  size_t inputBytes = 0;
  int64_t firstLine = 0;  // the lines before the batch
  int64_t lastLine = 0;   // the lines up to its last one anonymised (before a failure)
  // The state the layout's lines carry (TLayout::stateAfter) in effect at its start; none: none.
  std::shared_ptr<const std::string> carried;
  pellamy::TGrowingBytes output;
  // Where progress is shown: a line number and the output's size after that line.
  std::vector<std::pair<int64_t, size_t>> progress;
  TStrayAddresses stray;       // of its lines
  std::exception_ptr failure;  // raised once the output (the lines before it) is written
};

// Anonymises the batch's lines into its output. A piece in the reader's chunk is first copied
// into scratch, the worker's own memory, so that the reader has its chunk back at once: it then
// reads into the few chunks that are still in the cache, not into ever new memory.
void AnonymizeBatch(TBatch& batch, pellamy::TGrowingBytes& scratch, TLineAnonymizer& anonymizer,
                    int64_t interval) {
  batch.output.Clear();
  // Lines shrink as a rule (a line grows only when its token is shorter than the digits); the
  // output grows further where they do not.
  batch.output.Reserve(batch.inputBytes + 64);
  batch.progress.clear();
  batch.failure = nullptr;
  int64_t number = batch.firstLine;
  try {
    anonymizer.Resume(batch.carried != nullptr ? std::string_view(*batch.carried) : "");
    for (TBatch::TPiece& piece : batch.pieces) {
      std::string_view lines;
      if (piece.kept != nullptr) {
        scratch.Clear();
        scratch.Append(std::string_view(piece.data, piece.size));
        piece.kept.reset();
        lines = scratch.View(0, scratch.Size());
      } else {
        lines = batch.own.View(piece.offset, piece.offset + piece.size);
      }
      for (size_t start = 0; start < lines.size();) {
        const size_t end = lines.find('\n', start);
        // A line that ended in CR LF in the input comes without its CR.
        const size_t contentEnd = end > start && lines[end - 1] == '\r' ? end - 1 : end;
        const TAnonymizedLine line =
            anonymizer.Anonymize(lines.substr(start, contentEnd - start), number + 1);
        const size_t size = line.headSize + line.rest.size() + 1;
        char* const out = batch.output.Extend(size);
        std::memcpy(out, line.head, line.headSize);
        if (!line.rest.empty()) {
          std::memcpy(out + line.headSize, line.rest.data(), line.rest.size());
        }
        out[size - 1] = '\n';
        start = end + 1;
        if (++number % interval == 0) batch.progress.emplace_back(number, batch.output.Size());
      }
    }
  } catch (...) {
    batch.failure = std::current_exception();
  }
  batch.stray = anonymizer.TakeStray();
  batch.lastLine = number;
  for (TBatch::TPiece& piece : batch.pieces) piece.kept.reset();
}

class TPipeline {
 public:
  TPipeline(pellamy::TUnixStreamWriter& writer, const std::function<void(int64_t)>& showProgress,
            const pellamy::TDigest& digest, const TParallelLimits& limits, const TLayout& layout,
            const TAddressMode& mode)
      : writer_(writer),
        layout_(layout),
        mode_(mode),
        showProgress_(showProgress),
        interval_(std::max<int64_t>(limits.progressInterval, 1)),
        batches_(std::max<size_t>(limits.workers, 1) *
                     std::max<size_t>(limits.batchesPerWorker, 1) +
                 2) {
    const size_t workers = std::max<size_t>(limits.workers, 1);
    // Each worker digests with its own copy, made here: the original is not shared.
    std::vector<pellamy::TDigest> digests;
    for (size_t i = 0; i < workers; ++i) digests.push_back(digest.Copy());
    workers_.reserve(workers);
    try {
      // As many workers as the system lets us start, and the writing thread.
      for (pellamy::TDigest& copy : digests) {
        workers_.emplace_back(
            [this, copy = std::move(copy), bits = limits.cacheSlotBits]() mutable {
              Work(std::move(copy), bits);
            },
            [this] { EndRun(); });
      }
    } catch (const std::system_error&) {
      // Fewer workers, or none: then there is no pipeline.
    } catch (...) {
      Stop();
      throw;
    }
    try {
      if (!workers_.empty()) {
        writing_ = pellamy::TWorkerThread([this] { Write(); }, [this] { EndRun(); });
      }
    } catch (const std::system_error&) {
      // No writing thread: no pipeline.
    } catch (...) {
      Stop();
      throw;
    }
    if (!writing_.Running()) Stop();
  }

  ~TPipeline() { Stop(); }

  // False when the threads could not all be started (the system made too few): the caller then
  // works on its own thread.
  bool Running() const { return writing_.Running(); }

  TPipeline(const TPipeline&) = delete;
  TPipeline& operator=(const TPipeline&) = delete;

  // The batch to fill next, empty, once it is free; none once the run ends for a failure.
  TBatch* NextBatch(int64_t linesBefore, std::shared_ptr<const std::string> carried) {
    std::unique_lock lock(mutex_);
    TBatch& batch = batches_[submitted_ % batches_.size()];
    freed_.wait(lock, [&] { return stop_ || batch.state == TBatch::TState::kFree; });
    if (stop_) return nullptr;
    batch.pieces.clear();
    batch.keptChunk = nullptr;
    batch.own.Clear();
    batch.inputBytes = 0;
    batch.firstLine = linesBefore;
    batch.carried = std::move(carried);
    return &batch;
  }

  // Waits until every batch handed on is written: the caller may then write lines itself, in
  // their order, until it hands on the next batch. False once the run ends for a failure.
  bool WaitWritten() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return stop_ || written_ == submitted_; });
    return !stop_;
  }

  // Hands the batch of NextBatch on.
  void Submit() {
    {
      std::lock_guard lock(mutex_);
      batches_[submitted_ % batches_.size()].state = TBatch::TState::kQueued;
      ++submitted_;
    }
    queued_.notify_one();
  }

  // The lines written by the writing thread, once it has ended.
  int64_t LinesWritten() const { return linesWritten_; }

  // Waits until every batch handed on is written and ends the threads; raises the failure that
  // ended the writing. Adds the stray lines of the batches written to stray.
  void Finish(TStrayAddresses& stray) {
    {
      std::lock_guard lock(mutex_);
      inputEnded_ = true;
    }
    done_.notify_all();
    writing_.Join();
    Stop();
    stray.Add(stray_);
    if (failure_ != nullptr) std::rethrow_exception(failure_);
  }

 private:
  // Ends the threads: each one's stop request ends the run (EndRun), then each is waited for.
  // Their failures have travelled by Fail already.
  void Stop() {
    for (pellamy::TWorkerThread& worker : workers_) worker.RequestStop();
    writing_.RequestStop();
    for (pellamy::TWorkerThread& worker : workers_) worker.Wait();
    writing_.Wait();
  }

  // The threads' wake-up on a stop request: every wait ends, and no thread goes on.
  void EndRun() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    WakeAll();
  }

  // On a worker, whose termination signals are blocked: they are for the reading thread, whose
  // waits they end.
  void Work(pellamy::TDigest digest, size_t cacheSlotBits) {
    std::unique_ptr<TLineAnonymizer> anonymizer;
    pellamy::TGrowingBytes scratch;
    try {
      anonymizer =
          std::make_unique<TLineAnonymizer>(layout_, std::move(digest), cacheSlotBits, mode_);
    } catch (...) {
      Fail(std::current_exception());
      return;
    }
    std::unique_lock lock(mutex_);
    for (;;) {
      queued_.wait(lock, [&] { return stop_ || taken_ < submitted_; });
      if (stop_) return;
      TBatch& batch = batches_[taken_++ % batches_.size()];
      lock.unlock();
      AnonymizeBatch(batch, scratch, *anonymizer, interval_);
      lock.lock();
      batch.state = TBatch::TState::kDone;
      done_.notify_all();
    }
  }

  void Write() {
    try {
      for (;;) {
        TBatch* batch = nullptr;
        {
          std::unique_lock lock(mutex_);
          done_.wait(lock, [&] {
            return stop_ ||
                   (written_ < submitted_ &&
                    batches_[written_ % batches_.size()].state == TBatch::TState::kDone) ||
                   (inputEnded_ && written_ == submitted_);
          });
          if (stop_ || written_ == submitted_) return;
          batch = &batches_[written_ % batches_.size()];
        }
        size_t from = 0;
        for (const auto& [number, end] : batch->progress) {
          writer_.WriteBuffered(batch->output.View(from, end));
          showProgress_(number);
          from = end;
        }
        writer_.WriteBuffered(batch->output.View(from, batch->output.Size()));
        stray_.Add(batch->stray);
        linesWritten_ = batch->lastLine;
        if (batch->failure != nullptr) std::rethrow_exception(batch->failure);
        {
          std::lock_guard lock(mutex_);
          batch->state = TBatch::TState::kFree;
          ++written_;
        }
        freed_.notify_all();
      }
    } catch (...) {
      Fail(std::current_exception());
    }
  }

  // Wakes every thread that waits, to look at stop_.
  void WakeAll() {
    queued_.notify_all();
    done_.notify_all();
    freed_.notify_all();
  }

  // Ends the run for a failure; the first one counts. The batches that no worker took are never
  // anonymised now: the chunks they keep go back at once, for the reading thread may be waiting
  // for one of them to read on to its next line end.
  void Fail(std::exception_ptr failure) {
    std::vector<pellamy::TChunkKeeper> kept;
    {
      std::lock_guard lock(mutex_);
      if (failure_ == nullptr) failure_ = std::move(failure);
      stop_ = true;
      for (size_t n = taken_; n < submitted_; ++n) {
        for (TBatch::TPiece& piece : batches_[n % batches_.size()].pieces) {
          if (piece.kept != nullptr) kept.push_back(std::move(piece.kept));
        }
      }
      taken_ = submitted_;
    }
    kept.clear();
    WakeAll();
  }

  pellamy::TUnixStreamWriter& writer_;
  const TLayout& layout_;
  const TAddressMode mode_;  // its key is shared, each worker makes its cipher
  const std::function<void(int64_t)>& showProgress_;
  const int64_t interval_;

  std::mutex mutex_;
  std::condition_variable queued_;  // a batch waits for a worker
  std::condition_variable done_;    // a batch is anonymised, or the input ended
  std::condition_variable freed_;   // a batch is written
  std::vector<TBatch> batches_;     // batch n lives in batches_[n % size]
  size_t submitted_ = 0;            // batches handed on
  size_t taken_ = 0;                // of them, taken by a worker
  size_t written_ = 0;              // of them, written
  bool inputEnded_ = false;
  bool stop_ = false;
  std::exception_ptr failure_;
  TStrayAddresses stray_;     // the writing thread's, of the batches written
  int64_t linesWritten_ = 0;  // the writing thread's

  std::vector<pellamy::TWorkerThread> workers_;
  pellamy::TWorkerThread writing_;
};

// Adds text and then end to the batch's own bytes: whole lines, each ended by LF or CR LF.
void AddOwnLines(TBatch& batch, std::string_view text, std::string_view end) {
  const size_t offset = batch.own.Size();
  batch.own.Append(text);
  batch.own.Append(end);
  const size_t size = text.size() + end.size();
  // Consecutive pieces of its own make one.
  if (!batch.pieces.empty() && batch.pieces.back().kept == nullptr) {
    batch.pieces.back().size += size;
  } else {
    batch.pieces.push_back({nullptr, nullptr, offset, size});
  }
  batch.inputBytes += size;
}

// The reading thread's side: fills one batch at a time with the reader's lines and hands it on
// once it holds batchBytes. It follows the state the layout's lines carry, so that each batch
// begins with the state in effect before its first line.
class TBatchFiller {
 public:
  TBatchFiller(TPipeline& pipeline, const TLayout& layout, size_t batchBytes)
      : pipeline_(pipeline),
        layout_(layout),
        batchBytes_(batchBytes),
        batch_(pipeline.NextBatch(0, nullptr)) {}

  // False once the run ends for a failure: there is no batch to fill then.
  bool Open() const { return batch_ != nullptr; }

  // What the batch still takes, in bytes.
  size_t Room() const { return batchBytes_ - batch_->inputBytes; }

  // The lines read so far.
  int64_t Lines() const { return lines_; }

  // The state in effect after the lines read so far (empty: none).
  std::string_view State() const { return state_ != nullptr ? *state_ : std::string_view(); }

  // Adds count lines, each ended by LF or CR LF: kept where they lie when kept holds the reader's
  // chunk, else copied.
  void AddRun(std::string_view run, int64_t count, pellamy::TChunkKeeper kept) {
    if (kept == nullptr) {
      AddOwnLines(*batch_, run, "");
    } else {
      // A batch keeps one chunk at most: the reader's chunks may be few (a read-ahead budget),
      // and only those of batches handed on come back without this thread.
      if (batch_->keptChunk != nullptr && batch_->keptChunk != kept.get() && !HandOn()) return;
      batch_->keptChunk = kept.get();
      batch_->pieces.push_back({std::move(kept), run.data(), 0, run.size()});
      batch_->inputBytes += run.size();
    }
    Follow(run, count);
  }

  // Adds one line (or its head) without its line end: copied, with an LF of its own.
  void AddLine(std::string_view line) {
    AddOwnLines(*batch_, line, "\n");
    Follow(line, 1);
  }

  // Hands on the batch when it holds lines, and waits until every line handed on is written: the
  // caller may then write the next line itself (Written). False once the run ends for a failure.
  bool Drain() {
    if (batch_->inputBytes != 0 && !HandOn()) return false;
    return pipeline_.WaitWritten();
  }

  // The caller wrote line itself, after Drain: the batch begins after it.
  void Written(std::string_view line) {
    Follow(line, 1);
    batch_->firstLine = lines_;
    batch_->carried = state_;
  }

  // At the end of the reading: hands on the batch when it holds lines.
  void Finish() {
    if (batch_ != nullptr && batch_->inputBytes != 0) pipeline_.Submit();
  }

 private:
  bool HandOn() {
    pipeline_.Submit();
    batch_ = pipeline_.NextBatch(lines_, state_);
    return batch_ != nullptr;
  }

  void Follow(std::string_view lines, int64_t count) {
    lines_ += count;
    if (layout_.stateAfter != nullptr) {
      if (const std::string_view state = layout_.stateAfter(lines); !state.empty()) {
        state_ = std::make_shared<const std::string>(state);
      }
    }
    if (batch_ != nullptr && batch_->inputBytes >= batchBytes_) HandOn();
  }

  TPipeline& pipeline_;
  const TLayout& layout_;
  const size_t batchBytes_;
  TBatch* batch_;  // none once the run ends for a failure
  int64_t lines_ = 0;
  std::shared_ptr<const std::string> state_;
};

}  // namespace

int64_t AnonymizeLinesInParallel(pellamy::TStreamReader& reader, pellamy::TUnixStreamWriter& writer,
                                 const std::function<void(int64_t)>& showProgress,
                                 const pellamy::TDigest& digest, const TParallelLimits& limits,
                                 const TLayout& layout, const TAddressMode& mode,
                                 TStrayAddresses* stray) {
  TPipeline pipeline(writer, showProgress, digest, limits, layout, mode);
  if (!pipeline.Running()) {
    return AnonymizeLines(reader, writer, showProgress, digest.Copy(), layout, mode, stray);
  }
  const pellamy::TLineHead& head = LayoutHead(layout, mode.kind == TAddressMode::TKind::kDecrypt);
  const int64_t interval = std::max<int64_t>(limits.progressInterval, 1);
  TBatchFiller filler(pipeline, layout, std::max<size_t>(limits.batchBytes, 1));
  std::unique_ptr<TLineAnonymizer> anonymizer;  // of the long lines, which this thread writes
  std::exception_ptr readFailure;
  // Where the long line being written by this thread begins in the output, while it is.
  std::optional<uint64_t> lineStart;
  try {
    while (filler.Open() && !reader.EndOfStream()) {
      // Lines that end in LF or CR LF go on as they stand, many at a time (the workers leave the
      // CRs out); any other line (or its head) goes on with an LF of its own. A run is not copied
      // where the batch can keep the reader's chunk instead.
      pellamy::TKeepableLineRun run = reader.ReadLineRun<pellamy::TReturns::kKept>(filler.Room());
      if (!run.lines.empty()) {
        filler.AddRun(run.lines, run.lineCount, std::move(run.keeper));
        continue;
      }
      const std::string_view line = reader.ReadLine(head);
      if (line.size() <= limits.longLineBytes) {
        filler.AddLine(line);
        continue;
      }
      // A long line is written from where the reader holds it, once every line before it is
      // written: a copy in a batch would hold it twice.
      if (!filler.Drain()) break;
      if (anonymizer == nullptr) {
        anonymizer =
            std::make_unique<TLineAnonymizer>(layout, digest.Copy(), limits.cacheSlotBits, mode);
        // It goes out in pieces as it is built, not held twice.
        anonymizer->PassPiecesTo(&writer);
      }
      anonymizer->Resume(filler.State());
      lineStart = writer.Position();
      const TAnonymizedLine anonymized = anonymizer->Anonymize(line, filler.Lines() + 1);
      writer.WriteLine(anonymized.Head(), anonymized.rest);
      lineStart.reset();
      filler.Written(line);
      if (filler.Lines() % interval == 0) showProgress(filler.Lines());
    }
  } catch (const pellamy::EStopped&) {
    // A stop signal ended the reading, or a long line between two of its pieces: every whole
    // line read before it is written, and none in part.
    if (lineStart) TakeBackPartLine(writer, *lineStart);
  } catch (...) {
    if (lineStart) TakeBackPartLine(writer, *lineStart);
    readFailure = std::current_exception();
  }
  filler.Finish();
  TStrayAddresses found;
  if (anonymizer != nullptr) found = anonymizer->TakeStray();
  // A failure of the writing comes first, as its line came before the reader's; either may be
  // garbled text of a damaged member, whose check then comes first (RaiseAfterCheck).
  try {
    pipeline.Finish(found);
  } catch (...) {
    pellamy::RaiseAfterCheck(reader, pipeline.LinesWritten(), std::current_exception());
  }
  if (readFailure != nullptr) pellamy::RaiseAfterCheck(reader, filler.Lines(), readFailure);
  if (stray != nullptr) stray->Add(found);
  return filler.Lines();
}

}  // namespace veskel
