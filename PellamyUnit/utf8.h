// UTF-8 helpers shared by the console writers, the file list and the line reader. Texts are kept
// as UTF-8 bytes; lengths and orders that users see are those of UTF-16 code units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pellamy {

// Length in bytes of the valid UTF-8 sequence that starts at text[pos] (strict: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0 when the bytes there are no valid sequence.
size_t Utf8SequenceLength(std::string_view text, size_t pos);

// Decodes text[pos...] into UTF-16 code units (1 or 2) and returns the bytes consumed (at least
// 1). A byte that starts no valid sequence becomes the single unit 0xDC00 + byte, the usual way
// of keeping undecodable bytes of file names.
size_t DecodeUtf16Units(std::string_view text, size_t pos, char16_t units[2], int& unitCount);

// The number of UTF-16 code units of text (undecodable bytes count one each).
size_t Utf16Length(std::string_view text);

// The byte length of the longest start of text that holds at most `units` UTF-16 code units,
// never splitting a character (a character that would straddle the limit is left out).
size_t Utf8BytesForUnits(std::string_view text, size_t units);

// Appends the UTF-16LE bytes of text to out (undecodable bytes as above).
void AppendUtf16LE(std::string_view text, std::string& out);

// Ordinal comparison of two texts by their UTF-16 code units: <0, 0 or >0.
int CompareUtf16(std::string_view a, std::string_view b);

// Encodes one code point as UTF-8.
void AppendUtf8(char32_t codePoint, std::string& out);

}  // namespace pellamy
