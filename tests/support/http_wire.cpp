/*
 * Reads and writes HTTP/1.1 message heads for the fake service. ParseRequestHead splits a
 * CRLF-separated head into method, target, version and trimmed header fields. FormatResponseHead
 * writes a status line with a fixed reason phrase, then the fields. FindHeader looks fields up by
 * name, ignoring case.
 */
#include "tests/support/http_wire.h"

#include <algorithm>
#include <cctype>

namespace kmcp::testing {

// Lengths must match; each byte is lowered through unsigned char so that bytes above 127 are valid
// std::tolower arguments.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

// Scans in sent order, so among duplicates the earliest field wins.
std::optional<std::string> FindHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

namespace detail {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Unlisted codes still get a reason, e.g. 418 is written as "HTTP/1.1 418 Status".
    default: return "Status";
  }
}

}  // namespace

std::optional<RequestHead> ParseRequestHead(std::string_view head) {
  RequestHead out;
  // Pops one line and its CRLF off `head`; a last line without CRLF takes the rest and leaves
  // `head` empty.
  auto nextLine = [&head]() {
    auto end = head.find("\r\n");
    std::string_view line = head.substr(0, end);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
    return line;
  };
  std::string_view requestLine = nextLine();
  auto sp1 = requestLine.find(' ');
  // The method ends at the first space and the version starts after the last, so a target
  // containing spaces stays whole; a line with only one space gives sp2 == sp1 and is rejected.
  auto sp2 = requestLine.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  out.method = requestLine.substr(0, sp1);
  out.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  out.version = requestLine.substr(sp2 + 1);
  if (out.method.empty() || out.target.empty() || !out.version.starts_with("HTTP/")) return std::nullopt;
  while (!head.empty()) {
    std::string_view line = nextLine();
    auto colon = line.find(':');
    // A line with no colon or with an empty name fails the whole parse; empty values are kept.
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    out.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
  }
  return out;
}

std::string FormatResponseHead(int status, const HeaderList& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
  out += Reason(status);
  out += "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  return out;
}

}  // namespace detail
}  // namespace kmcp::testing
