// The request context of one call: carries its cancellation.
//
// The server makes one per request; `notifications/cancelled` requests the
// stop, and whatever waits on the call's behalf (the HTTP client, above all)
// watches `stop` and gives up at once.
#pragma once

#include <stop_token>

namespace kmcp {

struct Context {
  std::stop_token stop;

  bool cancelled() const noexcept { return stop.stop_requested(); }
};

}  // namespace kmcp
