#include "mcp/json/writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <boost/json.hpp>
#include <fmt/compile.h>

#include "mcp/json/utf8.h"

namespace kmcp::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> plain{};
  for (std::size_t byte = 0; byte < plain.size(); ++byte) plain[byte] = IsPlainByte(static_cast<unsigned char>(byte));
  return plain;
}();

std::size_t PlainPrefixLength(const unsigned char* bytes, std::size_t from, std::size_t end) {
  while (from < end && kPlainByte[bytes[from]]) ++from;
  return from;
}

// Writes text[i, end) escaped at `w` (a sequence begun before `end` is
// written whole) and returns the end of what it wrote; `i` moves past what
// was read. Locals only in the loop: stores through char* may alias anything.
char* EscapePiece(std::string_view text, std::size_t& index, std::size_t end, char* w) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const auto put = [&w](std::string_view piece) {
    std::memcpy(w, piece.data(), piece.size());
    w += piece.size();
  };
  std::size_t i = index;
  while (i < end) {
    const std::size_t plainEnd = PlainPrefixLength(bytes, i, end);
    std::memcpy(w, bytes + i, plainEnd - i);
    w += plainEnd - i;
    i = plainEnd;
    if (i == end) break;
    const unsigned char byte = bytes[i];
    if (byte < 0x80) {
      switch (byte) {
        case '"': put("\\\""); break;
        case '\\': put("\\\\"); break;
        case '\n': put("\\n"); break;
        case '\r': put("\\r"); break;
        case '\t': put("\\t"); break;
        case '\b': put("\\b"); break;
        case '\f': put("\\f"); break;
        case '<': put("\\u003c"); break;
        case '>': put("\\u003e"); break;
        case '&': put("\\u0026"); break;
        default:  // the other control bytes
          put("\\u00");
          *w++ = kHex[byte >> 4];
          *w++ = kHex[byte & 0xF];
      }
      ++i;
      continue;
    }
    const std::size_t length = ValidUtf8SequenceLength(text, i);
    if (length == 0) {
      put("\\ufffd");
      ++i;
    } else if (length == 3 && byte == 0xE2 && bytes[i + 1] == 0x80 && (bytes[i + 2] & 0xFE) == 0xA8) {
      // U+2028 and U+2029 break JavaScript string literals.
      put(bytes[i + 2] == 0xA8 ? "\\u2028" : "\\u2029");
      i += 3;
    } else {
      put(text.substr(i, length));
      i += length;
    }
  }
  index = i;
  return w;
}

void WriteObject(std::string& out, const boost::json::object& object, WriteOptions options);
void WriteArray(std::string& out, const boost::json::array& array, WriteOptions options);

void WriteValue(std::string& out, const boost::json::value& value, WriteOptions options) {
  switch (value.kind()) {
    case boost::json::kind::null:
      out += "null";
      break;
    case boost::json::kind::bool_:
      out += value.get_bool() ? "true" : "false";
      break;
    case boost::json::kind::int64: {
      char buffer[24];
      auto end = std::to_chars(buffer, buffer + sizeof buffer, value.get_int64()).ptr;
      out.append(buffer, end);
      break;
    }
    case boost::json::kind::uint64: {
      char buffer[24];
      auto end = std::to_chars(buffer, buffer + sizeof buffer, value.get_uint64()).ptr;
      out.append(buffer, end);
      break;
    }
    case boost::json::kind::double_:
      WriteDouble(out, value.get_double());
      break;
    case boost::json::kind::string:
      WriteString(out, value.get_string());
      break;
    case boost::json::kind::array:
      WriteArray(out, value.get_array(), options);
      break;
    case boost::json::kind::object:
      WriteObject(out, value.get_object(), options);
      break;
  }
}

void WriteArray(std::string& out, const boost::json::array& array, WriteOptions options) {
  out += '[';
  bool first = true;
  for (const auto& element : array) {
    if (out.size() > options.limit) return;
    if (!first) out += ',';
    first = false;
    WriteValue(out, element, options);
  }
  out += ']';
}

// Encoded records come in key order already: checking is cheaper than sorting.
bool KeysInOrder(const boost::json::object& object) {
  const boost::json::key_value_pair* previous = nullptr;
  for (const auto& member : object) {
    if (previous != nullptr && !(previous->key() < member.key())) return false;
    previous = &member;
  }
  return true;
}

void WriteObject(std::string& out, const boost::json::object& object, WriteOptions options) {
  out += '{';
  if (options.sortKeys && object.size() > 1 && !KeysInOrder(object)) {
    // Records are small: sort pointers on the stack unless the object is large.
    constexpr std::size_t kInline = 32;
    const boost::json::key_value_pair* inlineMembers[kInline];
    std::vector<const boost::json::key_value_pair*> heapMembers;
    const boost::json::key_value_pair** members = inlineMembers;
    if (object.size() > kInline) {
      heapMembers.resize(object.size());
      members = heapMembers.data();
    }
    std::size_t count = 0;
    for (const auto& member : object) members[count++] = &member;
    std::sort(members, members + count, [](auto* a, auto* b) { return a->key() < b->key(); });
    bool first = true;
    for (std::size_t i = 0; i < count; ++i) {
      const auto* member = members[i];
      if (out.size() > options.limit) return;
      if (!first) out += ',';
      first = false;
      WriteString(out, member->key());
      out += ':';
      WriteValue(out, member->value(), options);
    }
  } else {
    bool first = true;
    for (const auto& member : object) {
      if (out.size() > options.limit) return;
      if (!first) out += ',';
      first = false;
      WriteString(out, member.key());
      out += ':';
      WriteValue(out, member.value(), options);
    }
  }
  out += '}';
}

}  // namespace

void WriteString(std::string& out, std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = PlainPrefixLength(bytes, 0, size);
  if (i == size) {  // keys and most values
    out.reserve(out.size() + size + 2);
    out += '"';
    out.append(text);
    out += '"';
    return;
  }
  out += '"';
  out.append(text.substr(0, i));
  // The rest is written a piece at a time into room made without zero-filling
  // it (a large text would otherwise be touched twice). A byte becomes at
  // most six ("\u00XX"), and a sequence may end up to three bytes past its
  // piece.
  constexpr std::size_t kPiece = 16384;
  while (i < size) {
    const std::size_t pieceEnd = std::min(size, i + kPiece);
    const std::size_t used = out.size();
    out.resize_and_overwrite(used + 6 * (pieceEnd - i + 3), [&](char* buffer, std::size_t) {
      return static_cast<std::size_t>(EscapePiece(text, i, pieceEnd, buffer + used) - buffer);
    });
  }
  out += '"';
}

void WriteWrittenTextAsString(std::string& out, std::string_view text) {
  const std::size_t used = out.size();
  out.resize_and_overwrite(used + 2 * text.size() + 2, [&](char* buffer, std::size_t) {
    char* w = buffer + used;
    *w++ = '"';
    const char* in = text.data();
    const char* const end = in + text.size();
#if defined(__SSE2__)
    // Sixteen bytes at a time: copied whole, then only the part before the
    // first quote or backslash is kept.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - in >= 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), chunk);
      const unsigned mask = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash))));
      if (mask == 0) {
        in += 16;
        w += 16;
        continue;
      }
      const int plain = std::countr_zero(mask);
      w += plain;
      in += plain;
      *w++ = '\\';
      *w++ = *in++;
    }
#endif
    for (; in != end; ++in) {
      *w = '\\';  // kept only before a quote or a backslash
      w += static_cast<std::size_t>(*in == '"' || *in == '\\');
      *w++ = *in;
    }
    *w++ = '"';
    return static_cast<std::size_t>(w - buffer);
  });
}

void WriteDouble(std::string& out, double number) {
  // JSON cannot hold these; decoders refuse them, so this is only a guard.
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  char buffer[32];
  const double magnitude = std::fabs(number);
  if (magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
    // fmt's shortest form (Dragonbox) is plain decimal here, and much faster.
    out.append(buffer, fmt::format_to(buffer, FMT_COMPILE("{}"), number));
    return;
  }
  if (magnitude >= 1e16 && magnitude < 1e21) {
    // Integers all, beyond what fmt writes plainly. The fixed form of
    // to_chars would spell out the exact binary value (123456789012345667584);
    // the shortest digits are wanted, padded with zeros to the decimal point.
    const char* const end =
        std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific).ptr;
    const char* const e = std::find(static_cast<const char*>(buffer), end, 'e');
    int exponent = 0;
    std::from_chars(e + 2, end, exponent);  // "e+20"
    std::size_t digits = 0;
    for (const char* p = buffer; p != e; ++p) {
      if (*p == '.') continue;
      out += *p;
      digits += *p != '-';
    }
    out.append(static_cast<std::size_t>(exponent) + 1 - digits, '0');
    return;
  }
  const bool exponent = magnitude < 1e-6 || magnitude >= 1e21;
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number,
                                 exponent ? std::chars_format::scientific
                                          : std::chars_format::fixed);
  (void)ec;  // 32 bytes hold every shortest double
  if (exponent) {
    // "1e-07" -> "1e-7": a two-digit negative exponent loses its leading zero.
    const std::size_t n = static_cast<std::size_t>(end - buffer);
    if (n >= 4 && buffer[n - 4] == 'e' && buffer[n - 3] == '-' && buffer[n - 2] == '0') {
      buffer[n - 2] = buffer[n - 1];
      --end;
    }
  }
  out.append(buffer, end);
}

void Write(std::string& out, const boost::json::value& value, WriteOptions options) {
  WriteValue(out, value, options);
}

std::string Serialize(const boost::json::value& value, WriteOptions options) {
  std::string out;
  Write(out, value, options);
  return out;
}

}  // namespace kmcp::json
