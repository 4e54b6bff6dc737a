// Decoding JSON into a record, by the usual rules of JSON readers:
//   - keys the record does not name are ignored;
//   - a missing or null key leaves a plain field at zero, false or empty and an
//     optional field absent; an optional list is present exactly when the key
//     holds an array;
//   - a value of the wrong JSON kind, an integer outside the 64-bit range or,
//     in strict mode, an integer written with a fraction or exponent fails
//     with a message naming the key;
//   - invalid UTF-8 in texts becomes U+FFFD.
//
//   Expected<Project> p = json::DecodeJson<Project>(body);
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value.hpp>

#include "mcp/base/error.h"
#include "mcp/json/direct_decode.h"
#include "mcp/json/parse.h"
#include "mcp/json/record.h"
#include "mcp/json/utf8.h"

namespace kmcp::json {

struct DecodeOptions {
  // Tool arguments have been validated as JSON Schema integers, where 5.0 and
  // 5e0 count as 5; service answers are read strictly.
  bool integralNumbersAsIntegers = false;
};

namespace detail {

// The key path of the value being decoded, for messages ("users.id").
class DecodePath {
 public:
  void Push(std::string_view key) { keys_.push_back(key); }
  void Pop() { keys_.pop_back(); }
  std::string Text() const;

 private:
  std::vector<std::string_view> keys_;
};

Error KindError(const boost::json::value& value, std::string_view type, const DecodePath& path);
Expected<std::int64_t> DecodeInt(const boost::json::value& value, DecodeOptions options,
                                 const DecodePath& path);
Expected<double> DecodeDouble(const boost::json::value& value, const DecodePath& path);

template <class T>
Expected<void> DecodeInto(T& out, const boost::json::value& value, DecodeOptions options,
                          DecodePath& path);

template <Record R>
Expected<void> DecodeRecord(R& out, const boost::json::value& value, DecodeOptions options,
                            DecodePath& path) {
  if (value.is_null()) return {};
  if (!value.is_object()) return Unexpected(KindError(value, "object", path));
  // One pass over the object's members finds each field's value: keys mostly
  // come in the order of the fields, so the search starts after the last one
  // found.
  constexpr auto& keys = kFieldKeys<R>;
  std::array<const boost::json::value*, keys.size()> found{};
  std::size_t next = 0;
  for (const auto& member : value.get_object()) {
    const std::size_t i = FieldPosition<R>(member.key(), next);
    if (i == keys.size()) continue;
    found[i] = &member.value();
    next = i + 1 == keys.size() ? 0 : i + 1;
  }
  Expected<void> result;
  std::size_t index = 0;
  ForEachField<R>([&](const auto& f) {
    const boost::json::value* member = found[index++];
    if (!result || member == nullptr) return;
    path.Push(f.key);
    result = DecodeInto(out.*(f.member), *member, options, path);
    path.Pop();
  });
  return result;
}

template <class T>
Expected<void> DecodeInto(T& out, const boost::json::value& value, DecodeOptions options,
                          DecodePath& path) {
  if constexpr (IsOptional<T>::value) {
    if (value.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    auto result = DecodeInto(inner, value, options, path);
    if (result) out = std::move(inner);
    return result;
  } else if constexpr (IsVector<T>::value) {
    out.clear();
    if (value.is_null()) return {};
    if (!value.is_array()) return Unexpected(KindError(value, "array", path));
    const auto& array = value.get_array();
    out.resize(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
      auto result = DecodeInto(out[i], array[i], options, path);
      if (!result) return result;
    }
    return {};
  } else if constexpr (Record<T>) {
    return DecodeRecord(out, value, options, path);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (value.is_null()) return {};
    if (!value.is_string()) return Unexpected(KindError(value, "string", path));
    const std::string_view text = value.get_string();
    if (IsValidUtf8(text)) {
      out.assign(text);
    } else {
      out = ToValidUtf8(text);
    }
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (value.is_null()) return {};
    if (!value.is_bool()) return Unexpected(KindError(value, "bool", path));
    out = value.get_bool();
    return {};
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (value.is_null()) return {};
    auto number = DecodeInt(value, options, path);
    if (!number) return Unexpected(std::move(number.error()));
    out = *number;
    return {};
  } else if constexpr (std::is_same_v<T, double>) {
    if (value.is_null()) return {};
    auto number = DecodeDouble(value, path);
    if (!number) return Unexpected(std::move(number.error()));
    out = *number;
    return {};
  } else {
    static_assert(sizeof(T) == 0, "unsupported record member type");
  }
}

}  // namespace detail

template <Record R>
Expected<R> Decode(const boost::json::value& value, DecodeOptions options = {}) {
  R record{};
  detail::DecodePath path;
  auto result = detail::DecodeRecord(record, value, options, path);
  if (!result) return Unexpected(std::move(result.error()));
  return record;
}

// Parses the text and decodes it strictly; an empty or malformed text fails.
template <Record R>
Expected<R> DecodeJson(std::string_view text) {
  if (auto record = detail::DecodeDirect<R>(text)) return std::move(*record);
  // Off the plain road: through the tree, which has the exact messages. The
  // parsed tree lives only until the record is filled: one arena for it.
  boost::json::monotonic_resource arena;
  auto value = Parse(text, &arena);
  if (!value) return Unexpected(std::move(value.error()));
  return Decode<R>(*value);
}

}  // namespace kmcp::json
