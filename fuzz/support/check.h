// Invariant checks of the fuzz targets. A broken invariant is a finding like
// a crash: the message goes to standard error and the process aborts, so
// libFuzzer keeps the input and the replay test fails.
//
//   fuzz::Check(line.ends_with('\n'), "output ends inside a line");
//   if (!decoded) fuzz::Fail("validated arguments did not decode: " + message);
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kmcp::fuzz {

[[noreturn]] inline void Fail(std::string_view what) {
  std::fprintf(stderr, "fuzz invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

inline void Check(bool holds, std::string_view what) {
  if (!holds) Fail(what);
}

}  // namespace kmcp::fuzz
