// JSON text for the sandbox: compact answers written the way a web service
// writes them (fractions as "12.5", never "1.25E1"), and an indented form for
// people reading a terminal.
//
//   boost::json::value v = {{"hours", 12.5}, {"mins", 750}};
//   Compact(v);  // {"hours":12.5,"mins":750}
//   Pretty(v);   // small objects stay on one line, larger ones are indented
#pragma once

#include <boost/json.hpp>

#include <cstddef>
#include <string>

namespace kmcp::sandbox {

// One line, no blanks; object keys in insertion order.
std::string Compact(const boost::json::value& value);

// Indented by two spaces per level; an object or array whose compact form
// (with ", " and ": ") fits in `width` columns stays on one line.
std::string Pretty(const boost::json::value& value, std::size_t width = 100);

}  // namespace kmcp::sandbox
