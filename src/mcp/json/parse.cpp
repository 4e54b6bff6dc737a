/*
 * Reads one JSON text with the program's depth limit and with invalid UTF-8 allowed. It mends lone
 * surrogate escapes first, then maps reader errors to the program's two message forms.
 */
#include "mcp/json/parse.h"

#include <boost/json/parse.hpp>

#include "mcp/json/lone_surrogates.h"

namespace kmcp::json {

boost::json::parse_options ParseOptions() {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  options.allow_invalid_utf8 = true;
  return options;
}

Expected<boost::json::value> Parse(std::string_view text, boost::json::storage_ptr storage) {
  const std::optional<std::string> mended = MendLoneSurrogates(text);
  // text now views the mended copy, which lives until the function returns and so outlasts the
  // parse.
  if (mended) text = *mended;
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(text, ec, std::move(storage), ParseOptions());
  if (ec) {
    // Empty or all-whitespace input gets its own message; any other failure reports the reader's
    // message after a prefix.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      return Unexpected(Error("unexpected end of JSON input"));
    }
    return Unexpected(Errorf("invalid JSON: {}", ec.message()));
  }
  return value;
}

}  // namespace kmcp::json
