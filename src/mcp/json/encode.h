// Encoding a record into a JSON value, field by field in the order of their
// keys (so that writing it with sorted keys finds every object in order).
//
//   boost::json::value v = json::Encode(output);   // then json::Write(...)
//
// A field with *omit when empty* is left out when its value is empty: zero,
// false, "", an empty list, or an absent optional (a present optional counts
// as empty only when it holds an empty list); an absent optional without the
// flag is written as null.
#pragma once

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include "mcp/json/record.h"

namespace kmcp::json {

template <class T>
bool IsEmptyValue(const T& value) {
  if constexpr (IsOptional<T>::value) {
    if constexpr (IsVector<typename T::value_type>::value) {
      return !value.has_value() || value->empty();
    } else {
      return !value.has_value();
    }
  } else if constexpr (IsVector<T>::value || std::is_same_v<T, std::string>) {
    return value.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !value;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return value == T{};
  } else {
    return false;  // records are never empty
  }
}

template <class T>
boost::json::value EncodeValue(const T& value, const boost::json::storage_ptr& storage);

// `storage` lets a call put the whole tree in one arena
// (boost::json::monotonic_resource), which is much faster for large outputs.
template <Record R>
boost::json::value Encode(const R& record, const boost::json::storage_ptr& storage = {}) {
  boost::json::object object(storage);
  object.reserve(std::tuple_size_v<std::remove_cvref_t<decltype(fields<R>)>>);
  ForEachFieldByKey<R>([&](const auto& f) {
    const auto& member = record.*(f.member);
    if (f.omitEmpty && IsEmptyValue(member)) return;
    object.emplace(f.key, EncodeValue(member, storage));
  });
  return object;
}

template <class T>
boost::json::value EncodeValue(const T& value, const boost::json::storage_ptr& storage) {
  if constexpr (IsOptional<T>::value) {
    return value ? EncodeValue(*value, storage) : boost::json::value(nullptr, storage);
  } else if constexpr (IsVector<T>::value) {
    boost::json::array array(storage);
    array.reserve(value.size());
    for (const auto& element : value) array.push_back(EncodeValue(element, storage));
    return array;
  } else if constexpr (Record<T>) {
    return Encode(value, storage);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return boost::json::value(boost::json::string_view(value), storage);
  } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double> ||
                       std::is_same_v<T, std::int64_t>) {
    return boost::json::value(value, storage);
  } else {
    static_assert(sizeof(T) == 0, "a record member must be int64, double, bool, string, "
                                  "a record, or a vector or optional of these");
  }
}

}  // namespace kmcp::json
