// What a reader that hands out each line as it arrives (a pipe, a FIFO, standard input) gives for
// a whole text: the lines of valid text as a file gives them (the block model); with invalid
// bytes, every line whose line end comes before them, then the failure. Failures are compared by
// having happened, not by the call that raised them.
#pragma once

#include <string>

#include "tests/support/read_outcome.h"
#include "tests/support/stream_reader_model.h"

namespace pellamy::testing {

// Where the first character that is no valid UTF-8 begins (a sequence cut by the text's end
// included), or npos.
inline size_t FirstInvalid(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const reference::Form* form = nullptr;
    for (const reference::Form& f : reference::kForms) {
      if (reference::Allowed(f, 0, bytes[i])) form = &f;
    }
    if (form == nullptr || i + form->length > bytes.size()) return i;
    for (size_t k = 1; k < form->length; ++k) {
      if (!reference::Allowed(*form, k, bytes[i + k])) return i;
    }
    i += form->length;
  }
  return std::string::npos;
}

// The outcome with a failure counted the same whichever call raised it.
inline Outcome Failed(Outcome outcome) {
  if (outcome.stop == Stop::kReadLineFails) outcome.stop = Stop::kEndOfStreamFails;
  return outcome;
}

inline Outcome ReadLiveModel(const std::string& bytes) {
  auto readModel = [](const std::string& text) {
    reference::BlockModel model(text);
    return ReadAll(model);
  };
  const size_t invalid = FirstInvalid(bytes);
  if (invalid == std::string::npos) return Failed(readModel(bytes));
  const std::string before = bytes.substr(0, invalid);
  Outcome outcome = readModel(before);
  const bool lineEnded =
      before.empty() || before.back() == '\n' || before.back() == '\r' || before == "\xEF\xBB\xBF";
  if (!lineEnded && !outcome.lines.empty()) outcome.lines.pop_back();
  outcome.stop = Stop::kEndOfStreamFails;
  return outcome;
}

}  // namespace pellamy::testing
