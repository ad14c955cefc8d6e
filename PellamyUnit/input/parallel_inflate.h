// One gzip member inflated on several cores.
//
// Deflate data is a chain of blocks, each holding the Huffman codes it uses (or none: stored and
// fixed blocks), so a decoder can start at any block start. What it cannot know there is the
// window: back-references reach up to 32 KiB into the text before that block. The method:
//
// 1. The compressed member is cut into parts of partBytes. The part's worker finds the first
//    block start at or after its part's first bit by trying every bit offset: a block with its
//    own codes is recognised by its header (BFINAL 0, BTYPE 2, at most 286 and 30 codes, code
//    lengths whose code is complete, repeats that stay inside the lengths, complete literal and
//    distance codes with an end-of-block code), a stored block by LEN and NLEN and zero padding.
//    A candidate is checked by inflating its block to its end (zlib, which stops at block ends),
//    and by the header that follows it. The worker finds the next part's start the same way:
//    its part ends there.
// 2. It inflates its part from its start to that end with ISA-L, twice, each time with a made-up
//    dictionary: the first holds the low byte of each window position, the second that byte plus
//    the high byte plus one. A byte that comes out the same both times is text; one that differs
//    is a copy of the window byte whose position the two bytes spell. So the two outputs are the
//    part's text with markers for the unknown window, at ISA-L's speed.
// 3. Parts are chained in order: part k starts where part k-1 really ended, and its window is the
//    last 32 KiB of part k-1's text. To know where a part ends, the inflater is given the part's
//    bits up to the guessed end and then an empty final block of fixed codes (10 bits): it
//    finishes exactly 10 bits after the guessed end only when a block ended there. A guess that
//    was wrong (the previous part does not end where the next one began), a part that ends the
//    member, damage, a reference before the member's text or a part whose text would be larger
//    than partOutputLimit: from the last true start on, one stream (today's decoder, started at
//    that bit with that window, the CRC and length so far) reads the rest, so every failure is
//    found and reported as one stream reports it. The last parts of a member (where the file's
//    end is near) are read by that stream too, with the trailer and any members that follow.
// 4. Once a part's window is known, a worker turns its markers into bytes and takes the CRC-32
//    of its text; the member's CRC is combined from the parts' (crc32_combine) and checked with
//    the length by the one stream at the trailer. A worker that starts a part whose window is
//    already known inflates it once, with that window.
//
// The text handed out is byte for byte that of one stream. Memory: the compressed bytes of the
// parts in flight and their texts (two while they hold markers), bounded by partOutputLimit; at
// most 32 MiB per core used with the defaults. The parallel path needs ISA-L (its made-up
// dictionaries and its speed): a build without it (Windows, zlib only) reads every gzip file as
// one stream. It is chosen for a source that never waits (a regular file) whose first member is
// at least leastBytes long, when the machine has at least three cores and the reader asks for it;
// anything else (a smaller file, many small members, a header with its own CRC) goes the
// one-stream way, the same text. The method spends about four times one stream's CPU per byte,
// so it pays only where the cores would idle otherwise: skeinor asks for it, veskel, whose
// workers anonymise on the other cores, reads one stream ahead and is faster so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "PellamyUnit/input/byte_source.h"

namespace pellamy {

// What a parallel inflate did, for tests and benchmarks.
struct TParallelInflateCounts {
  size_t parts = 0;        // parts whose text was inflated on the workers and handed out
  size_t oneStream = 0;    // 1 when a one-stream decoder took over (or read it all)
  uint64_t partBytes = 0;  // text handed out from the parts
};

struct TParallelInflateLimits {
  size_t partBytes = 1024 * 1024;            // compressed bytes per part
  size_t leastBytes = 8 * 1024 * 1024;       // a smaller gzip file is read by one stream
  size_t threads = 0;                        // workers; 0: one per further core, at most 15
  size_t partOutputLimit = 0;                // text of one part; 0: from the memory per core
  TParallelInflateCounts* counts = nullptr;  // filled when the source is destroyed
};

// True when this build can inflate one gzip member in parallel (it has ISA-L) and the machine has
// the cores for it.
bool ParallelInflateAvailable();

// The text of the gzip data of source (head: its bytes already taken), inflated in parallel where
// that pays and is possible, else by one stream: the same bytes, failures and VerifiedEnd as
// OpenDecompressed's gzip reading. source must never wait. Without ISA-L: one stream (zlib).
std::unique_ptr<TByteSource> OpenGzipParallel(std::string_view head,
                                              std::unique_ptr<TByteSource> source,
                                              const std::string& shownName,
                                              const TParallelInflateLimits& limits = {});

}  // namespace pellamy
