#include "Veskel/veskel.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "PellamyUnit/crypto/key_file.h"
#include "PellamyUnit/frame/console.h"
#include "PellamyUnit/frame/errors.h"
#include "PellamyUnit/frame/program.h"
#include "PellamyUnit/input/input_source.h"
#include "PellamyUnit/input/stream_reader.h"
#include "PellamyUnit/output/source_rights.h"
#include "PellamyUnit/output/unix_writer.h"
#include "PellamyUnit/platform/platform.h"
#include "PellamyUnit/platform/thread_start.h"
#include "PellamyUnit/streams/run_start.h"
#include "PellamyUnit/streams/standard_streams.h"
#include "Veskel/parallel_anonymizer.h"
#include "Veskel/pseudonym.h"

namespace veskel {

namespace {

constexpr const char* kDescription =
    "%FN anonymizes a logfile by replacing all IP addresses with a hash value";
constexpr int64_t kProgressInterval = 1000;
// Output is gathered in large blocks: a write per line would cost more than the whole job.
constexpr size_t kWriterBufferSize = 1024 * 1024;
// More gained nothing on eight cores, where the reading, the reading ahead and the writing
// threads take the rest.
constexpr size_t kMostWorkers = 5;

// Threads that anonymise besides the reading and the writing one: one per further core, at
// least one. None on a single core, where the lines are worked on one after the other.
size_t AnonymizingWorkers() {
  return pellamy::Cores() < 2 ? 0 : pellamy::ThreadsBesides(2, 1, kMostWorkers);
}

// The warning line for one file that keys both the pseudonyms (-k) and the addresses' encryption
// (-e, -d): one key for two purposes, so whoever learns it for one has it for both. Empty when
// the keys are different files.
std::string KeyReuseWarning(const TCommandLine& commandLine) {
  using namespace pellamy;
  const std::string& addressKey = !commandLine.Encrypt.empty()  ? commandLine.Encrypt
                                  : !commandLine.Prefix.empty() ? commandLine.Prefix
                                                                : commandLine.Decrypt;
  if (commandLine.KeyFileName.empty() || addressKey.empty()) return {};
  platform::TFileIdentity pseudonymKey;
  platform::TFileIdentity other;
  const bool same =
      platform::RegularFileIdentity(commandLine.KeyFileName, pseudonymKey) &&
              platform::RegularFileIdentity(addressKey, other) && pseudonymKey.Known()
          ? pseudonymKey == other
          : platform::AbsolutePath(commandLine.KeyFileName) == platform::AbsolutePath(addressKey);
  if (!same) return {};
  return Format(
      "Warning: key file '%s' keys both the pseudonyms and the %s of the addresses.",
      platform::AbsolutePath(addressKey).c_str(),
      !commandLine.Encrypt.empty() || !commandLine.Prefix.empty() ? "encryption" : "decryption");
}

}  // namespace

void TakeBackPartLine(pellamy::TUnixStreamWriter& writer, uint64_t lineStart) {
  if (writer.Position() <= lineStart) return;
  try {
    // The part has no LF of its own: what follows the last LF before it goes, none before start.
    writer.TakeBackLines(lineStart, 1);
  } catch (const pellamy::Exception&) {
    // A writer that failed keeps what it has; that failure is the one reported.
  }
}

int64_t AnonymizeLines(pellamy::TStreamReader& reader, pellamy::TUnixStreamWriter& writer,
                       const std::function<void(int64_t)>& showProgress, pellamy::TDigest digest,
                       const TLayout& layout, const TAddressMode& mode, TStrayAddresses* stray) {
  TLineAnonymizer anonymizer(layout, std::move(digest), TReplacementCache::kDefaultSlotBits, mode);
  // A long line goes out in pieces as it is built, not held twice.
  anonymizer.PassPiecesTo(&writer);
  int64_t lineCount = 0;
  uint64_t lineStart = writer.Position();  // where the next line begins in the output
  try {
    // A stop signal ends the reading (EStopped) once the lines read so far are handed out, and a
    // long line between two of its pieces.
    while (!reader.EndOfStream()) {
      // Of each line only the part that the layout may write is kept by the reader.
      const TAnonymizedLine line =
          anonymizer.Anonymize(reader.ReadLine(anonymizer.Head()), lineCount + 1);
      writer.WriteLine(line.Head(), line.rest);
      lineStart = writer.Position();
      if (++lineCount % kProgressInterval == 0) showProgress(lineCount);
    }
  } catch (const pellamy::EStopped&) {
    // A stop signal ended the reading: every whole line read before it is written, and none in
    // part.
    TakeBackPartLine(writer, lineStart);
  } catch (...) {
    // A line that ends the run may be garbled text of a damaged member: its check comes first.
    TakeBackPartLine(writer, lineStart);
    pellamy::RaiseAfterCheck(reader, lineCount, std::current_exception());
  }
  if (stray != nullptr) stray->Add(anonymizer.TakeStray());
  return lineCount;
}

TAddressMode AddressMode(const TCommandLine& commandLine) {
  TAddressMode mode;
  if (!commandLine.Mask.empty()) {
    mode.kind = TAddressMode::TKind::kMask;
    ParseMask(commandLine.Mask, mode.v4Bits, mode.v6Bits);  // the binding let only fit ones through
  } else if (!commandLine.Encrypt.empty()) {
    mode.kind = TAddressMode::TKind::kEncrypt;
    mode.key = std::make_shared<const pellamy::TSecretBytes>(LoadAddressKey(commandLine.Encrypt));
  } else if (!commandLine.Prefix.empty()) {
    mode.kind = TAddressMode::TKind::kEncrypt;
    mode.key = std::make_shared<const pellamy::TSecretBytes>(LoadPrefixKey(commandLine.Prefix));
  } else if (!commandLine.Decrypt.empty()) {
    mode.kind = TAddressMode::TKind::kDecrypt;
    mode.key =
        std::make_shared<const pellamy::TSecretBytes>(LoadDecryptionKey(commandLine.Decrypt));
  }
  if (!commandLine.Rotate.empty()) {
    if (commandLine.KeyFileName.empty()) {
      throw pellamy::Exception(
          "--Rotate=day derives each day's key from a key file: it needs -k KEYFILE.");
    }
    mode.dayKey = std::make_shared<const pellamy::TSecretBytes>(
        pellamy::LoadKeyFile(commandLine.KeyFileName));
  }
  if (!commandLine.Keep.empty()) {
    mode.keep = std::make_shared<const TAddressRanges>(TAddressRanges::Parse(commandLine.Keep));
  }
  return mode;
}

int Execute(const TCommandLine& commandLine) {
  using namespace pellamy;
  const std::string& source = commandLine.SourceFileName;
  const std::string& dest = commandLine.DestFileName;

  // Data on the standard output: the console text goes to standard error.
  // A stop ends the run from here on: before the output exists none is made, afterwards it holds
  // every line read. Never a half-made output by the signal's default action.
  platform::CatchStopSignals();
  if (!StartRun(dest, commandLine.Quiet, kDescription,
                Format("Output file '%s' already exists.", dest.c_str()))) {
    return kExitFailure;
  }
  if (!IsStandardStream(source) && !platform::FileExists(source)) {
    WriteWrapped(Format("Input file '%s' not found.", source.c_str()));
    return kExitFailure;
  }
  // Standard output into the input file would anonymise its own lines again.
  if (IsStandardStream(dest) && StandardOutputIsInput(source)) {
    WriteWrapped(Format("Input file '%s' is the output file.", source.c_str()));
    return kExitFailure;
  }
  // A key file that cannot be a key ends the run before the output exists: one that is no
  // regular file, or is the input or the output, as well as one of the wrong size.
  // The same holds for the key of the addresses' encryption.
  const TRunFiles runFiles{InputIdentity(source), OutputIdentity(dest)};
  std::vector<std::string> keyWarnings;
  for (const std::string* key : {&commandLine.KeyFileName, &commandLine.Encrypt,
                                 &commandLine.Decrypt, &commandLine.Prefix}) {
    if (key->empty()) continue;
    if (std::string warning = ExamineKeyFile(*key, runFiles); !warning.empty()) {
      keyWarnings.push_back(std::move(warning));
    }
  }
  if (std::string warning = KeyReuseWarning(commandLine); !warning.empty()) {
    keyWarnings.push_back(std::move(warning));
  }
  TDigest digest = TokenDigest(commandLine.KeyFileName);
  const TAddressMode mode = AddressMode(commandLine);
  for (const std::string& warning : keyWarnings) WriteLine(warning);
  // The binding let only known names through; none names the default.
  const TLayout* const found = FindLayout(commandLine.Format);
  const TLayout& layout = found != nullptr ? *found : *Layouts().front();

  // The output grants no one more than the source does (also a file read through "-").
  const platform::TAccessRights rights =
      IsStandardStream(source) ? StandardInputRights() : SourceRights({source});
  const size_t workers = AnonymizingWorkers();
  std::unique_ptr<TStreamReader> reader;
  try {
    reader = OpenStreamReader(
        source, TStreamReader::kDefaultChunkSize,
        workers != 0 ? TInputReadAhead{kPipelineCompressedReadAhead, kPipelineReadAhead, false}
                     : TInputReadAhead{TReadAheadLimits{}, std::nullopt});
  } catch (const EStopped&) {
    // The open waited for a FIFO's writer and a stop ended it: nothing was read, none is written.
    return StatusAfterRun();
  }
  if (platform::StopSignal() != 0) return StatusAfterRun();
  auto writer =
      CreateLineWriter(dest, kWriterBufferSize, rights,
                       commandLine.NoBom ? TEncoding::kUtf8WithoutMark : TEncoding::kUtf8);
  reader->SetBeforeWait([&writer] { writer->Flush(); });
  const auto showProgress = [&source](int64_t count) { ShowProgress(source, count); };
  // A file's lines are anonymised on the other cores. Lines that arrive as they are written (a
  // pipe, a terminal) go on one by one as they come.
  TParallelLimits limits;
  limits.workers = workers;
  limits.progressInterval = kProgressInterval;
  // Lines of damaged compressed input that came from its damaged part are taken back.
  const uint64_t linesStart = writer->Position();
  int64_t lineCount = 0;
  TStrayAddresses stray;
  try {
    lineCount = limits.workers != 0 && !reader->MayWait()
                    ? AnonymizeLinesInParallel(*reader, *writer, showProgress, digest, limits,
                                               layout, mode, &stray)
                    : AnonymizeLines(*reader, *writer, showProgress, std::move(digest), layout,
                                     mode, &stray);
  } catch (const EDamagedError& damage) {
    TakeBackDamagedLinesAndRaise(damage, *writer, linesStart);
  }
  ShowProgress(source, lineCount);
  // The default layout on a log whose client stands elsewhere: its lines are safe, but a layout
  // that knows the client field gives the client its own pseudonym.
  if (stray.lines != 0) {
    EndProgressLine();
    WriteLine(StrayWarning(stray));
  }
  CloseAndFree(reader);
  CloseAndFree(writer);
  return StatusAfterRun();
}

}  // namespace veskel
