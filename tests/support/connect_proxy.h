// A loopback HTTP proxy that only tunnels (CONNECT), so a client configured
// with HTTPS_PROXY reaches the fake services under the real API host name and
// still verifies the certificate for that name.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/net_util.h"

namespace kmcp::testing {

class ConnectProxy {
 public:
  // Tunnels every CONNECT to 127.0.0.1:defaultPort unless the target has its
  // own route; with defaultPort 0, unrouted targets get "502 Bad Gateway".
  explicit ConnectProxy(std::uint16_t defaultPort = 0);
  // Stops accepting, closes every tunnel and joins every thread.
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::uint16_t port() const { return port_; }
  std::string Url() const;  // "http://127.0.0.1:<port>", for HTTPS_PROXY

  // Sends CONNECTs for `hostPort` (e.g. "other.test:443") to 127.0.0.1:localPort.
  void Route(const std::string& hostPort, std::uint16_t localPort);
  void SetDefaultPort(std::uint16_t localPort);

  // The next `count` CONNECTs are read, recorded and never answered: a proxy
  // or network that black-holes the tunnel. Each is held until its client
  // gives up (counted in HeldClosedByClient) or the proxy ends.
  void HoldConnects(std::size_t count);
  std::size_t HeldClosedByClient() const;
  bool WaitForHeldClosed(std::size_t count, std::chrono::milliseconds timeout) const;

  // The "host:port" of every CONNECT received, in order, routed or not.
  std::vector<std::string> ConnectTargets() const;
  bool WaitForConnects(std::size_t count, std::chrono::milliseconds timeout) const;
  std::size_t OpenTunnels() const { return openTunnels_.load(); }

  // Forgets the recorded targets.
  void Reset();

 private:
  void AcceptLoop();
  void Serve(detail::UniqueFd client);
  void Pump(int client, int upstream, std::string pending);

  std::uint16_t port_ = 0;
  detail::StopSignal stop_;
  detail::UniqueFd listener_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint16_t defaultPort_;
  std::map<std::string, std::uint16_t> routes_;
  std::vector<std::string> targets_;
  std::size_t toHold_ = 0;
  std::size_t heldClosed_ = 0;
  std::atomic<std::size_t> openTunnels_{0};

  detail::ThreadGroup tunnels_;
  std::thread acceptor_;
};

}  // namespace kmcp::testing
