// The wire writer: compact JSON with the output rules of the protocol.
//
// Boost.JSON's own serializer is not used for output because these rules are
// the protocol's, not a library default:
//   - strings: `<`, `>`, `&`, U+2028 and U+2029 written as \u003c-style
//     escapes; invalid UTF-8 written as \ufffd;
//   - numbers: integers exactly; doubles in the shortest form that reads back,
//     integral values without fraction or exponent, exponent form only below
//     1e-6 or from 1e21 ("1e-7", "1e+21");
//   - objects: keys in insertion order, or in ascending byte order at every
//     level when `sortKeys` is set (tool output, request bodies).
//
//   std::string out;
//   json::Write(out, value, {.sortKeys = true});
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace kmcp::json {

struct WriteOptions {
  bool sortKeys = false;
  // Writing stops, early and leaving a part, once the output has passed this
  // many bytes; the caller sees it by the size.
  std::size_t limit = static_cast<std::size_t>(-1);
};

void Write(std::string& out, const boost::json::value& value, WriteOptions options = {});
std::string Serialize(const boost::json::value& value, WriteOptions options = {});

// Bytes a string carries as they are: printable ASCII but for the quote, the
// backslash and the three characters HTML gives a meaning.
constexpr bool IsPlainByte(unsigned char byte) {
  return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\' && byte != '<' && byte != '>' &&
         byte != '&';
}

// Pieces of the writer, for callers that build JSON text by hand.
void WriteString(std::string& out, std::string_view text);
void WriteDouble(std::string& out, double number);

// Writes a JSON text that this writer made (Write, WriteRecord) as a JSON
// string, as WriteString would, only faster: such a text holds no control
// byte, no invalid UTF-8 and no <, >, &, U+2028 or U+2029, so only its quotes
// and backslashes need escaping.
void WriteWrittenTextAsString(std::string& out, std::string_view text);

}  // namespace kmcp::json
