#include "mcp/json/go_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include <boost/json.hpp>

#include "mcp/json/utf8.h"

namespace kmcp::json {
namespace {

// Lower-case digits, so escapes come out as \x1b rather than \x1B.
constexpr char kHex[] = "0123456789abcdef";

// Assembles the code point from a sequence whose length ValidUtf8SequenceLength has already
// checked as 1 to 4 bytes; it checks nothing itself. Example: bytes E2 80 A8 give (0x2 << 12) |
// (0x00 << 6) | 0x28 = 0x2028.
char32_t DecodeRune(std::string_view text, std::size_t i, std::size_t length) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
  switch (length) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// Characters that are not shown as they are: C1 controls, separators and the
// few format characters a reader could not see.
bool Unprintable(char32_t rune) {
  return (rune >= 0x80 && rune <= 0x9F) || rune == 0xAD || rune == 0x2028 || rune == 0x2029 ||
         (rune >= 0x200B && rune <= 0x200F) || (rune >= 0x202A && rune <= 0x202E) ||
         (rune >= 0x2060 && rune <= 0x2064) || rune == 0xFEFF;
}

// Writes a backslash, `kind` and exactly `digits` hex digits, most significant first; with digits
// 2 and value 0x1b the shifts are 4 then 0, giving \x1b.
void AppendHexEscape(std::string& out, char kind, std::uint32_t value, int digits) {
  out += '\\';
  out += kind;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// Integers keep their exact int64 or uint64 digits, so a value above 2^53 is not rounded through a
// double. Infinities and NaN get the +Inf, -Inf and NaN words, which JSON text cannot express.
void AppendNumber(std::string& out, const boost::json::value& value) {
  char buffer[32];
  if (value.is_int64()) {
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value.get_int64()).ptr);
  } else if (value.is_uint64()) {
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value.get_uint64()).ptr);
  } else {
    const double number = value.get_double();
    if (std::isinf(number)) {
      out += number > 0 ? "+Inf" : "-Inf";
    } else if (std::isnan(number)) {
      out += "NaN";
    } else {
      const double magnitude = std::fabs(number);
      // Magnitudes below 1e-4 or at or above 1e21 take scientific form, and the rest take fixed
      // form: 1e21 gives 1e+21 and 5.5 gives 5.5. Zero is kept out, so 0 and -0 print in fixed
      // form rather than with an exponent.
      const bool exponent = magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e21);
      out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, number,
                                       exponent ? std::chars_format::scientific
                                                : std::chars_format::fixed)
                             .ptr);
    }
  }
}

// Walks with a stack of its own rather than recursing: the client decides how
// deep a value nests (up to the reader's limit), and a worker thread's stack
// must not decide whether a message about it can be written.
void AppendValue(std::string& out, const boost::json::value& root) {
  // One open array or object. `next` is the index of the next element or member to print;
  // `members` stays empty for arrays.
  struct Open {
    const boost::json::value* container;
    std::vector<const boost::json::key_value_pair*> members;  // of an object, by key
    std::size_t next = 0;
  };
  std::vector<Open> open;
  // The next value still to print, or null when the loop should go on with the innermost open
  // container instead.
  const boost::json::value* value = &root;
  for (;;) {
    if (value != nullptr) {
      switch (value->kind()) {
        case boost::json::kind::null: out += "<nil>"; break;
        case boost::json::kind::bool_: out += value->get_bool() ? "true" : "false"; break;
        case boost::json::kind::int64:
        case boost::json::kind::uint64:
        case boost::json::kind::double_: AppendNumber(out, *value); break;
        case boost::json::kind::string: out += ToValidUtf8(value->get_string()); break;
        case boost::json::kind::array:
          out += '[';
          open.push_back({value, {}, 0});
          break;
        case boost::json::kind::object: {
          std::vector<const boost::json::key_value_pair*> members;
          for (const auto& member : value->get_object()) members.push_back(&member);
          // Members print in byte order of their keys, so {"b":1,"a":[]} prints as map[a:[] b:1]
          // whatever order the text had.
          std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
          out += "map[";
          open.push_back({value, std::move(members), 0});
          break;
        }
      }
      // A container pushed above has printed only its opener; its first element is taken below on
      // this same pass.
      value = nullptr;
    }
    if (open.empty()) return;
    Open& top = open.back();
    const bool isArray = top.container->is_array();
    // Every element is printed, so the container is closed. Objects close with ']' as well,
    // matching their map[ opener.
    if (top.next == (isArray ? top.container->get_array().size() : top.members.size())) {
      out += ']';
      open.pop_back();
      continue;
    }
    // Elements are separated by single spaces, with none before the first.
    if (top.next > 0) out += ' ';
    if (isArray) {
      value = &top.container->get_array()[top.next];
    } else {
      out += ToValidUtf8(top.members[top.next]->key());
      out += ':';
      value = &top.members[top.next]->value();
    }
    // Advanced before the chosen element is printed, so when a nested container closes, this one
    // resumes at the element after it.
    ++top.next;
  }
}

}  // namespace

// int64, uint64 and double all map to "number". The final return covers a kind outside the switch.
std::string_view KindName(const boost::json::value& value, BoolName boolName) {
  switch (value.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return boolName == BoolName::kBool ? "bool" : "boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "number";
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
  }
  return "value";
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  // i advances by one whole valid sequence or by one invalid byte, so a stray byte does not
  // swallow the valid bytes after it.
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = ValidUtf8SequenceLength(text, i);
    if (length == 0) {
      AppendHexEscape(out, 'x', byte, 2);
      ++i;
      continue;
    }
    const char32_t rune = DecodeRune(text, i, length);
    switch (rune) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        // The remaining C0 controls and DEL take the two-digit \x form; byte 0x01 gives \x01.
        if (rune < 0x20 || rune == 0x7F) {
          AppendHexEscape(out, 'x', rune, 2);
        } else if (Unprintable(rune)) {
          AppendHexEscape(out, 'u', rune, 4);
        } else {
          // Printable characters are copied as their original bytes, so "日本" stays as it is.
          out.append(text, i, length);
        }
    }
    i += length;
  }
  out += '"';
  return out;
}

// Each text is quoted on its own and the results are joined by single spaces: {"a", "b c"} gives
// ["a" "b c"], and an empty span gives [].
std::string QuoteList(std::span<const std::string> texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ' ';
    out += Quote(texts[i]);
  }
  out += ']';
  return out;
}

std::string FormatValue(const boost::json::value& value) {
  std::string out;
  AppendValue(out, value);
  return out;
}

}  // namespace kmcp::json
