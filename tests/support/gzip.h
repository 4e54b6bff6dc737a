// Gzip for the fake service's compressed answers ("Content-Encoding: gzip").
//
//   service.Answer("GET", "/users", 200, Gzip(body), {{"Content-Encoding", "gzip"}});
#pragma once

#include <string>
#include <string_view>

namespace kmcp::testing {

// `data` in the gzip format, compressed as small as zlib makes it.
std::string Gzip(std::string_view data);

}  // namespace kmcp::testing
