// Records: one declaration per record type gives its schema, decoder and
// encoder.
//
// A record is a plain struct whose fields are declared once, in order, with
// their JSON key, the member, a description (input records only) and the flag
// *omit when empty*:
//
//   struct ListUsersInput {
//     std::optional<std::int64_t> Page;
//     std::optional<std::string> Search;
//   };
//   template <>
//   inline constexpr auto kmcp::json::fields<ListUsersInput> = std::tuple{
//       field("page", &ListUsersInput::Page, "ページ番号。", omit_empty),
//       field("search", &ListUsersInput::Search, "検索語。", omit_empty),
//   };
//
// Member types: std::int64_t, double, bool, std::string, another record,
// std::vector<T> of these, and std::optional<T> of any of them. An optional
// field may be absent (nullable in the schema). A list that must tell absent
// from empty is std::optional<std::vector<T>>: null reads as absent, but its
// schema is a plain "array", and *omit when empty* leaves out an empty list.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace kmcp::json {

struct OmitEmpty {};
// Leaves the field out of written JSON when its value is empty (0, false, "",
// an empty list, an absent optional) and out of the schema's `required`.
inline constexpr OmitEmpty omit_empty{};

template <class Record, class Member>
struct Field {
  std::string_view key;
  Member Record::*member;
  std::string_view description;
  bool hasDescription = false;
  bool omitEmpty = false;
};

// Output records carry no descriptions.
template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
  return {key, member, {}, false, false};
}
template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, OmitEmpty) {
  return {key, member, {}, false, true};
}
template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, std::string_view description) {
  return {key, member, description, true, false};
}
template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, std::string_view description,
                            OmitEmpty) {
  return {key, member, description, true, true};
}

struct NotARecord {};

// Specialised once per record type with a std::tuple of `field(...)`.
template <class T>
inline constexpr auto fields = NotARecord{};

template <class T>
concept Record = !std::is_same_v<std::remove_cvref_t<decltype(fields<T>)>, NotARecord>;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// Calls `visit(field)` for each declared field of R, in order.
template <Record R, class Visit>
constexpr void ForEachField(Visit&& visit) {
  std::apply([&](const auto&... each) { (visit(each), ...); }, fields<R>);
}

// R's keys in the order of its fields.
template <Record R>
inline constexpr auto kFieldKeys = [] {
  std::array<std::string_view, std::tuple_size_v<std::remove_cvref_t<decltype(fields<R>)>>> keys{};
  std::size_t next = 0;
  ForEachField<R>([&](const auto& f) { keys[next++] = f.key; });
  return keys;
}();

// The position of R's field named `key`, looking from position `from` on and
// round; kFieldKeys<R>.size() when R has none.
template <Record R>
constexpr std::size_t FieldPosition(std::string_view key, std::size_t from = 0) {
  constexpr auto& keys = kFieldKeys<R>;
  for (std::size_t tried = 0, i = from; tried < keys.size(); ++tried, i = (i + 1 == keys.size() ? 0 : i + 1)) {
    if (keys[i] == key) return i;
  }
  return keys.size();
}

// The positions of R's fields in the order of their keys.
template <Record R>
inline constexpr auto kFieldsByKey = [] {
  constexpr auto keys = kFieldKeys<R>;
  constexpr std::size_t count = keys.size();
  std::array<std::size_t, count> order{};
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return order;
}();

// Calls `visit(field)` for each declared field of R, in the order of keys;
// `visit(field, position)` also gets the field's place in the declaration.
template <Record R, class Visit>
constexpr void ForEachFieldByKey(Visit&& visit) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    if constexpr (requires { visit(std::get<0>(fields<R>), std::size_t{}); }) {
      (visit(std::get<kFieldsByKey<R>[I]>(fields<R>), kFieldsByKey<R>[I]), ...);
    } else {
      (visit(std::get<kFieldsByKey<R>[I]>(fields<R>)), ...);
    }
  }(std::make_index_sequence<kFieldsByKey<R>.size()>{});
}

}  // namespace kmcp::json
