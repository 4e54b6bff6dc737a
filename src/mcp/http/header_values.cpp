/*
 * Parses and checks the header values the endpoint relies on: bearer credentials, media-type
 * lists, values mirrored from the body, and Origin. MediaTypes splits a list on commas, drops
 * parameters after ';' and lowers the case; WantsEventStream and IsJsonMediaType both read its
 * output. OriginAllowed accepts an exact case-insensitive match from the configured list, else
 * only a bare http(s) origin whose host IsLoopbackHost recognises. Nothing keeps state, and
 * BearerToken's result is a view into its argument.
 */
#include "mcp/http/header_values.h"

#include <algorithm>
#include <cctype>

#include <boost/asio/ip/address.hpp>

#include "mcp/base/base64.h"

namespace kmcp::mcp::http {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Casts to unsigned char because tolower on a negative char is undefined.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  // A value of only spaces and tabs trims to empty.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The media types of a list such as Accept, parameters dropped, lower case.
std::vector<std::string> MediaTypes(std::string_view list) {
  std::vector<std::string> types;
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    // With no comma left the whole remainder is the last item. For example,
    // "text/event-stream;q=1, Application/JSON" gives "text/event-stream" and "application/json";
    // empty items are dropped.
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    item = Trim(item.substr(0, item.find(';')));
    std::string type(item);
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!type.empty()) types.push_back(std::move(type));
  }
  return types;
}

}  // namespace

std::optional<std::string_view> BearerToken(std::string_view authorization) {
  authorization = Trim(authorization);
  constexpr std::string_view kScheme = "bearer";
  // Needs "bearer" in any case followed by a space or tab. "Bearer abc" gives "abc"; "Bearerabc",
  // and "Bearer " (which trims to just the scheme), give nullopt.
  if (authorization.size() <= kScheme.size() || !EqualsIgnoringCase(authorization.substr(0, kScheme.size()), kScheme) ||
      (authorization[kScheme.size()] != ' ' && authorization[kScheme.size()] != '\t')) {
    return std::nullopt;
  }
  const std::string_view token = Trim(authorization.substr(kScheme.size()));
  if (token.empty()) return std::nullopt;
  return token;
}

std::optional<std::string> DecodeMirroredValue(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // Only visible ASCII and tab are allowed; any other byte refuses the whole value.
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
  }
  constexpr std::string_view kPrefix = "=?base64?";
  constexpr std::string_view kSuffix = "?=";
  // A value wrapped as "=?base64?...?=" is unwrapped and its decoding returned; any other value is
  // returned as it stands.
  if (value.size() >= kPrefix.size() + kSuffix.size() && value.starts_with(kPrefix) && value.ends_with(kSuffix)) {
    return Base64Decode(value.substr(kPrefix.size(), value.size() - kPrefix.size() - kSuffix.size()));
  }
  return std::string(value);
}

bool IsLoopbackHost(std::string_view host) {
  if (EqualsIgnoringCase(host, "localhost")) return true;
  // Brackets are stripped so "[::1]" parses as an IPv6 address. Names other than localhost are
  // never resolved, so they fail to parse and count as not loopback.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(host), ec);
  return !ec && address.is_loopback();
}

bool OriginAllowed(std::string_view origin, const std::vector<std::string>& allowed) {
  origin = Trim(origin);
  for (const auto& entry : allowed) {
    if (EqualsIgnoringCase(origin, entry)) return true;
  }
  // scheme "://" host [":" port], nothing after.
  const auto schemeEnd = origin.find("://");
  if (schemeEnd == std::string_view::npos) return false;
  const std::string_view scheme = origin.substr(0, schemeEnd);
  if (!EqualsIgnoringCase(scheme, "http") && !EqualsIgnoringCase(scheme, "https")) return false;
  std::string_view rest = origin.substr(schemeEnd + 3);
  if (rest.find('/') != std::string_view::npos) return false;
  std::string_view host = rest;
  std::string_view port;
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(0, close + 1);
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    port = rest;
  } else if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon);
  }
  // Only digits after the colon: in "http://localhost:80@evil.example" the
  // host is evil.example, "localhost:80" being user information.
  if (!port.empty() && (port.size() == 1 || port.find_first_not_of("0123456789", 1) != std::string_view::npos)) {
    return false;
  }
  return IsLoopbackHost(host);
}

bool WantsEventStream(std::string_view accept) {
  bool stream = false;
  for (const auto& type : MediaTypes(accept)) {
    // application/json anywhere wins, so "text/event-stream, application/json" gives false.
    if (type == "application/json") return false;
    stream = stream || type == "text/event-stream";
  }
  return stream;
}

bool IsJsonMediaType(std::string_view contentType) {
  const auto types = MediaTypes(contentType);
  // Exactly one type is allowed: "application/json; charset=utf-8" passes, a list of two does not.
  return types.size() == 1 && types.front() == "application/json";
}

}  // namespace kmcp::mcp::http
