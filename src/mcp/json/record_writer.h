// Writing a record straight to JSON text: the same bytes as Encode followed
// by Write with sorted keys (encode.h, writer.h), without building the tree
// in between.
//
//   std::string text;
//   if (!json::WriteRecord(text, output)) { /* encode and check it instead */ }
//
// A record's derived schema (schema/derive.h) admits every value the record
// can hold but one: an absent optional list that is not omitted is written
// as null, and null is not a list. WriteRecord stops there and returns false
// (leaving `out` unspecified), so that the caller can take the checked path
// and report the schema's own message.
//
// WriteRecordWithin also stops, early, once `out` has passed a limit (by at
// most one scalar or key), so that a huge record is never written whole.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "mcp/json/encode.h"
#include "mcp/json/record.h"
#include "mcp/json/writer.h"

namespace kmcp::json {
namespace detail {

// `"key":` written once, at compile time, for a key that needs no escape.
struct KeyPrefix {
  char text[64] = {};
  std::size_t size = 0;  // 0: the key must be escaped when written
};

constexpr KeyPrefix MakeKeyPrefix(std::string_view key) {
  KeyPrefix prefix;
  if (key.size() + 3 > sizeof prefix.text) return prefix;
  for (const char c : key) {
    if (!IsPlainByte(static_cast<unsigned char>(c))) return prefix;
  }
  prefix.text[prefix.size++] = '"';
  for (const char c : key) prefix.text[prefix.size++] = c;
  prefix.text[prefix.size++] = '"';
  prefix.text[prefix.size++] = ':';
  return prefix;
}

template <Record R>
inline constexpr auto kKeyPrefixes = [] {
  std::array<KeyPrefix, kFieldKeys<R>.size()> prefixes{};
  for (std::size_t i = 0; i < prefixes.size(); ++i) prefixes[i] = MakeKeyPrefix(kFieldKeys<R>[i]);
  return prefixes;
}();

// Each writes until it is done, a null must stand for an absent list, or `out`
// has passed `limit`; false in both latter cases.
template <class T>
bool WriteMember(std::string& out, const T& value, std::size_t limit);

template <Record R>
bool WriteRecordObject(std::string& out, const R& record, std::size_t limit) {
  out += '{';
  bool first = true;
  bool fits = true;
  ForEachFieldByKey<R>([&](const auto& f, std::size_t position) {
    if (!fits) return;
    if (out.size() > limit) {
      fits = false;
      return;
    }
    const auto& member = record.*(f.member);
    if (f.omitEmpty && IsEmptyValue(member)) return;
    if (!first) out += ',';
    first = false;
    if (const KeyPrefix& prefix = kKeyPrefixes<R>[position]; prefix.size != 0) {
      out.append(prefix.text, prefix.size);
    } else {
      WriteString(out, f.key);
      out += ':';
    }
    fits = WriteMember(out, member, limit);
  });
  out += '}';
  return fits;
}

template <class T>
bool WriteMember(std::string& out, const T& value, std::size_t limit) {
  if constexpr (IsOptional<T>::value) {
    if (value) return WriteMember(out, *value, limit);
    if constexpr (IsVector<typename T::value_type>::value) return false;
    out += "null";
    return true;
  } else if constexpr (IsVector<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      if (out.size() > limit || !WriteMember(out, element, limit)) return false;
    }
    out += ']';
    return true;
  } else if constexpr (Record<T>) {
    return WriteRecordObject(out, value, limit);
  } else if constexpr (std::is_same_v<T, std::string>) {
    WriteString(out, value);
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
    return true;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    char buffer[24];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    return true;
  } else if constexpr (std::is_same_v<T, double>) {
    WriteDouble(out, value);
    return true;
  } else {
    static_assert(sizeof(T) == 0, "unsupported record member type");
  }
}

}  // namespace detail

template <Record R>
bool WriteRecord(std::string& out, const R& record) {
  return detail::WriteRecordObject(out, record, static_cast<std::size_t>(-1));
}

enum class Written {
  kWhole,       // `out` holds the record
  kNeedsCheck,  // an absent list: take the checked path
  kTooLarge,    // `out` passed the limit; it holds a part
};

template <Record R>
Written WriteRecordWithin(std::string& out, const R& record, std::size_t limit) {
  if (detail::WriteRecordObject(out, record, limit) && out.size() <= limit) return Written::kWhole;
  return out.size() > limit ? Written::kTooLarge : Written::kNeedsCheck;
}

}  // namespace kmcp::json
