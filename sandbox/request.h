// What the sandbox's API needs of an HTTP request: its query parsed as a
// form, and a refusal that ends the request with a status and a JSON error.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kmcp::sandbox {

// Thrown inside the API while a request is being answered and turned into
// the answer {"error":{"code":...,"message":...}} with `status` at its edge;
// it never leaves SandboxApi::Handle.
struct Refusal : std::runtime_error {
  Refusal(int status, std::string code, const std::string& message)
      : std::runtime_error(message), status(status), code(std::move(code)) {}
  int status;
  std::string code;
};

// 400, for a query value the API does not accept.
[[noreturn]] void RefuseParameter(const std::string& message);

// A form-encoded query ("a=1&b=x+y&a=2"), keys kept in order with repeats.
class Query {
 public:
  Query() = default;
  static Query Parse(std::string_view raw);

  bool Has(std::string_view key) const;
  // The last value of `key`.
  std::optional<std::string> One(std::string_view key) const;
  // An integer value of `key`; a value that is not a decimal integer is refused.
  std::optional<std::int64_t> Int(std::string_view key) const;
  // A true/false value; "true"/"1" and "false"/"0".
  std::optional<bool> Bool(std::string_view key) const;
  // Every text given as `key` or `key[]`, each value possibly a
  // comma-separated list, in order.
  std::vector<std::string> Strings(std::string_view key) const;
  // Every integer given as `key` or `key[]`, each value possibly a
  // comma-separated list, in order.
  std::vector<std::int64_t> Ints(std::string_view key) const;

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// Splits a search text into its words (ASCII blanks and the ideographic
// space) and tells whether every word occurs in `haystack`, ignoring the case
// of ASCII letters. No words match everything.
class SearchText {
 public:
  explicit SearchText(std::string_view text);
  bool Matches(std::string_view haystack) const;

 private:
  std::vector<std::string> words_;
};

std::string AsciiLower(std::string_view text);

// The number of characters (UTF-8 code points) in `text`.
std::size_t CharCount(std::string_view text);

}  // namespace kmcp::sandbox
