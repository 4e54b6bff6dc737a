// HTTP/1.1 message pieces for the fake service: header lists and the parsing
// and formatting of message heads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kmcp::testing {

// Header fields in the order sent, duplicates kept, names as spelled.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// The first value of the named header (names compare case-insensitively).
std::optional<std::string> FindHeader(const HeaderList& headers, std::string_view name);

namespace detail {

struct RequestHead {
  std::string method;
  std::string target;  // as on the request line
  std::string version;
  HeaderList headers;
};

// Parses a request line and header fields; `head` ends before the blank line.
std::optional<RequestHead> ParseRequestHead(std::string_view head);

// "HTTP/1.1 <status> <reason>", the header fields and the blank line.
std::string FormatResponseHead(int status, const HeaderList& headers);

}  // namespace detail
}  // namespace kmcp::testing
