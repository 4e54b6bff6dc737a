#include "mcp/json/lone_surrogates.h"

#include <cstring>

namespace kmcp::json {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the four hex digits at `p`; -1 when they are not.
int CodeUnit(const char* p) {
  int unit = 0;
  for (int k = 0; k < 4; ++k) {
    const int digit = HexDigit(p[k]);
    if (digit < 0) return -1;
    unit = unit << 4 | digit;
  }
  return unit;
}

enum class Follows { kLow, kOther, kUndecided };

// Whether data[0, size) begins with the escape of a low surrogate,
// "\u" [dD] [c-fC-F] hex hex, as far as it has come.
Follows LowEscapeAt(const char* data, std::size_t size) {
  const auto matches = [](std::size_t k, char c) {
    switch (k) {
      case 0: return c == '\\';
      case 1: return c == 'u';
      case 2: return c == 'd' || c == 'D';
      case 3: return HexDigit(c) >= 0xC;
      default: return HexDigit(c) >= 0;
    }
  };
  for (std::size_t k = 0; k < 6; ++k) {
    if (k == size) return Follows::kUndecided;
    if (!matches(k, data[k])) return Follows::kOther;
  }
  return Follows::kLow;
}

}  // namespace

std::size_t LoneSurrogateMender::Mend(char* data, std::size_t size, bool final) {
  std::size_t i = 0;
  while (i < size) {
    if (!inString_) {
      const void* quote = std::memchr(data + i, '"', size - i);
      if (quote == nullptr) return size;
      i = static_cast<std::size_t>(static_cast<const char*>(quote) - data) + 1;
      inString_ = true;
      continue;
    }
    const char c = data[i];
    if (c == '"') {
      inString_ = false;
      ++i;
      continue;
    }
    if (c != '\\') {
      ++i;
      continue;
    }
    // An escape: it is decided once its own bytes, and for a high surrogate
    // whatever follows it, have come.
    const std::size_t rest = size - i;
    if (rest < 2 || (data[i + 1] == 'u' && rest < 6)) return final ? size : i;
    if (data[i + 1] != 'u') {
      i += 2;
      continue;
    }
    const int unit = CodeUnit(data + i + 2);
    if (unit < 0xD800 || unit > 0xDFFF) {  // not a surrogate, or no hex at all
      i += unit < 0 ? 2 : 6;
      continue;
    }
    if (unit <= 0xDBFF) {
      const Follows next = LowEscapeAt(data + i + 6, rest - 6);
      if (next == Follows::kUndecided && !final) return i;
      if (next == Follows::kLow) {
        i += 12;
        continue;
      }
    }
    std::memcpy(data + i + 2, "fffd", 4);
    ++mended_;
    i += 6;
  }
  return size;
}

std::optional<std::string> MendLoneSurrogates(std::string_view text) {
  // Every surrogate escape starts "\ud" or "\uD"; most texts hold none.
  bool candidate = false;
  for (std::size_t at = text.find("\\u"); at != std::string_view::npos && !candidate;
       at = text.find("\\u", at + 2)) {
    candidate = at + 2 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D');
  }
  if (!candidate) return std::nullopt;
  std::string copy(text);
  LoneSurrogateMender mender;
  mender.Mend(copy.data(), copy.size(), true);
  if (mender.mended() == 0) return std::nullopt;
  return copy;
}

}  // namespace kmcp::json
