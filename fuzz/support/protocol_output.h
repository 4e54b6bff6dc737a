// What may appear on the server's standard output: nothing but whole lines,
// each one JSON-RPC 2.0 message in strict JSON (valid UTF-8), or, answering a
// batch, a non-empty array of such messages.
//
//   fuzz::CheckProtocolOutput(written);   // aborts with the offending line
//
// A message is an answer ("jsonrpc" "2.0", a text or number "id", and either
// a "result" object or an "error" object holding exactly an integer "code"
// and a text "message") or a request of the server (an integer "id" and a
// text "method", as the keep-alive ping).
#pragma once

#include <string_view>

namespace kmcp::fuzz {

void CheckProtocolOutput(std::string_view output);

}  // namespace kmcp::fuzz
