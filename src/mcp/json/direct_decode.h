// Decoding JSON text straight into a record while the parser reads it,
// without the tree that Decode (decode.h) walks: for large service answers
// the tree costs more than the reading.
//
// It takes only the plain road. A value of the wrong kind, a number that is
// not what the field holds as it stands (an integer written 5.0, one beyond
// 64 bits, a double beyond range), a key given twice, a record of more than 64
// fields, and any text that is not one whole JSON value make it give up
// (nullopt); the caller then decodes through the tree, which has the exact
// messages. Wherever it succeeds, the record is the one Decode would give.
//
//   std::optional<Project> p = json::detail::DecodeDirect<Project>(body);
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "mcp/json/record.h"
#include "mcp/json/utf8.h"

namespace kmcp::json::detail {

struct DirectOps;

// Where the next value goes; `ops` null: nowhere (a key the record does not
// name), and the value is skipped.
struct DirectTarget {
  void* at = nullptr;
  const DirectOps* ops = nullptr;
};

// What a target does with each kind of value; false: give up.
struct DirectOps {
  bool (*null)(void*);
  bool (*boolean)(void*, bool);
  bool (*integer)(void*, std::int64_t);
  bool (*number)(void*, double);
  bool (*string)(void*, std::string_view);
  // The list or record that takes the elements or members; ops null: give up.
  DirectTarget (*beginArray)(void*);
  DirectTarget (*beginObject)(void*);
  // Lists: a new last element.
  DirectTarget (*element)(void*);
  // Records: the field named `key`; `seen` marks the fields already set;
  // `giveUp` is set for a key given twice.
  DirectTarget (*member)(void*, std::string_view key, std::uint64_t& seen, bool& giveUp);
};

template <class T>
struct DirectOpsOf;

// Defaults, which each type's DirectOpsOf hides where it takes more: every
// kind gives up, null leaves the value as it is.
struct DirectOpsBase {
  static bool Null(void*) { return true; }
  static bool Boolean(void*, bool) { return false; }
  static bool Integer(void*, std::int64_t) { return false; }
  static bool Number(void*, double) { return false; }
  static bool String(void*, std::string_view) { return false; }
  static DirectTarget BeginArray(void*) { return {}; }
  static DirectTarget BeginObject(void*) { return {}; }
  static DirectTarget Element(void*) { return {}; }
  static DirectTarget Member(void*, std::string_view, std::uint64_t&, bool& giveUp) {
    giveUp = true;
    return {};
  }
};

template <class T>
inline constexpr DirectOps kDirectOps = {
    DirectOpsOf<T>::Null,       DirectOpsOf<T>::Boolean,     DirectOpsOf<T>::Integer,
    DirectOpsOf<T>::Number,     DirectOpsOf<T>::String,      DirectOpsOf<T>::BeginArray,
    DirectOpsOf<T>::BeginObject, DirectOpsOf<T>::Element,     DirectOpsOf<T>::Member};

template <>
struct DirectOpsOf<bool> : DirectOpsBase {
  static bool Boolean(void* at, bool value) {
    *static_cast<bool*>(at) = value;
    return true;
  }
};

template <>
struct DirectOpsOf<std::int64_t> : DirectOpsBase {
  static bool Integer(void* at, std::int64_t value) {
    *static_cast<std::int64_t*>(at) = value;
    return true;
  }
};

template <>
struct DirectOpsOf<double> : DirectOpsBase {
  static bool Integer(void* at, std::int64_t value) {
    *static_cast<double*>(at) = static_cast<double>(value);
    return true;
  }
  static bool Number(void* at, double value) {
    if (!std::isfinite(value)) return false;
    *static_cast<double*>(at) = value;
    return true;
  }
};

template <>
struct DirectOpsOf<std::string> : DirectOpsBase {
  static bool String(void* at, std::string_view text) {
    auto& out = *static_cast<std::string*>(at);
    if (IsValidUtf8(text)) {
      out.assign(text);
    } else {
      out = ToValidUtf8(text);
    }
    return true;
  }
};

template <class T>
struct DirectOpsOf<std::vector<T>> : DirectOpsBase {
  static bool Null(void* at) {
    static_cast<std::vector<T>*>(at)->clear();
    return true;
  }
  static DirectTarget BeginArray(void* at) {
    static_cast<std::vector<T>*>(at)->clear();
    return {at, &kDirectOps<std::vector<T>>};
  }
  static DirectTarget Element(void* at) {
    return {&static_cast<std::vector<T>*>(at)->emplace_back(), &kDirectOps<T>};
  }
};

// An optional is made present by any value but null, then filled as T.
template <class T>
struct DirectOpsOf<std::optional<T>> : DirectOpsBase {
  static void* Present(void* at) { return &static_cast<std::optional<T>*>(at)->emplace(); }
  static bool Null(void* at) {
    static_cast<std::optional<T>*>(at)->reset();
    return true;
  }
  static bool Boolean(void* at, bool v) { return kDirectOps<T>.boolean(Present(at), v); }
  static bool Integer(void* at, std::int64_t v) { return kDirectOps<T>.integer(Present(at), v); }
  static bool Number(void* at, double v) { return kDirectOps<T>.number(Present(at), v); }
  static bool String(void* at, std::string_view v) { return kDirectOps<T>.string(Present(at), v); }
  static DirectTarget BeginArray(void* at) { return kDirectOps<T>.beginArray(Present(at)); }
  static DirectTarget BeginObject(void* at) { return kDirectOps<T>.beginObject(Present(at)); }
};

template <Record R>
struct DirectOpsOf<R> : DirectOpsBase {
  static DirectTarget BeginObject(void* at) { return {at, &kDirectOps<R>}; }
  static DirectTarget Member(void* at, std::string_view key, std::uint64_t& seen, bool& giveUp) {
    const std::size_t position = FieldPosition<R>(key);
    if (position == kFieldKeys<R>.size()) return {};  // not a field: skipped
    if (position >= 64 || (seen >> position & 1) != 0) {
      giveUp = true;
      return {};
    }
    seen |= std::uint64_t{1} << position;
    DirectTarget target;
    std::size_t index = 0;
    ForEachField<R>([&](const auto& f) {
      if (index++ != position) return;
      auto& member = static_cast<R*>(at)->*(f.member);
      target = {&member, &kDirectOps<std::remove_cvref_t<decltype(member)>>};
    });
    return target;
  }
};

// Reads the whole of `text` into `root`; false where it gave up (the target
// is then left half filled).
bool ParseDirect(std::string_view text, DirectTarget root);

template <Record R>
std::optional<R> DecodeDirect(std::string_view text) {
  std::optional<R> record(std::in_place);
  if (!ParseDirect(text, DirectTarget{&*record, &kDirectOps<R>})) return std::nullopt;
  return record;
}

}  // namespace kmcp::json::detail
