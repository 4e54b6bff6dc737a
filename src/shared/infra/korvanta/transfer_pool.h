// The client's connection pool: one curl multi handle, driven by the event
// loop through curl's socket interface. curl says which sockets to watch and
// when its next timeout is due; the loop waits on them and hands each event
// back with curl_multi_socket_action. No thread of its own, no polling.
//
//   TransferPool pool(io);
//   Transfer transfer;                // filled in by the caller
//   transfer.easy = *pool.Acquire();  // options set on it by the caller
//   co_await pool.Perform(transfer);  // transfer.result, .status, ... set
//   pool.Release(transfer.easy);
//
// Everything here runs on the loop's thread, the cancellation included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <curl/curl.h>

#include "mcp/base/error.h"

namespace kmcp::korvanta::detail {

namespace asio = boost::asio;

// One request's state while curl runs it; OnBody and OnHeader (client.cpp)
// fill in the answer, the pool the outcome.
struct Transfer {
  CURL* easy = nullptr;
  long expectedStatus = 200;
  // The body of the answer: whole for the expected status, else its first
  // `quoteKept` bytes, which are all an error text quotes.
  std::string response;
  std::size_t quoteKept = 0;
  char error[CURL_ERROR_SIZE] = {};
  bool bodyPhase = false;  // the head of the final answer has arrived
  bool locationSeen = false;
  std::uint64_t bodyBytes = 0;  // decoded bytes of the answer so far
  bool quoteOnly = false;       // the answer's status is not the expected one
  bool tooLarge = false;        // stopped at the body limit

  // The outcome, set once the transfer has ended.
  bool done = false;
  bool cancelled = false;
  CURLcode result = CURLE_OK;
  long status = 0;

  // Resumes the waiting coroutine.
  asio::any_completion_handler<void()> onDone;
};

class TransferPool {
 public:
  explicit TransferPool(asio::io_context& io);
  ~TransferPool();
  TransferPool(const TransferPool&) = delete;
  TransferPool& operator=(const TransferPool&) = delete;

  // An easy handle for one request; creates the multi handle on first use.
  Expected<CURL*> Acquire();
  // Back to the pool once the transfer has ended, its options reset.
  void Release(CURL* easy);

  // Runs the transfer until it ends or is cancelled; sets its outcome.
  asio::awaitable<void> Perform(Transfer& transfer);
  // Ends the transfer at once as cancelled (a no-op once it has ended);
  // removing a handle in mid-transfer closes its connection or resets its
  // HTTP/2 stream.
  void Cancel(Transfer& transfer);

  // Trusted roots from the environment, read when the pool starts.
  const std::string& caFile() const { return caFile_; }
  const std::string& caDir() const { return caDir_; }

  // For the easy handle's CURLOPT_OPENSOCKETFUNCTION / CLOSESOCKETFUNCTION
  // with the pool as their data: the pool knows every socket curl opens.
  static curl_socket_t OnOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address);
  static int OnCloseSocket(void* user, curl_socket_t socket);

 private:
  struct Watch;

  static int OnSocket(CURL* easy, curl_socket_t socket, int what, void* user, void* socketData);
  static int OnTimer(CURLM* multi, long timeoutMs, void* user);
  void Arm(const std::shared_ptr<Watch>& watch);
  void Act(curl_socket_t socket, int events);
  void Complete(Transfer& transfer, CURLcode result, bool cancelled);
  void RetireConnection(CURL* easy);
  void Forget(curl_socket_t socket);

  asio::io_context& io_;
  CURLM* multi_ = nullptr;
  asio::steady_timer timer_;
  std::vector<CURL*> idle_;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  std::vector<curl_socket_t> opened_;  // the sockets curl opened through OnOpenSocket
  std::string caFile_;
  std::string caDir_;
};

}  // namespace kmcp::korvanta::detail
