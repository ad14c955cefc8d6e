// xff: the X-Forwarded-For list first (quoted, or unquoted with a comma after each address but
// the last), optionally the connecting peer's address after it. Each address is replaced (in an
// address mode, an address field); then the line is cut as the default layout cuts, after the
// next quoted field. Every other address in the cut line is replaced too: a header the client
// sent with blanks or quotes in it shifts the fields, and leaves no address in clear.
#include <algorithm>

#include "Veskel/address.h"
#include "Veskel/layouts/layout.h"

namespace veskel {

namespace {

// Where a line is cut: after the quoted field that follows the client list (and its peer); npos
// while that field has not ended.
size_t XffCut(std::string_view line) {
  size_t at = 0;
  if (!line.empty() && line[0] == '"') {
    const size_t close = line.find('"', 1);
    if (close == std::string_view::npos) return std::string_view::npos;
    at = close + 1;
  }
  const size_t open = line.find('"', at);
  if (open == std::string_view::npos) return std::string_view::npos;
  const size_t close = line.find('"', open + 1);
  return close == std::string_view::npos ? close : close + 1;
}

class TXffHead final : public pellamy::TLineHead {
 public:
  size_t Needed(std::string_view seen, size_t shown) const override {
    // The cut follows the line's quotes alone: bytes without a new one change nothing, so a long
    // list is not searched again from its start for every chunk it spans.
    if (seen.find('"', shown) == std::string_view::npos) return npos;
    return XffCut(seen);
  }
};

class TXff final : public TLayoutAnonymizer {
 public:
  using TLayoutAnonymizer::TLayoutAnonymizer;

  // The date of "[10/Oct/2026:13:55:36 -0700]".
  bool LineDay(std::string_view line, char day[10]) override { return AccessLogDay(line, day); }

  TAnonymizedLine Anonymize(std::string_view line, int64_t) override {
    if (!Decrypting()) {
      const size_t cut = XffCut(line);
      if (cut == std::string_view::npos) return TAnonymizedLine{};
      line = line.substr(0, cut);
    }
    if (line.empty()) return TAnonymizedLine{};
    Clear();
    size_t at = 0;
    // The client list: in quotes, or words that end with a comma and the word after the last.
    if (line[0] == '"') {
      const size_t close = line.find('"', 1);
      if (close == std::string_view::npos) return Kept(line);  // decrypt
      Append('"');
      AppendAddressList(line.substr(1, close - 1));
      Append('"');
      at = close + 1;
    } else {
      const size_t limit = std::min(line.find('"'), line.size());  // decrypt: perhaps none
      for (;;) {
        const size_t end = std::min(line.find(' ', at), limit);
        const std::string_view word = line.substr(at, end - at);
        AppendAddressList(word);
        at = end;
        if (word.empty() || word.back() != ',' || end == limit) break;
        Append(' ');
        ++at;
      }
    }
    // The connecting peer, when an address follows.
    if (at < line.size() && line[at] == ' ') {
      const size_t end = std::min({line.find(' ', at + 1), line.find('"', at + 1), line.size()});
      const std::string_view word = line.substr(at + 1, end - at - 1);
      if (AddressInWord(word)) {
        Append(' ');
        AppendAddress(word);
        at = end;
      }
    }
    AppendText(line.substr(at));
    return Built();
  }
};

}  // namespace

const TLayout& XffLayout() {
  static const TXffHead head;
  static const TLayout layout{"xff", head, MakeAnonymizer<TXff>};
  return layout;
}

}  // namespace veskel
