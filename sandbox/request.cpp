/*
 * Splits a form-encoded query into an ordered list of decoded key/value pairs and reads typed
 * values from it. A value that does not parse is refused with a 400 Refusal through
 * RefuseParameter. The file also holds the text helpers used for searches: ASCII-only lowercasing,
 * a UTF-8 code point count, and a word-splitting matcher.
 */
#include "sandbox/request.h"

#include <charconv>

namespace kmcp::sandbox {
namespace {

// Returns -1 for any character that is not a hex digit, and FormDecode then treats the escape as
// malformed.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string FormDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
               HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::int64_t> ParseInt(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a decimal integer. "12x", "", "+5" and values beyond int64 all give
  // nullopt, while "-3" is accepted.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

void RefuseParameter(const std::string& message) { throw Refusal(400, "invalid_parameter", message); }

Query Query::Parse(std::string_view raw) {
  Query query;
  while (!raw.empty()) {
    const std::size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    // The query is split on '&' before decoding, so a "%26" inside a value stays part of it. Empty
    // pieces, as in "a=1&&b=2", are skipped.
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    std::string key = FormDecode(pair.substr(0, eq));
    // A piece with no '=' gets an empty value, and "=x" gets an empty key.
    std::string value = eq == std::string_view::npos ? std::string() : FormDecode(pair.substr(eq + 1));
    query.pairs_.emplace_back(std::move(key), std::move(value));
  }
  return query;
}

bool Query::Has(std::string_view key) const {
  for (const auto& [k, v] : pairs_) {
    if (k == key) return true;
  }
  return false;
}

std::optional<std::string> Query::One(std::string_view key) const {
  std::optional<std::string> found;
  for (const auto& [k, v] : pairs_) {
    // Later repeats overwrite earlier ones: "a=1&a=2" gives "2".
    if (k == key) found = v;
  }
  return found;
}

std::optional<std::int64_t> Query::Int(std::string_view key) const {
  auto text = One(key);
  // An absent key gives nullopt; a key that is present but not an integer ends the request with
  // 400.
  if (!text) return std::nullopt;
  auto value = ParseInt(*text);
  if (!value) RefuseParameter(std::string(key) + " must be an integer");
  return value;
}

std::optional<bool> Query::Bool(std::string_view key) const {
  auto text = One(key);
  if (!text) return std::nullopt;
  // The match is case-sensitive, so "TRUE" or "yes" is refused.
  if (*text == "true" || *text == "1") return true;
  if (*text == "false" || *text == "0") return false;
  RefuseParameter(std::string(key) + " must be true or false");
}

std::vector<std::string> Query::Strings(std::string_view key) const {
  const std::string bracketed = std::string(key) + "[]";
  std::vector<std::string> out;
  for (const auto& [k, v] : pairs_) {
    if (k != key && k != bracketed) continue;
    std::string_view rest = v;
    for (;;) {
      const std::size_t comma = rest.find(',');
      // For example, "ids=1,2&ids[]=3" gives "1", "2", "3". An empty value or a trailing comma
      // adds an empty string.
      out.emplace_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
  }
  return out;
}

std::vector<std::int64_t> Query::Ints(std::string_view key) const {
  std::vector<std::int64_t> out;
  for (const std::string& text : Strings(key)) {
    auto value = ParseInt(text);
    // An empty item, as from "ids=" or "1,,2", is therefore refused as well.
    if (!value) RefuseParameter(std::string(key) + " must hold integers: " + text);
    out.push_back(*value);
  }
  return out;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes from 0x80 up are never changed, so UTF-8 text passes through intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::size_t CharCount(std::string_view text) {
  std::size_t count = 0;
  // Counts every byte that is not a continuation byte (10xxxxxx). "é" takes two bytes and counts
  // as 1, and a three-byte character also counts as 1.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

SearchText::SearchText(std::string_view text) {
  const std::string lower = AsciiLower(text);
  constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
  std::string word;
  for (std::size_t i = 0; i < lower.size();) {
    // Lowercasing first leaves the ideographic space's bytes alone, since all of them are above
    // 0x7F. Each blank ends the current word, and a run of blanks adds no empty words: "Foo  bar"
    // gives "foo" and "bar".
    if (lower.compare(i, kIdeographicSpace.size(), kIdeographicSpace) == 0) {
      i += kIdeographicSpace.size();
    } else if (lower[i] == ' ' || lower[i] == '\t' || lower[i] == '\n' || lower[i] == '\r') {
      ++i;
    } else {
      word += lower[i++];
      continue;
    }
    if (!word.empty()) words_.push_back(std::move(word));
    word.clear();
  }
  if (!word.empty()) words_.push_back(std::move(word));
}

bool SearchText::Matches(std::string_view haystack) const {
  const std::string lower = AsciiLower(haystack);
  for (const std::string& word : words_) {
    // Each word is a plain substring test on the lowered haystack, and words may match in any
    // order or overlap, so "foo bar" matches "Barfoo".
    if (lower.find(word) == std::string::npos) return false;
  }
  return true;
}

}  // namespace kmcp::sandbox
