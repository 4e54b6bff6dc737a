// Test and tool support: runs a coroutine to its end on an io_context and
// gives its result, for code that is not itself a coroutine.
//
//   asio::io_context io;
//   Expected<std::string> body = RunTask(io, client->Get(ctx, "/users", {}));
//
// The io_context runs on the calling thread until the coroutine ends (other
// work on it runs meanwhile); an exception thrown by the coroutine is
// rethrown here.
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "mcp/base/task.h"

namespace kmcp {

template <class T>
T RunTask(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> result;
  std::exception_ptr failure;
  bool done = false;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(task)); },
      [&](std::exception_ptr error) {
        failure = error;
        done = true;
      });
  io.restart();
  while (!done && io.run_one() > 0) {
  }
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// On an io_context of its own.
template <class T>
T RunTask(asio::awaitable<T> task) {
  asio::io_context io;
  return RunTask(io, std::move(task));
}

}  // namespace kmcp
