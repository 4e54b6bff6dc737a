// Errors as values.
//
// Every layer below the MCP boundary returns `Expected<T>`; a failure carries
// one message, and each layer that passes it on prefixes its own words with
// `Wrap`, so the final text reads from the outermost layer inwards:
//
//   auto body = client.Get(ctx, path, query);
//   if (!body) return std::unexpected(Wrap(body.error(), "failed to get project {}", id));
//   // -> "failed to get project 42: unexpected status code 404: ..."
#pragma once

#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace kmcp {

class [[nodiscard]] Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const noexcept { return message_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
};

// A result or an error; must be used, so that no failure is dropped unseen.
template <class T>
class [[nodiscard]] Expected : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  using std::expected<T, Error>::operator=;
};

// An error whose message is the formatted text.
template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// An error reading "<formatted prefix>: <inner message>".
template <class... Args>
Error Wrap(const Error& inner, fmt::format_string<Args...> format, Args&&... args) {
  std::string message = fmt::format(format, std::forward<Args>(args)...);
  message += ": ";
  message += inner.message();
  return Error(std::move(message));
}

// The same as an unexpected value, for `return Unexpected(...)` in functions
// returning Expected<T>.
inline std::unexpected<Error> Unexpected(Error error) { return std::unexpected(std::move(error)); }

}  // namespace kmcp
