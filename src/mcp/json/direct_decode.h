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

#include <boost/json/basic_parser_impl.hpp>

#include "mcp/json/parse.h"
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

template <class T>
inline constexpr DirectOps kDirectOps = DirectOpsOf<T>::Make();

// Defaults: every kind gives up, null leaves the value as it is.
struct DirectOpsBase {
  static bool Null(void*) { return true; }
  static bool Boolean(void*, bool) { return false; }
  static bool Integer(void*, std::int64_t) { return false; }
  static bool Number(void*, double) { return false; }
  static bool String(void*, std::string_view) { return false; }
  static DirectTarget None(void*) { return {}; }
  static DirectTarget NoMember(void*, std::string_view, std::uint64_t&, bool& giveUp) {
    giveUp = true;
    return {};
  }
};

template <class Ops>
constexpr DirectOps MakeDirectOps() {
  return {Ops::Null,       Ops::Boolean,     Ops::Integer, Ops::Number, Ops::String,
          Ops::BeginArray, Ops::BeginObject, Ops::Element, Ops::Member};
}

template <>
struct DirectOpsOf<bool> : DirectOpsBase {
  static bool Boolean(void* at, bool value) {
    *static_cast<bool*>(at) = value;
    return true;
  }
  static constexpr auto BeginArray = &None, BeginObject = &None, Element = &None;
  static constexpr auto Member = &NoMember;
  static constexpr DirectOps Make() { return MakeDirectOps<DirectOpsOf>(); }
};

template <>
struct DirectOpsOf<std::int64_t> : DirectOpsBase {
  static bool Integer(void* at, std::int64_t value) {
    *static_cast<std::int64_t*>(at) = value;
    return true;
  }
  static constexpr auto BeginArray = &None, BeginObject = &None, Element = &None;
  static constexpr auto Member = &NoMember;
  static constexpr DirectOps Make() { return MakeDirectOps<DirectOpsOf>(); }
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
  static constexpr auto BeginArray = &None, BeginObject = &None, Element = &None;
  static constexpr auto Member = &NoMember;
  static constexpr DirectOps Make() { return MakeDirectOps<DirectOpsOf>(); }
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
  static constexpr auto BeginArray = &None, BeginObject = &None, Element = &None;
  static constexpr auto Member = &NoMember;
  static constexpr DirectOps Make() { return MakeDirectOps<DirectOpsOf>(); }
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
  static constexpr auto BeginObject = &None;
  static constexpr auto Member = &NoMember;
  static constexpr DirectOps Make() { return MakeDirectOps<DirectOpsOf>(); }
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
  static constexpr auto Element = &None;
  static constexpr auto Member = &NoMember;
  static constexpr DirectOps Make() { return MakeDirectOps<DirectOpsOf>(); }
};

template <Record R>
struct DirectOpsOf<R> : DirectOpsBase {
  static DirectTarget BeginObject(void* at) { return {at, &kDirectOps<R>}; }
  static DirectTarget Member(void* at, std::string_view key, std::uint64_t& seen, bool& giveUp) {
    constexpr auto& keys = kFieldKeys<R>;
    std::size_t position = 0;
    while (position < keys.size() && keys[position] != key) ++position;
    if (position == keys.size()) return {};  // not a field: skipped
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
  static constexpr auto BeginArray = &None, Element = &None;
  static constexpr DirectOps Make() { return MakeDirectOps<DirectOpsOf>(); }
};

// The parser's handler: a stack of the open lists and records.
class DirectHandler {
 public:
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  using error_code = boost::system::error_code;
  using string_view = boost::json::string_view;

  explicit DirectHandler(DirectTarget root) : root_(root) {}

  bool gaveUp = false;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_object_begin(error_code&) { return Begin(false); }
  bool on_array_begin(error_code&) { return Begin(true); }
  bool on_object_end(std::size_t, error_code&) { return End(); }
  bool on_array_end(std::size_t, error_code&) { return End(); }

  bool on_key_part(string_view part, std::size_t, error_code&) {
    if (skipping_ == 0) scratch_.append(part.data(), part.size());
    return true;
  }
  bool on_key(string_view last, std::size_t, error_code&) {
    if (skipping_ > 0) return true;
    std::string_view key(last.data(), last.size());
    if (!scratch_.empty()) key = scratch_.append(last.data(), last.size());
    Frame& frame = frames_.back();
    bool duplicate = false;
    pending_ = frame.container.ops->member(frame.container.at, key, frame.seen, duplicate);
    scratch_.clear();
    return !duplicate || GiveUp();
  }

  bool on_string_part(string_view part, std::size_t, error_code&) {
    if (skipping_ == 0) scratch_.append(part.data(), part.size());
    return true;
  }
  bool on_string(string_view last, std::size_t, error_code&) {
    std::string_view text(last.data(), last.size());
    if (!scratch_.empty()) text = scratch_.append(last.data(), last.size());
    const bool taken = Scalar([&](const DirectTarget& t) { return t.ops->string(t.at, text); });
    scratch_.clear();
    return taken;
  }
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(std::int64_t value, string_view, error_code&) {
    return Scalar([&](const DirectTarget& t) { return t.ops->integer(t.at, value); });
  }
  bool on_uint64(std::uint64_t, string_view, error_code&) {
    return Scalar([](const DirectTarget&) { return false; });  // beyond int64: the tree says how
  }
  bool on_double(double value, string_view, error_code&) {
    return Scalar([&](const DirectTarget& t) { return t.ops->number(t.at, value); });
  }
  bool on_bool(bool value, error_code&) {
    return Scalar([&](const DirectTarget& t) { return t.ops->boolean(t.at, value); });
  }
  bool on_null(error_code&) {
    return Scalar([](const DirectTarget& t) { return t.ops->null(t.at); });
  }
  bool on_comment_part(string_view, error_code&) { return GiveUp(); }
  bool on_comment(string_view, error_code&) { return GiveUp(); }

 private:
  struct Frame {
    DirectTarget container;
    std::uint64_t seen = 0;
    bool isArray = false;
  };

  bool GiveUp() {
    gaveUp = true;
    return false;
  }

  // The target of the value that starts now.
  DirectTarget Next() {
    if (frames_.empty()) return std::exchange(root_, DirectTarget{});
    Frame& frame = frames_.back();
    if (frame.isArray) return frame.container.ops->element(frame.container.at);
    return std::exchange(pending_, DirectTarget{});
  }

  template <class Take>
  bool Scalar(Take take) {
    if (skipping_ > 0) return true;
    const DirectTarget target = Next();
    if (target.ops == nullptr) return true;  // a member nobody reads
    return take(target) || GiveUp();
  }

  bool Begin(bool array) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    const DirectTarget target = Next();
    if (target.ops == nullptr) {
      skipping_ = 1;
      return true;
    }
    const DirectTarget container = array ? target.ops->beginArray(target.at) : target.ops->beginObject(target.at);
    if (container.ops == nullptr) return GiveUp();
    frames_.push_back({container, 0, array});
    return true;
  }

  bool End() {
    if (skipping_ > 0) {
      --skipping_;
    } else {
      frames_.pop_back();
    }
    return true;
  }

  DirectTarget root_;
  DirectTarget pending_;
  std::vector<Frame> frames_;
  std::size_t skipping_ = 0;  // depth inside a skipped value
  std::string scratch_;       // a key or text that came in parts
};

template <Record R>
std::optional<R> DecodeDirect(std::string_view text) {
  std::optional<R> record(std::in_place);
  boost::json::basic_parser<DirectHandler> parser(ParseOptions(), DirectTarget{&*record, &kDirectOps<R>});
  boost::system::error_code ec;
  const std::size_t read = parser.write_some(false, text.data(), text.size(), ec);
  if (ec || parser.handler().gaveUp || !parser.done() ||
      text.find_first_not_of(" \t\r\n", read) != std::string_view::npos) {
    return std::nullopt;
  }
  return record;
}

}  // namespace kmcp::json::detail
