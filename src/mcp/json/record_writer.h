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

template <class T>
bool WriteMember(std::string& out, const T& value);

template <Record R>
bool WriteRecordObject(std::string& out, const R& record) {
  out += '{';
  bool first = true;
  bool fits = true;
  ForEachFieldByKey<R>([&](const auto& f, std::size_t position) {
    if (!fits) return;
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
    fits = WriteMember(out, member);
  });
  out += '}';
  return fits;
}

template <class T>
bool WriteMember(std::string& out, const T& value) {
  if constexpr (IsOptional<T>::value) {
    if (value) return WriteMember(out, *value);
    if constexpr (IsVector<typename T::value_type>::value) return false;
    out += "null";
    return true;
  } else if constexpr (IsVector<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      if (!WriteMember(out, element)) return false;
    }
    out += ']';
    return true;
  } else if constexpr (Record<T>) {
    return WriteRecordObject(out, value);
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
  return detail::WriteRecordObject(out, record);
}

}  // namespace kmcp::json
