/*
 * Writes boost::json values as text in two forms. Compact walks the value recursively with no
 * blanks. Pretty first renders each object or array as a spaced one-liner, and splits it across
 * indented lines only when that line would pass the width. Both forms write doubles through
 * AppendDouble and everything else through boost::json::serialize.
 */
#include "sandbox/json_text.h"

#include <charconv>
#include <cmath>

namespace kmcp::sandbox {
namespace {

void AppendDouble(std::string& out, double number) {
  if (!std::isfinite(number)) {
    out += "null";  // JSON has no NaN or infinity
    return;
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out += text;
  // A double keeps a fraction part so readers see its kind: 12 -> 12.0.
  if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

// Only doubles are written differently; integers, strings, booleans and null use boost's own
// serialization.
void AppendScalar(std::string& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::double_:
      AppendDouble(out, value.get_double());
      break;
    default:
      out += boost::json::serialize(value);
  }
}

// `spaced` writes ", " and ": " between members, for the one-line pretty form.
void AppendCompact(std::string& out, const boost::json::value& value, bool spaced) {
  if (const auto* object = value.if_object()) {
    out += '{';
    bool first = true;
    for (const auto& member : *object) {
      if (!first) out += spaced ? ", " : ",";
      first = false;
      // Serializing the key as a json::string adds the quotes and escapes it the same way string
      // values are escaped.
      out += boost::json::serialize(boost::json::string(member.key()));
      out += spaced ? ": " : ":";
      AppendCompact(out, member.value(), spaced);
    }
    out += '}';
  } else if (const auto* array = value.if_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : *array) {
      if (!first) out += spaced ? ", " : ",";
      first = false;
      AppendCompact(out, element, spaced);
    }
    out += ']';
  } else {
    AppendScalar(out, value);
  }
}

// Display columns: a UTF-8 lead byte counts as one column (wide characters
// are close enough for deciding where to break).
std::size_t Columns(std::string_view text) {
  std::size_t columns = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 sequence and are not counted. So "高橋", six bytes,
  // counts as two columns.
  for (unsigned char c : text) columns += (c & 0xC0) != 0x80 ? 1 : 0;
  return columns;
}

void AppendPretty(std::string& out, const boost::json::value& value, std::size_t indent, std::size_t width) {
  std::string oneLine;
  AppendCompact(oneLine, value, true);
  // Scalars and empty containers are always written on one line. A container breaks only when its
  // indent plus one-line width exceeds `width`. At indent 4 and width 100, a 97-column object
  // breaks; a 96-column one does not.
  const bool container = value.is_object() || value.is_array();
  if (!container || indent + Columns(oneLine) <= width || (value.is_object() && value.get_object().empty()) ||
      (value.is_array() && value.get_array().empty())) {
    out += oneLine;
    return;
  }
  const std::string inner(indent + 2, ' ');
  if (const auto* object = value.if_object()) {
    out += "{\n";
    bool first = true;
    for (const auto& member : *object) {
      if (!first) out += ",\n";
      first = false;
      out += inner;
      out += boost::json::serialize(boost::json::string(member.key()));
      out += ": ";
      // A child's fit is judged at its own indent plus two, without counting the key written
      // before it on the same line.
      AppendPretty(out, member.value(), indent + 2, width);
    }
    out += '\n' + std::string(indent, ' ') + '}';
  } else {
    out += "[\n";
    bool first = true;
    for (const auto& element : value.get_array()) {
      if (!first) out += ",\n";
      first = false;
      out += inner;
      AppendPretty(out, element, indent + 2, width);
    }
    out += '\n' + std::string(indent, ' ') + ']';
  }
}

}  // namespace

std::string Compact(const boost::json::value& value) {
  std::string out;
  AppendCompact(out, value, false);
  return out;
}

std::string Pretty(const boost::json::value& value, std::size_t width) {
  std::string out;
  AppendPretty(out, value, 0, width);
  return out;
}

}  // namespace kmcp::sandbox
