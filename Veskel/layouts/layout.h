// A log layout as one unit: its name, what the reader keeps of a line, the anonymiser of its
// lines and the state its lines carry from one to the next. Each layout is one file of this
// folder that defines its TLayout; the table in Veskel/layouts.cpp lists them, and the usage
// listing, --Format, the pipeline and the fuzz target go by that table alone.
//
// A layout's anonymiser builds on TLayoutAnonymizer, which holds what every layout shares: the
// replacements of recent words (TReplacementCache), the outputs of the address mode
// (TAddressTransform) and the line being built. A layout knows where its client fields stand and
// replaces them; every other address in what it writes is found by the one address finder
// (address_finder.h) and replaced too (AppendText), so that no shape of line, header content or
// wrong choice of layout leaves an address in clear. Every replacement is that of the default
// layout for the same word (the pseudonym of an address found elsewhere is that of its text), so
// one server's logs in several layouts can be joined; in an address mode an address gets the
// mode's output instead (the address alone, canonical), and decrypting leaves every other word as
// it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PellamyUnit/crypto/digest.h"
#include "PellamyUnit/input/stream_reader.h"
#include "PellamyUnit/output/unix_writer.h"
#include "Veskel/address_finder.h"
#include "Veskel/address_modes.h"
#include "Veskel/day_keys.h"
#include "Veskel/pseudonym.h"

namespace veskel {

struct TLayout;

// Lines that held an address where their layout expects none (the default layout: outside the
// first word), and the layout that knows the field they stood in.
struct TStrayAddresses {
  int64_t lines = 0;
  const TLayout* fits = nullptr;  // none while lines is 0

  // Counts the lines of other too; where the two name different layouts, the one that fits both
  // is "any".
  void Add(const TStrayAddresses& other);
};

// Anonymises the lines of one run in one layout and address mode, in order. One per thread.
class TLayoutAnonymizer {
 public:
  TLayoutAnonymizer(pellamy::TDigest digest, size_t cacheSlotBits, const TAddressMode& mode);
  virtual ~TLayoutAnonymizer() = default;
  TLayoutAnonymizer(const TLayoutAnonymizer&) = delete;
  TLayoutAnonymizer& operator=(const TLayoutAnonymizer&) = delete;

  // The anonymised form of the line with the given number (counted from 1). The views stay valid
  // until the next call. Raises pellamy::Exception for a line the layout refuses.
  virtual TAnonymizedLine Anonymize(std::string_view line, int64_t number) = 0;

  // Names the line that the next Anonymize call gets, for keys by day: its date is read when
  // the line first needs a pseudonym.
  void StartLine(std::string_view line, int64_t number) {
    line_ = line;
    number_ = number;
    dayKnown_ = false;
    depth_ = 0;  // a line that a stop ended may have left it
  }

  // Takes up the state that the lines before the next one left (what TLayout::stateAfter found
  // in them; empty: none), as when they had gone through this anonymiser.
  virtual void Resume(std::string_view /*state*/) {}

  // The stray addresses of the lines since the last call.
  TStrayAddresses TakeStray();

  // For the thread that writes the lines it anonymises itself: a line being built goes to writer
  // in pieces once it holds more than PieceBytes(), and Anonymize hands out only its rest, so that
  // a long line is not held twice. A stop signal (platform::StopSignal) then ends a long line
  // between two pieces (EStopped); the pieces written are the caller's to take back, as after any
  // failure of the line. None (the default): every line is built whole and none is ended early.
  void PassPiecesTo(pellamy::TUnixStreamWriter* writer) { pieces_ = writer; }
  // A text longer than this is searched for addresses in pieces, each cut before a byte that no
  // address can touch (a blank, a comma, a quote...), so that the output is that of the whole.
  size_t PieceBytes() const { return pieceBytes_; }
  void SetPieceBytes(size_t bytes) { pieceBytes_ = bytes; }  // for tests: small pieces
  static constexpr size_t kPieceBytes = 1024 * 1024;

 protected:
  bool Decrypting() const { return decrypt_; }
  // The replacements of the line's words: with keys by day, those of the line's day.
  TReplacementCache& Cache() {
    if (dayKeys_ && !dayKnown_) SelectDay();
    return cache_;
  }
  // Keys by day: the date of line as YYYY-MM-DD into day; false when it has none that can be
  // read. A layout without dates has none.
  virtual bool LineDay(std::string_view /*line*/, char /*day*/[10]) { return false; }
  TAddressTransform* Transform() { return transform_.get(); }

  // The line being built: emptied, then appended to; Built() hands it out.
  void Clear() { out_.clear(); }
  void Append(std::string_view text) {
    if (text.size() > pieceBytes_) {
      AppendLong(text);
      return;
    }
    out_.append(text);
    if (out_.size() >= pieceBytes_) PassOn();
  }
  void Append(char c) { out_.push_back(c); }
  // Appends the replacement of word (decrypting: word itself).
  void AppendReplacement(std::string_view word);
  // Appends the replacement of word, an address field: the mode's output when it is an address
  // word, else as AppendReplacement.
  void AppendAddress(std::string_view word);
  // Appends text with every item replaced as an address field: a list separated by ',', ' ' and
  // '+', whose items other than "-" are each replaced.
  void AppendAddressList(std::string_view text);
  // Appends text with every address in it replaced (FindAddress): by the pseudonym of its text,
  // or by the mode's output. An address mode writes an IPv4 address without the brackets around
  // it. What encrypt writes is found again as written, so that decrypt finds it: an output that
  // the bytes around it would make part of another address is written in brackets.
  void AppendText(std::string_view text);
  // The same, where first is text's first address.
  void AppendText(std::string_view text, const TFoundAddress& first);
  // The line text, with every address in it replaced: text itself when it holds none.
  TAnonymizedLine Kept(std::string_view text);
  // The line built, or its rest once pieces of it went to the writer (PassPiecesTo).
  TAnonymizedLine Built() const { return TAnonymizedLine{{}, 0, out_}; }
  // Counts a line with an address where the layout expects none, which fits the given layout.
  void NoteStray(const TLayout& fits);

 private:
  // AppendText of a text longer than a piece: piece by piece, each passed on (PassOn).
  void AppendLongText(std::string_view text);
  // AppendText of one piece.
  void AppendPiece(std::string_view text, const TFoundAddress& first);
  // Append of a text longer than a piece.
  void AppendLong(std::string_view text);
  // With a writer for pieces: writes what the line holds so far (a piece) and empties it, after
  // a look at the stop signal (EStopped). Without one: nothing.
  void PassOn();
  // With a writer for pieces: raises EStopped once a stop signal has come.
  void StopPoint() const;
  // Appends the replacement of found, in brackets when asked; returns where text goes on after
  // it.
  size_t AppendFound(std::string_view text, const TFoundAddress& found, bool inBrackets);
  // Whether the outputs written since start (written_) are found again as they stand; the index
  // of the first one that is not, else written_.size().
  size_t FirstNotFoundAgain(size_t start) const;
  // Keys the replacements with the day of the line of StartLine; raises pellamy::Exception,
  // naming the line, when it has no date.
  void SelectDay();

  TReplacementCache cache_;
  bool decrypt_ = false;
  bool encrypt_ = false;
  std::unique_ptr<TDayKeys> dayKeys_;  // with keys by day
  char day_[10] = {};                  // the day the replacements are keyed with
  std::string_view line_;
  int64_t number_ = 0;
  bool dayKnown_ = false;                         // line_'s day is day_
  std::unique_ptr<TAddressTransform> transform_;  // in an address mode
  std::string out_;
  // Encrypt: where AppendText wrote each output in out_, and which ones it writes in brackets.
  std::vector<std::pair<size_t, size_t>> written_;
  std::vector<bool> bracketed_;
  static constexpr int kMostPasses = 8;
  int depth_ = 0;  // the passes of AppendText over its own output
  TStrayAddresses stray_;
  pellamy::TUnixStreamWriter* pieces_ = nullptr;
  size_t pieceBytes_ = kPieceBytes;
};

// One layout. A layout that needs to know where a line's time stands (to choose a key by day)
// would say so here, beside its anonymiser.
struct TLayout {
  // The --Format value that names it (any case), and what it is for, in a few words.
  std::string_view name;
  // What of a line the reader keeps for it: up to what it writes (decrypting keeps every line
  // whole: the lines were cut when they were encrypted).
  const pellamy::TLineHead& head;
  // Its anonymiser of one thread.
  std::unique_ptr<TLayoutAnonymizer> (*make)(pellamy::TDigest digest, size_t cacheSlotBits,
                                             const TAddressMode& mode);
  // For a layout whose lines carry a state to the lines after them: the state that whole lines
  // (each ended by LF or CR LF, the last one perhaps without) leave in effect, for Resume; empty
  // when they set none. Lines are given to workers in batches, each batch resumes with it.
  std::string_view (*stateAfter)(std::string_view lines) = nullptr;
};

// Makes a layout's anonymiser: its make.
template <typename Anonymizer>
std::unique_ptr<TLayoutAnonymizer> MakeAnonymizer(pellamy::TDigest digest, size_t cacheSlotBits,
                                                  const TAddressMode& mode) {
  return std::make_unique<Anonymizer>(std::move(digest), cacheSlotBits, mode);
}

// The line with a single head for every layout: none (the whole line).
const pellamy::TLineHead& WholeLine();

// True when a and b are the same ASCII text but for the case of letters.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// The layouts, each defined in its own file of this folder.
const TLayout& AnyLayout();
const TLayout& CommonLayout();
const TLayout& VhostLayout();
const TLayout& XffLayout();
const TLayout& ErrorLayout();
const TLayout& W3cLayout();

}  // namespace veskel
