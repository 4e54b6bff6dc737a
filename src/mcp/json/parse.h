// Reading JSON text with the limits every reader of this program uses.
#pragma once

#include <string_view>

#include <boost/json/parse_options.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include "mcp/base/error.h"

namespace kmcp::json {

// Nesting deeper than this is refused instead of risking the stack; it is
// far beyond what any protocol message or service answer holds.
inline constexpr std::size_t kMaxDepth = 10000;

// Invalid UTF-8 is accepted on reading: decoders and the writer turn it into
// U+FFFD, so it is never passed on raw.
boost::json::parse_options ParseOptions();

// One whole JSON text; anything after the value but white space is an error.
// Lone surrogate escapes read as U+FFFD (lone_surrogates.h).
// `storage` may be an arena for a tree that is read once and dropped.
Expected<boost::json::value> Parse(std::string_view text, boost::json::storage_ptr storage = {});

}  // namespace kmcp::json
