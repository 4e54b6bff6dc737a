// Lone surrogate escapes: "\ud800" alone, "\udc00", or a high surrogate not
// followed at once by a low one's escape. They are valid JSON, and the
// JSON reader this program uses refuses them; like invalid UTF-8, each is
// read as U+FFFD instead. The text is mended before it is read: "\ud800" and
// "\ufffd" are the same six bytes, so the mending is done in place.
//
// Text that comes in pieces (the stdio transport) is mended piece by piece;
// an escape cut by the end of a piece stays undecided until more has come:
//
//   LoneSurrogateMender mender;
//   std::size_t decided = mender.Mend(data, size, /*final=*/false);
//   // data[0, decided) may be read now; data[decided, size) (at most 11
//   // bytes) must come again at the front of the next piece.
//
// Anything else is left alone, malformed text included: the reader then
// refuses it as it would have.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kmcp::json {

class LoneSurrogateMender {
 public:
  // Mends data[0, size), which continues what the earlier calls decided, and
  // returns how much of it is decided. With `final` (nothing more follows)
  // all of it is.
  std::size_t Mend(char* data, std::size_t size, bool final);

  // Escapes rewritten so far.
  std::size_t mended() const { return mended_; }

 private:
  bool inString_ = false;
  std::size_t mended_ = 0;
};

// A whole text: the mended copy, or nullopt when there was nothing to mend
// (found by a quick search in the usual case).
std::optional<std::string> MendLoneSurrogates(std::string_view text);

}  // namespace kmcp::json
