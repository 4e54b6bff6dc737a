// The request context of one call: carries its cancellation, and where the
// layers below a tool note what they did for the call's log line.
//
// The server makes one per request; `notifications/cancelled` requests the
// stop, on the server's event loop, and whatever waits on the call's behalf
// (the HTTP client, above all) watches `stop` and gives up at once.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kmcp {

// One fact about a call ("status": 200), for its log line. Only names, codes
// and sizes: never an argument value, a body or a secret.
struct CallNote {
  std::string key;
  std::variant<std::string, std::int64_t> value;
  bool detail = false;  // logged only at the debug level
};

struct Context {
  std::stop_token stop;
  // Where notes go; null when nobody logs the call.
  std::vector<CallNote>* notes = nullptr;
  // The caller's own API token, when the transport carries one (HTTP): the
  // service is called with it instead of the process's. It lives as long as
  // the request, and no longer.
  std::string_view token{};

  bool cancelled() const noexcept { return stop.stop_requested(); }

  void Note(std::string key, std::variant<std::string, std::int64_t> value, bool detail = false) const {
    if (notes != nullptr) notes->push_back({std::move(key), std::move(value), detail});
  }
};

}  // namespace kmcp
