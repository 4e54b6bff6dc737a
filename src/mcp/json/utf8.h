// UTF-8 helpers shared by the writer and the decoder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kmcp::json {

// Length of the well-formed UTF-8 sequence starting at text[i] (1 to 4), or 0
// when the bytes there are not one (overlong forms and surrogates included).
std::size_t ValidUtf8SequenceLength(std::string_view text, std::size_t i) noexcept;

// The text with every invalid byte replaced by U+FFFD, as JSON decoders of
// other languages do; valid text comes back unchanged.
std::string ToValidUtf8(std::string_view text);
bool IsValidUtf8(std::string_view text) noexcept;

}  // namespace kmcp::json
