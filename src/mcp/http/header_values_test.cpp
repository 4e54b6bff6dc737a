#include "mcp/http/header_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kmcp::mcp::http {
namespace {

TEST(HeaderValues, BearerToken) {
  const struct {
    std::string_view authorization;
    std::optional<std::string_view> token;
  } cases[] = {
      {"Bearer kvt_1", "kvt_1"},     {"bearer kvt_1", "kvt_1"},
      {"BEARER\tkvt_1", "kvt_1"},    {"  Bearer   kvt_1  ", "kvt_1"},
      {"Bearer", std::nullopt},      {"Bearer    ", std::nullopt},
      {"Bearerkvt_1", std::nullopt}, {"Basic a3Z0XzE6", std::nullopt},
      {"Token kvt_1", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authorization);
    EXPECT_EQ(BearerToken(c.authorization), c.token);
  }
}

TEST(HeaderValues, DecodeMirroredValue) {
  const struct {
    std::string_view header;
    std::optional<std::string> value;
  } cases[] = {
      {"list_users", "list_users"},
      {"with space\tand tab", "with space\tand tab"},
      {"=?base64?bGlzdF91c2Vycw==?=", "list_users"},
      {"=?base64?SGVsbG8sIOS4lueVjA==?=", "Hello, 世界"},
      {"=?base64?IHBhZGRlZCA=?=", " padded "},
      // A plain value that looks like the sentinel travels encoded.
      {"=?base64?PT9iYXNlNjQ/bGl0ZXJhbD89?=", "=?base64?literal?="},
      {"=?base64?"
       "?=",
       ""},  // (split: "??=" would be a trigraph)
      // The markers are lower case; anything else is a plain value.
      {"=?BASE64?bGlzdA==?=", "=?BASE64?bGlzdA==?="},
      {"=?base64?bGlzdA==", "=?base64?bGlzdA=="},
      {"=?base64?not base64?=", std::nullopt},
      {"=?base64?bGlzdA?=", std::nullopt},
      {"line\nbreak", std::nullopt},
      {"del\x7f", std::nullopt},
      {"名前", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(DecodeMirroredValue(c.header), c.value);
  }
  // A NUL inside the value, which a string literal would cut.
  EXPECT_EQ(DecodeMirroredValue(std::string_view("nul\0byte", 8)), std::nullopt);
}

TEST(HeaderValues, IsLoopbackHost) {
  for (const std::string_view host :
       {"localhost", "LocalHost", "127.0.0.1", "127.8.9.10", "::1", "[::1]", "0:0:0:0:0:0:0:1"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (const std::string_view host :
       {"0.0.0.0", "::", "[::]", "192.168.1.5", "localhost.example", "[::1", "", "128.0.0.1"}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

TEST(HeaderValues, OriginAllowed) {
  const std::vector<std::string> allowed = {"https://app.example.com"};
  const struct {
    std::string_view origin;
    bool allowed;
  } cases[] = {
      {"http://localhost", true},
      {"http://localhost:5173", true},
      {"HTTP://LOCALHOST:5173", true},
      {"https://127.0.0.1:8443", true},
      {"http://127.44.0.9", true},
      {"http://[::1]", true},
      {"http://[::1]:3000", true},
      {"https://app.example.com", true},
      {"HTTPS://App.Example.COM", true},
      // Another port, host or scheme than the one allowed.
      {"https://app.example.com:8443", false},
      {"http://app.example.com", false},
      {"https://app.example.com.evil.example", false},
      {"https://evil.example", false},
      // Loopback look-alikes.
      {"http://localhost.evil.example", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://0.0.0.0:8080", false},
      {"http://[::2]:3000", false},
      {"http://[::1", false},
      {"http://[::1]x", false},
      {"http://::1", false},
      // A host before "@" is user information; the host is what follows.
      {"http://127.0.0.1@evil.example", false},
      {"http://localhost:80@evil.example", false},
      {"http://[::1]:80@evil.example", false},
      {"http://localhost:abc", false},
      // An origin has no path, and only http and https are served.
      {"http://localhost/", false},
      {"http://localhost:5173/app", false},
      {"file://localhost", false},
      {"localhost", false},
      {"null", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(OriginAllowed(c.origin, allowed), c.allowed);
  }
  EXPECT_FALSE(OriginAllowed("https://app.example.com", {}));
}

TEST(HeaderValues, WantsEventStreamAndIsJsonMediaType) {
  const struct {
    std::string_view accept;
    bool stream;
  } accepts[] = {
      {"text/event-stream", true},
      {"Text/Event-Stream; charset=utf-8", true},
      {"text/html, text/event-stream", true},
      {"application/json, text/event-stream", false},
      {"text/event-stream, application/json;q=0.1", false},
      {"application/json", false},
      {"*/*", false},
      {"text/*", false},
      {"", false},
  };
  for (const auto& c : accepts) EXPECT_EQ(WantsEventStream(c.accept), c.stream) << c.accept;

  const struct {
    std::string_view contentType;
    bool json;
  } types[] = {
      {"application/json", true},
      {"Application/JSON; charset=utf-8", true},
      {" application/json ", true},
      {"application/json-seq", false},
      {"application/jsonx", false},
      {"text/json", false},
      {"application/json, text/plain", false},
      {"text/plain", false},
      {"", false},
  };
  for (const auto& c : types) EXPECT_EQ(IsJsonMediaType(c.contentType), c.json) << c.contentType;
}

}  // namespace
}  // namespace kmcp::mcp::http
