/*
 * Drives Boost.JSON's push parser with a handler that writes each value straight through the
 * DirectOps table of its target. A stack of frames follows the open arrays and records. A key asks
 * the current record for its member's target and holds it as pending for the next value, while
 * each array value gets a new element. Values under keys the record does not name are skipped by
 * counting nesting depth. Any refusal sets gaveUp and stops the parser, and ParseDirect then
 * reports failure.
 */
#include "mcp/json/direct_decode.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>

#include "mcp/json/lone_surrogates.h"
#include "mcp/json/parse.h"

namespace kmcp::json::detail {
namespace {

// The parser's handler: a stack of the open lists and records.
class DirectHandler {
 public:
  // The handler sets no size limits of its own.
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
    // Parts of a key are gathered in scratch_ until on_key; while skipping they are dropped.
    if (skipping_ == 0) scratch_.append(part.data(), part.size());
    return true;
  }
  bool on_key(string_view last, std::size_t, error_code&) {
    if (skipping_ > 0) return true;
    std::string_view key(last.data(), last.size());
    // Only a key that came in parts is copied; a whole key is used in place.
    if (!scratch_.empty()) key = scratch_.append(last.data(), last.size());
    Frame& frame = frames_.back();
    bool duplicate = false;
    // member sets pending_; a key the record does not name gives null ops, so its value is
    // skipped.
    pending_ = frame.container.ops->member(frame.container.at, key, frame.seen, duplicate);
    scratch_.clear();
    // A duplicate key makes the parse give up.
    return !duplicate || GiveUp();
  }

  bool on_string_part(string_view part, std::size_t, error_code&) {
    if (skipping_ == 0) scratch_.append(part.data(), part.size());
    return true;
  }
  // This also runs while skipping; scratch_ is then empty and Scalar accepts the text unread.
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
    // Every uint64 gives up, even for a double field.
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
  // Any comment the parser reports makes it give up.
  bool on_comment_part(string_view, error_code&) { return GiveUp(); }
  bool on_comment(string_view, error_code&) { return GiveUp(); }

 private:
  struct Frame {
    DirectTarget container;
    // Bits of the fields already set in this record, passed to member by reference; unused for
    // arrays.
    std::uint64_t seen = 0;
    bool isArray = false;
  };

  bool GiveUp() {
    gaveUp = true;
    return false;
  }

  // The target of the value that starts now.
  DirectTarget Next() {
    // The root target is handed out once and left empty after.
    if (frames_.empty()) return std::exchange(root_, DirectTarget{});
    Frame& frame = frames_.back();
    if (frame.isArray) return frame.container.ops->element(frame.container.at);
    // Each pending target is used by exactly one value.
    return std::exchange(pending_, DirectTarget{});
  }

  template <class Take>
  bool Scalar(Take take) {
    if (skipping_ > 0) return true;
    const DirectTarget target = Next();
    if (target.ops == nullptr) return true;  // a member nobody reads
    // GiveUp returns false, which stops the parser.
    return take(target) || GiveUp();
  }

  bool Begin(bool array) {
    if (skipping_ > 0) {
      // A container inside a skipped value deepens the count that End undoes.
      ++skipping_;
      return true;
    }
    const DirectTarget target = Next();
    if (target.ops == nullptr) {
      // A skipped container starts at depth 1; its matching end brings the depth back to 0.
      skipping_ = 1;
      return true;
    }
    // ops comes back null when the field cannot take this kind, such as an object into a string.
    const DirectTarget container = array ? target.ops->beginArray(target.at) : target.ops->beginObject(target.at);
    if (container.ops == nullptr) return GiveUp();
    frames_.push_back({container, 0, array});
    return true;
  }

  bool End() {
    if (skipping_ > 0) {
      --skipping_;
    } else {
      // Only containers that pushed a frame pop one; skipped ones only lower the depth.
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

}  // namespace

bool ParseDirect(std::string_view text, DirectTarget root) {
  const std::optional<std::string> mended = MendLoneSurrogates(text);
  // text now views mended, which must outlive the parse.
  if (mended) text = *mended;
  boost::json::basic_parser<DirectHandler> parser(ParseOptions(), root);
  boost::system::error_code ec;
  // With more set to false the text is parsed as complete; read counts the characters consumed,
  // and only whitespace may follow, so "{} x" fails.
  const std::size_t read = parser.write_some(false, text.data(), text.size(), ec);
  return !ec && !parser.handler().gaveUp && parser.done() &&
         text.find_first_not_of(" \t\r\n", read) == std::string_view::npos;
}

}  // namespace kmcp::json::detail
