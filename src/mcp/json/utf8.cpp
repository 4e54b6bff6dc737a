/*
 * Checks and repairs UTF-8. ValidUtf8SequenceLength measures the one sequence that starts at a
 * given index. IsValidUtf8 and ToValidUtf8 walk the text by the lengths it returns. ToValidUtf8
 * writes U+FFFD for each byte that starts no valid sequence, then goes on from the next byte.
 */
#include "mcp/json/utf8.h"

namespace kmcp::json {

std::size_t ValidUtf8SequenceLength(std::string_view text, std::size_t i) noexcept {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  // Callers keep i below text.size(). `left` is the number of bytes from i to the end, so a
  // sequence cut off by the end returns 0 instead of reading past it.
  const std::size_t left = text.size() - i;
  const unsigned char b0 = at(i);
  if (b0 < 0x80) return 1;
  const auto continuation = [&](std::size_t k) { return (at(k) & 0xC0) == 0x80; };
  // Lead bytes C0 and C1 could only start overlong two-byte forms, so they fall through to 0. For
  // example, C0 AF is rejected.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    return left >= 2 && continuation(i + 1) ? 2 : 0;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !continuation(i + 1) || !continuation(i + 2)) return 0;
    const unsigned char b1 = at(i + 1);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;  // overlong
    if (b0 == 0xED && b1 > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return 0;
    const unsigned char b1 = at(i + 1);
    if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong
    if (b0 == 0xF4 && b1 > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

bool IsValidUtf8(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = ValidUtf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string ToValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = ValidUtf8SequenceLength(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped here, so the cut-off sequence E6 97 becomes two replacement
      // characters, not one.
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace kmcp::json
