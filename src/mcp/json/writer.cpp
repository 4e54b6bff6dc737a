#include "mcp/json/writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include <boost/json.hpp>

#include "mcp/json/utf8.h"

namespace kmcp::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes written as they are: printable ASCII but for the quote, the
// backslash and the three characters HTML gives a meaning.
constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> plain{};
  for (std::size_t byte = 0x20; byte < 0x80; ++byte) plain[byte] = true;
  for (const unsigned char byte : {'"', '\\', '<', '>', '&'}) plain[byte] = false;
  return plain;
}();

void WriteEscapedByte(std::string& out, unsigned char byte) {
  out += "\\u00";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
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
      if (!first) out += ',';
      first = false;
      WriteString(out, member->key());
      out += ':';
      WriteValue(out, member->value(), options);
    }
  } else {
    bool first = true;
    for (const auto& member : object) {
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
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t i = 0;
  std::size_t start = 0;  // first byte not yet copied
  while (i < text.size()) {
    while (i < text.size() && kPlainByte[static_cast<unsigned char>(text[i])]) ++i;
    if (i == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      const char* escape = nullptr;
      switch (byte) {
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        case '\n': escape = "\\n"; break;
        case '\r': escape = "\\r"; break;
        case '\t': escape = "\\t"; break;
        case '\b': escape = "\\b"; break;
        case '\f': escape = "\\f"; break;
        case '<': escape = "\\u003c"; break;
        case '>': escape = "\\u003e"; break;
        case '&': escape = "\\u0026"; break;
        default: break;
      }
      if (escape == nullptr && byte >= 0x20) {
        ++i;
        continue;
      }
      out.append(text, start, i - start);
      if (escape != nullptr) {
        out += escape;
      } else {
        WriteEscapedByte(out, byte);
      }
      start = ++i;
      continue;
    }
    const std::size_t length = ValidUtf8SequenceLength(text, i);
    if (length == 0) {
      out.append(text, start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) break JavaScript string literals.
    if (length == 3 && byte == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      out.append(text, start, i - start);
      out += (static_cast<unsigned char>(text[i + 2]) == 0xA8) ? "\\u2028" : "\\u2029";
      i += 3;
      start = i;
      continue;
    }
    i += length;
  }
  out.append(text, start, text.size() - start);
  out += '"';
}

void WriteDouble(std::string& out, double number) {
  // JSON cannot hold these; decoders refuse them, so this is only a guard.
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  char buffer[32];
  const double magnitude = std::fabs(number);
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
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
