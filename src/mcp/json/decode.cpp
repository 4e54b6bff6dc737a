#include "mcp/json/decode.h"

#include <cmath>
#include <limits>

#include "mcp/json/go_format.h"
#include "mcp/json/utf8.h"

namespace kmcp::json::detail {
namespace {

std::string Target(const DecodePath& path) {
  const std::string text = path.Text();
  return text.empty() ? std::string("value") : "field " + text;
}

Error NumberError(const boost::json::value& value, std::string_view type, const DecodePath& path) {
  std::string number = FormatValue(value);
  // An integral double was written with a fraction or exponent: show that.
  if (value.is_double() && number.find_first_of(".eIN") == std::string::npos) number += ".0";
  return Errorf("json: cannot unmarshal number {} into {} of type {}", number, Target(path), type);
}

}  // namespace

std::string DecodePath::Text() const {
  std::string text;
  for (const auto key : keys_) {
    if (!text.empty()) text += '.';
    text += key;
  }
  return text;
}

Error KindError(const boost::json::value& value, std::string_view type, const DecodePath& path) {
  return Errorf("json: cannot unmarshal {} into {} of type {}", KindName(value), Target(path), type);
}

Expected<std::int64_t> DecodeInt(const boost::json::value& value, DecodeOptions options,
                                 const DecodePath& path) {
  if (value.is_int64()) return value.get_int64();
  if (value.is_uint64()) return Unexpected(NumberError(value, "int64", path));
  if (!value.is_double()) return Unexpected(KindError(value, "int64", path));
  const double number = value.get_double();
  // Validated arguments hold numbers as doubles: any integral one (5.0, 5e0,
  // 1e17) reads as the integer it equals, and only one outside the 64-bit
  // range fails. (An integer literal in that range is an int64 already.)
  if (options.integralNumbersAsIntegers && std::isfinite(number) && std::trunc(number) == number &&
      number >= -0x1p63 && number < 0x1p63) {
    return static_cast<std::int64_t>(number);
  }
  return Unexpected(NumberError(value, "int64", path));
}

Expected<double> DecodeDouble(const boost::json::value& value, const DecodePath& path) {
  if (value.is_int64()) return static_cast<double>(value.get_int64());
  if (value.is_uint64()) return static_cast<double>(value.get_uint64());
  if (!value.is_double()) return Unexpected(KindError(value, "float64", path));
  const double number = value.get_double();
  if (!std::isfinite(number)) return Unexpected(NumberError(value, "float64", path));
  return number;
}

}  // namespace kmcp::json::detail
