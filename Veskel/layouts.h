// The log layouts veskel anonymises, as one table, and the anonymiser of one run's lines in one
// of them. Each layout is a unit of its own (Veskel/layouts/): adding one is its file there and
// its row in the table (layouts.cpp); the usage listing, --Format, the pipeline and the fuzz
// target follow the table.
//
//   common  the client address first (common, combined, nginx's combined): cut after the request,
//           the first word replaced; the default;
//   vhost   Apache's vhost_combined: "host:port address ...";
//   xff     the X-Forwarded-For list first, optionally the connecting peer after it;
//   error   Apache 2.4's error log: "[client ADDR:PORT]" and "[remote ADDR:PORT]";
//   w3c     the W3C extended format (IIS), whose "#Fields:" directives name the columns;
//   any     every other log: every address anywhere in a line, nothing cut.
// Besides the fields it knows, each layout replaces every other address in what it writes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "PellamyUnit/crypto/digest.h"
#include "PellamyUnit/input/stream_reader.h"
#include "Veskel/address_modes.h"
#include "Veskel/layouts/layout.h"
#include "Veskel/pseudonym.h"

namespace veskel {

// Every layout, the default one first.
std::span<const TLayout* const> Layouts();

// The layout a --Format value names (any case); nullptr for an unknown name.
const TLayout* FindLayout(std::string_view name);

// The layouts' names for the usage listing: "a, b or c".
std::string LayoutNames();

// The warning at the end of a run with stray addresses: how many lines held one, and the layout
// that fits.
std::string StrayWarning(const TStrayAddresses& stray);

// What of a line the layout uses, for the reader (always the whole line when decrypting, which
// cuts nothing).
const pellamy::TLineHead& LayoutHead(const TLayout& layout, bool decrypt = false);

// Anonymises the lines of one run, in order, in one layout and address mode. One per thread: it
// keeps the replacements of recent words, and the state the layout's lines carry (w3c's columns).
class TLineAnonymizer {
 public:
  TLineAnonymizer(const TLayout& layout, pellamy::TDigest digest,
                  size_t cacheSlotBits = TReplacementCache::kDefaultSlotBits,
                  const TAddressMode& mode = {});

  // The anonymised form of the line with the given number (counted from 1). The views stay valid
  // until the next call. Raises pellamy::Exception for a line that the layout cannot anonymise
  // without leaving an address in clear, or (w3c) a data line before any "#Fields:" directive.
  TAnonymizedLine Anonymize(std::string_view line, int64_t number) {
    anonymizer_->StartLine(line, number);
    return anonymizer_->Anonymize(line, number);
  }

  // Takes up the state the layout's lines carry, as stateAfter found it (empty: none).
  void Resume(std::string_view state) { anonymizer_->Resume(state); }

  // The lines since the last call that held an address where the layout expects none.
  TStrayAddresses TakeStray() { return anonymizer_->TakeStray(); }

  // A line being built goes to writer in pieces (TLayoutAnonymizer::PassPiecesTo): for the
  // thread that writes its lines itself.
  void PassPiecesTo(pellamy::TUnixStreamWriter* writer) { anonymizer_->PassPiecesTo(writer); }
  // For tests: the pieces of a long line, TLayoutAnonymizer::kPieceBytes unless set.
  void SetPieceBytes(size_t bytes) { anonymizer_->SetPieceBytes(bytes); }

  const pellamy::TLineHead& Head() const { return head_; }

  const TLayout& Layout() const { return layout_; }

 private:
  const TLayout& layout_;
  const pellamy::TLineHead& head_;
  std::unique_ptr<TLayoutAnonymizer> anonymizer_;
};

}  // namespace veskel
