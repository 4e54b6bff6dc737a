// Text forms that error messages of the protocol use: %q for quoted texts and
// %v for values, as the messages clients already know are written.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace kmcp::json {

// A double-quoted, escaped text: printable characters kept, `"` and `\`
// escaped, control and unprintable characters as \n, \x1b or \u2028 forms.
std::string Quote(std::string_view text);

// A list of texts as ["a" "b"].
std::string QuoteList(std::span<const std::string> texts);

// How a message names a true or false: the readers of records say "bool",
// the checks of a JSON-RPC message "boolean".
enum class BoolName { kBool, kBoolean };

// The name of a value's JSON kind in messages: "null", "bool" or "boolean",
// "number", "string", "array" or "object".
std::string_view KindName(const boost::json::value& value, BoolName boolName = BoolName::kBool);

// A JSON value in its plain text form: a text without quotes, numbers in
// decimal, <nil> for null, [a b] for lists and map[k:v] for objects.
std::string FormatValue(const boost::json::value& value);

}  // namespace kmcp::json
