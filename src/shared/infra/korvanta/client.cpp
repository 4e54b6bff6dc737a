#include "shared/infra/korvanta/client.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/json/value.hpp>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mcp/json/go_format.h"
#include "mcp/json/writer.h"
#include "shared/infra/korvanta/curl_library.h"

namespace kmcp::korvanta {
namespace {

constexpr long kTimeoutMs = 120'000;
// Reaching the service: TCP, the proxy's CONNECT and the TLS handshake. A
// peer that stalls there ends the call well before the overall limit.
constexpr long kConnectTimeoutMs = 15'000;
constexpr long kMaxRedirects = 10;
// Idle connections the pool keeps open: as many as tool calls may run at
// once (the server runs at most 64), so that a second burst against an
// HTTP/1.1 service finds a connection for every call.
constexpr long kMaxIdleConnections = 64;
// The most an answer body may hold once decoded; the transfer stops past it.
constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;
constexpr std::string_view kBodyTooLarge = "body exceeds the 64 MiB limit";
// The most of an error body an error text quotes; the rest is cut.
constexpr std::size_t kMostQuoted = std::size_t{64} << 10;
// How long the pool's thread sleeps when nothing happens; curl shortens the
// wait whenever one of its own timers is due, and a request wakes it at once.
constexpr int kIdleWaitMs = 60'000;
constexpr std::string_view kCanceled = "context canceled";
// Stands in for the token wherever an error text would carry it.
constexpr std::string_view kRedacted = "[REDACTED]";

// libcurl, once Do() has opened it: nothing here touches curl before that.
const curl::Library& Curl() { return **curl::Open(); }

bool KeptInQuery(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

void AppendQueryEscaped(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (KeptInQuery(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

// "NaN", "+Inf" or "-Inf" for the first number JSON cannot hold.
std::optional<std::string_view> FindNonFinite(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::double_: {
      const double number = value.get_double();
      if (std::isnan(number)) return "NaN";
      if (std::isinf(number)) return number > 0 ? "+Inf" : "-Inf";
      return std::nullopt;
    }
    case boost::json::kind::array:
      for (const auto& element : value.get_array()) {
        if (auto found = FindNonFinite(element)) return found;
      }
      return std::nullopt;
    case boost::json::kind::object:
      for (const auto& member : value.get_object()) {
        if (auto found = FindNonFinite(member.value())) return found;
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// A header value may hold no control character other than a tab.
bool ValidHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

// True when the address has no host between "https://" and the path.
bool HostMissing(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return false;
  const auto rest = url.substr(scheme + 3);
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

// The base address and the path, then "?" and the encoded query when the
// query has any key (even one without values).
std::string Address(std::string_view baseURL, std::string_view path, const Query& query) {
  std::string url;
  url.append(baseURL).append(path);
  if (!query.empty()) {
    url += '?';
    url += EncodeQuery(query);
  }
  return url;
}

// `text` with every occurrence of `secret` replaced by kRedacted: a service
// that writes the Authorization header back into its error page must not get
// the token into the assistant's hands or a log. A token shorter than
// kMinRedacted is no secret worth the name, and replacing it wherever it
// happens to occur ("x" in "proxy") would garble every message.
constexpr std::size_t kMinRedacted = 8;

std::string Redact(std::string text, std::string_view secret) {
  if (secret.size() < kMinRedacted) return text;
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kRedacted.size())) {
    text.replace(at, secret.size(), kRedacted);
  }
  return text;
}

// The forms in which the token may come back: as sent, and as a JSON writer
// that escapes "/" writes it.
std::vector<std::string> SecretForms(const std::string& token) {
  std::vector<std::string> forms{token};
  if (token.find('/') != std::string::npos) {
    std::string escaped;
    for (const char c : token) {
      if (c == '/') escaped += '\\';
      escaped += c;
    }
    forms.push_back(std::move(escaped));
  }
  return forms;
}

std::string RedactAll(std::string text, const std::vector<std::string>& forms) {
  for (const auto& form : forms) text = Redact(std::move(text), form);
  return text;
}

bool EndsUrl(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\'' || c == '"' || c == '`' || c == '<' ||
         c == '>';
}

// `text` with the user information of every "scheme://user:password@host"
// replaced by kRedacted. The host part ends at the last "@" before the URL
// ends, so a password holding "@" or "/" (which makes the URL malformed, and
// curl quote it whole) is covered too.
std::string RedactUrlCredentials(std::string text) {
  for (auto scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", scheme + 3)) {
    const std::size_t start = scheme + 3;
    std::size_t end = start;
    while (end < text.size() && !EndsUrl(text[end])) ++end;
    const auto at = text.rfind('@', end == start ? start : end - 1);
    if (at == std::string::npos || at < start) continue;
    if (at == start) continue;  // "scheme://@host": nothing to hide
    text.replace(start, at - start, kRedacted);
  }
  return text;
}

// The token as sent: surrounding blanks and line breaks, which an env file or
// a copy and paste easily adds, are dropped rather than sent (or refused).
std::string TrimToken(std::string token) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const auto first = token.find_first_not_of(kBlank);
  if (first == std::string::npos) return {};
  token.erase(token.find_last_not_of(kBlank) + 1);
  token.erase(0, first);
  return token;
}

// The service's words after an unexpected status: whole up to kMostQuoted
// bytes; beyond that the first kMostQuoted bytes (cut at a character
// boundary, and before a token that would straddle the cut) and a marker that
// says how much was cut. `kept` holds the start of the body, `total` the
// bytes seen; `stopped` tells that the body went on past the body limit.
std::string QuoteErrorBody(const std::string& kept, std::uint64_t total, bool stopped,
                           const std::vector<std::string>& secretForms) {
  if (total <= kMostQuoted && !stopped) return RedactUrlCredentials(RedactAll(kept, secretForms));
  std::size_t cut = std::min(kMostQuoted, kept.size());
  for (int back = 0; back < 3 && cut > 0 && cut < kept.size() &&
                     (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80;
       ++back) {
    --cut;
  }
  for (bool moved = true; moved;) {
    moved = false;
    for (const auto& form : secretForms) {
      if (form.size() < kMinRedacted || cut == 0) continue;
      const std::size_t from = cut >= form.size() ? cut - form.size() + 1 : 0;
      const auto at = kept.find(form, from);
      if (at != std::string::npos && at < cut) {
        cut = at;
        moved = true;
      }
    }
  }
  std::string text = RedactUrlCredentials(RedactAll(kept.substr(0, cut), secretForms));
  text += stopped ? fmt::format(" … [more than {} bytes cut]", total - cut)
                  : fmt::format(" … [{} bytes cut]", total - cut);
  return text;
}

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// For the call's log line: the request by method and path (identifiers only),
// and the query by its keys alone, since their values may be personal data.
void NoteRequest(const Context& ctx, std::string_view method, std::string_view path,
                 const Query* query = nullptr) {
  if (ctx.notes == nullptr) return;
  ctx.Note("method", std::string(method));
  ctx.Note("path", std::string(path));
  if (query == nullptr) return;
  std::string keys;
  for (const auto& [key, values] : *query) {
    if (values.empty()) continue;
    if (!keys.empty()) keys += ',';
    keys += key;
  }
  ctx.Note("query_keys", std::move(keys), /*detail=*/true);
}

}  // namespace

// ---------------------------------------------------------------------------
// Encoding

std::string EncodeQuery(const Query& query) {
  std::string out;
  for (const auto& [key, values] : query) {
    for (const auto& value : values) {
      if (!out.empty()) out += '&';
      AppendQueryEscaped(out, key);
      out += '=';
      AppendQueryEscaped(out, value);
    }
  }
  return out;
}

Expected<std::string> MarshalBody(const boost::json::object& body) {
  const boost::json::value value(body);
  if (auto found = FindNonFinite(value)) {
    return Unexpected(Errorf("json: unsupported value: {}", *found));
  }
  std::string out;
  json::Write(out, value, {.sortKeys = true});
  return out;
}

// ---------------------------------------------------------------------------
// The connection pool: one multi handle, driven by one thread.
//
// A calling thread prepares an easy handle, hands the transfer over and waits
// for it to complete. Only the pool's thread adds, drives and removes handles,
// so curl's multi interface is never entered from two threads at once; the
// other threads only call curl_multi_wakeup, which is safe from anywhere.

class Client::Pool {
 public:
  struct Transfer {
    CURL* easy = nullptr;
    long expectedStatus = 200;
    // The body of the answer: whole for the expected status, else its first
    // `quoteKept` bytes, which are all an error text quotes.
    std::string response;
    std::size_t quoteKept = kMostQuoted;
    char error[CURL_ERROR_SIZE] = {};
    // Set by the pool's thread while the transfer runs.
    bool bodyPhase = false;  // the head of the final answer has arrived
    bool locationSeen = false;
    std::uint64_t bodyBytes = 0;  // decoded bytes of the answer so far
    bool quoteOnly = false;       // the answer's status is not the expected one
    bool tooLarge = false;        // stopped at kMaxBodyBytes
    // Set by the stop callback of the request context.
    std::atomic<bool> cancelRequested{false};

    // Completion, handed back under `mutex`.
    std::mutex mutex;
    std::condition_variable completed;
    bool done = false;
    bool cancelled = false;
    CURLcode result = CURLE_OK;
    long status = 0;
  };

  Pool() = default;
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // An easy handle for one request; starts the pool on first use.
  Expected<CURL*> Acquire();
  void Release(CURL* easy);

  // Runs the transfer on the pool's thread and waits until it completes.
  void Perform(Transfer& transfer);
  void Wakeup() { Curl().multi_wakeup(multi_); }

  // curl callbacks; `user` is the Transfer.
  static size_t OnBody(char* data, size_t size, size_t count, void* user);
  static size_t OnHeader(char* data, size_t size, size_t count, void* user);
  // curl's sockets pass through these, so that the pool knows them; `user`
  // is the Pool.
  static curl_socket_t OnOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address);
  static int OnCloseSocket(void* user, curl_socket_t socket);

  // Trusted roots from the environment, read when the pool starts.
  const std::string& caFile() const { return caFile_; }
  const std::string& caDir() const { return caDir_; }

 private:
  void Run();
  static void Complete(Transfer& transfer, CURLcode result, bool cancelled);
  void RetireConnection(CURL* easy);

  std::mutex mutex_;
  CURLM* multi_ = nullptr;
  std::thread thread_;
  bool stopping_ = false;
  std::vector<Transfer*> pending_;
  std::vector<CURL*> idle_;
  std::string caFile_;
  std::string caDir_;

  // Owned by the pool's thread (and by the destructor once it has joined).
  std::vector<Transfer*> active_;
  std::vector<curl_socket_t> sockets_;  // every socket curl has open
};

Client::Pool::~Pool() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    Wakeup();
    thread_.join();
  }
  for (CURL* easy : idle_) Curl().easy_cleanup(easy);
  if (multi_ != nullptr) Curl().multi_cleanup(multi_);
}

Expected<CURL*> Client::Pool::Acquire() {
  std::lock_guard lock(mutex_);
  if (!thread_.joinable()) {
    if (multi_ == nullptr) {
      multi_ = Curl().multi_init();
      if (multi_ == nullptr) return Unexpected(Error("cannot create the connection pool"));
      Curl().multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
      Curl().multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
      // The OpenSSL convention, which libcurl does not follow by itself.
      caFile_ = EnvOrEmpty("SSL_CERT_FILE");
      caDir_ = EnvOrEmpty("SSL_CERT_DIR");
    }
    try {
      thread_ = std::thread(&Pool::Run, this);
    } catch (const std::system_error& e) {
      return Unexpected(Errorf("cannot start the connection pool: {}", e.what()));
    }
  }
  if (!idle_.empty()) {
    CURL* easy = idle_.back();
    idle_.pop_back();
    return easy;
  }
  CURL* easy = Curl().easy_init();
  if (easy == nullptr) return Unexpected(Error("cannot create a request handle"));
  return easy;
}

void Client::Pool::Release(CURL* easy) {
  Curl().easy_reset(easy);
  std::lock_guard lock(mutex_);
  idle_.push_back(easy);
}

void Client::Pool::Perform(Transfer& transfer) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(&transfer);
  }
  Wakeup();
  std::unique_lock lock(transfer.mutex);
  transfer.completed.wait(lock, [&] { return transfer.done; });
}

void Client::Pool::Complete(Transfer& transfer, CURLcode result, bool cancelled) {
  long status = 0;
  Curl().easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  // Notified under the lock: once the caller sees `done`, nothing here touches
  // the transfer again.
  std::lock_guard lock(transfer.mutex);
  transfer.result = result;
  transfer.cancelled = cancelled;
  transfer.status = status;
  transfer.done = true;
  transfer.completed.notify_one();
}

void Client::Pool::Run() {
  std::vector<Transfer*> incoming;
  for (;;) {
    bool stopping = false;
    {
      std::lock_guard lock(mutex_);
      incoming.swap(pending_);
      stopping = stopping_;
    }
    for (Transfer* transfer : incoming) {
      if (Curl().multi_add_handle(multi_, transfer->easy) == CURLM_OK) {
        active_.push_back(transfer);
      } else {
        Complete(*transfer, CURLE_FAILED_INIT, false);
      }
    }
    incoming.clear();

    // Cancelled transfers leave at once; removing a handle in mid-transfer
    // closes its connection (or resets its HTTP/2 stream).
    std::erase_if(active_, [&](Transfer* transfer) {
      if (!stopping && !transfer->cancelRequested.load(std::memory_order_acquire)) return false;
      Curl().multi_remove_handle(multi_, transfer->easy);
      Complete(*transfer, CURLE_ABORTED_BY_CALLBACK, true);
      return true;
    });
    if (stopping) return;

    int running = 0;
    Curl().multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* message = Curl().multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode result = message->data.result;
      Curl().multi_remove_handle(multi_, easy);
      auto it = std::find_if(active_.begin(), active_.end(),
                             [&](Transfer* transfer) { return transfer->easy == easy; });
      if (it == active_.end()) continue;
      Transfer* transfer = *it;
      active_.erase(it);
      if (result == CURLE_OPERATION_TIMEDOUT) RetireConnection(easy);
      Complete(*transfer, result, false);
    }
    Curl().multi_poll(multi_, nullptr, 0, kIdleWaitMs, nullptr);
  }
}

// Every socket curl opens is listed; curl closes most through OnCloseSocket,
// but one that never became a connection's directly, so the list may hold a
// number since reused. RetireConnection therefore matches both ends.
curl_socket_t Client::Pool::OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  const curl_socket_t socket =
      ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  auto& sockets = static_cast<Pool*>(user)->sockets_;
  if (socket != CURL_SOCKET_BAD && std::find(sockets.begin(), sockets.end(), socket) == sockets.end()) {
    sockets.push_back(socket);
  }
  return socket;
}

int Client::Pool::OnCloseSocket(void* user, curl_socket_t socket) {
  std::erase(static_cast<Pool*>(user)->sockets_, socket);
  return ::close(socket);
}

namespace {

// The port of a socket's local or peer address; -1 when it has none.
int PortOf(curl_socket_t socket, bool peer) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(socket, raw, &length) : ::getsockname(socket, raw, &length)) != 0) return -1;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(raw)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(raw)->sin6_port);
  return -1;
}

}  // namespace

// A transfer that ran out of time leaves its connection unusable. curl closes
// an HTTP/1.1 connection then, but keeps an HTTP/2 one (it only resets the
// stream), checks a connection for life only by whether the peer closed it,
// and would hand the next call the same silent connection, for ever. Shutting
// the socket down makes curl see it closed: the next call connects afresh,
// and the streams still on it fail at once rather than at their own limit.
void Client::Pool::RetireConnection(CURL* easy) {
  long localPort = 0;
  long peerPort = 0;
  if (Curl().easy_getinfo(easy, CURLINFO_LOCAL_PORT, &localPort) != CURLE_OK ||
      Curl().easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &peerPort) != CURLE_OK || localPort <= 0) {
    return;
  }
  for (const curl_socket_t socket : sockets_) {
    if (PortOf(socket, false) == localPort && PortOf(socket, true) == peerPort) ::shutdown(socket, SHUT_RDWR);
  }
}

// ---------------------------------------------------------------------------
// The client

struct Client::Request {
  std::string_view method;
  std::string url;
  std::optional<std::string> body;  // none for GET and DELETE
  long expectedStatus = 200;
};

size_t Client::Pool::OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  try {
    if (transfer->bodyBytes == 0) {
      long status = 0;
      Curl().easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
      transfer->quoteOnly = status != transfer->expectedStatus;
      // Room for the announced length up front (bounded: it is the peer's
      // word), rather than regrowing a large body many times.
      curl_off_t length = -1;
      Curl().easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      const curl_off_t most = transfer->quoteOnly ? static_cast<curl_off_t>(transfer->quoteKept) : (32 << 20);
      if (length > 0) transfer->response.reserve(static_cast<std::size_t>(std::min(length, most)));
    }
    if (bytes > kMaxBodyBytes - transfer->bodyBytes) {
      transfer->tooLarge = true;
      transfer->bodyBytes += bytes;
      return 0;  // curl stops with a write error
    }
    transfer->bodyBytes += bytes;
    if (!transfer->quoteOnly) {
      // Doubling, but never past the limit: std::string's own growth would
      // take a buffer of 63 MiB to one of 126 MiB.
      const std::size_t needed = transfer->response.size() + bytes;
      if (needed > transfer->response.capacity()) {
        transfer->response.reserve(std::min(kMaxBodyBytes, std::bit_ceil(needed)));
      }
      transfer->response.append(data, bytes);
    } else if (transfer->response.size() < transfer->quoteKept) {
      transfer->response.append(data, std::min(bytes, transfer->quoteKept - transfer->response.size()));
    }
  } catch (const std::exception&) {
    return 0;  // out of memory: curl reports a write error
  }
  return bytes;
}

// Watches the heads that arrive so that a failure after the final answer's
// head is told apart from one before it: the first is a body that broke off,
// the second a request that did not get through.
size_t Client::Pool::OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    Curl().easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &code);
    const bool followed = transfer->locationSeen && code >= 300 && code < 400 && code != 304;
    if (code >= 200 && !followed) transfer->bodyPhase = true;
  } else if (line.starts_with("HTTP/")) {
    transfer->locationSeen = false;
    transfer->response.clear();
    transfer->bodyBytes = 0;
  } else if (StartsWithIgnoreCase(line, "location:")) {
    transfer->locationSeen = true;
  }
  return size * count;
}

Client::Client(std::string baseURL, TokenFunc tokenFunc)
    : baseURL_(std::move(baseURL)), tokenFunc_(std::move(tokenFunc)), pool_(std::make_unique<Pool>()) {}

Client::~Client() = default;

std::shared_ptr<Client> NewClient(std::string_view apiDomain, TokenFunc tokenFunc) {
  return std::shared_ptr<Client>(new Client("https://" + std::string(apiDomain), std::move(tokenFunc)));
}

Expected<std::string> Client::Get(const Context& ctx, std::string_view path,
                                  const Query& query) const {
  NoteRequest(ctx, "GET", path, &query);
  return Do(ctx, Request{"GET", Address(baseURL_, path, query), std::nullopt, 200});
}

Expected<std::string> Client::Delete(const Context& ctx, std::string_view path,
                                     const Query& query) const {
  NoteRequest(ctx, "DELETE", path, &query);
  return Do(ctx, Request{"DELETE", Address(baseURL_, path, query), std::nullopt, 204});
}

Expected<std::string> Client::Post(const Context& ctx, std::string_view path,
                                   const boost::json::object& body) const {
  NoteRequest(ctx, "POST", path);
  auto bytes = MarshalBody(body);
  if (!bytes) return Unexpected(Wrap(bytes.error(), "failed to marshal request body"));
  return Do(ctx, Request{"POST", baseURL_ + std::string(path), std::move(*bytes), 200});
}

Expected<std::string> Client::Post(const Context& ctx, std::string_view path) const {
  NoteRequest(ctx, "POST", path);
  return Do(ctx, Request{"POST", baseURL_ + std::string(path), std::string(), 200});
}

Expected<std::string> Client::Put(const Context& ctx, std::string_view path,
                                  const boost::json::object& body) const {
  NoteRequest(ctx, "PUT", path);
  auto bytes = MarshalBody(body);
  if (!bytes) return Unexpected(Wrap(bytes.error(), "failed to marshal request body"));
  return Do(ctx, Request{"PUT", baseURL_ + std::string(path), std::move(*bytes), 200});
}

Expected<std::string> Client::Put(const Context& ctx, std::string_view path) const {
  NoteRequest(ctx, "PUT", path);
  return Do(ctx, Request{"PUT", baseURL_ + std::string(path), std::string(), 200});
}

Expected<std::string> Client::Do(const Context& ctx, const Request& request) const {
  const auto sendError = [&](std::string_view cause) {
    return Unexpected(Errorf("failed to send request: {} {}: {}", request.method,
                             json::Quote(request.url), cause));
  };

  // Create the request.
  if (auto library = curl::Open(); !library) {
    return Unexpected(Errorf("failed to create request: {}", library.error().message()));
  }
  {
    CURLU* parsed = Curl().url();
    if (parsed == nullptr) return Unexpected(Error("failed to create request: out of memory"));
    const CURLUcode rc = Curl().url_set(parsed, CURLUPART_URL, request.url.c_str(), 0);
    Curl().url_cleanup(parsed);
    if (rc != CURLUE_OK) {
      return Unexpected(
          Errorf("failed to create request: parse {}: {}", json::Quote(request.url), Curl().url_strerror(rc)));
    }
  }

  // The common headers; the token is read afresh for every request.
  const std::string token = TrimToken(tokenFunc_ ? tokenFunc_() : std::string());
  const std::vector<std::string> secretForms = SecretForms(token);
  if (HostMissing(request.url)) return sendError("no Host in request URL");
  if (!ValidHeaderValue(token)) return sendError("invalid header field value for \"Authorization\"");
  if (ctx.stop.stop_requested()) return sendError(kCanceled);

  auto easy = pool_->Acquire();
  if (!easy) return sendError(easy.error().message());

  Pool::Transfer transfer;
  transfer.easy = *easy;
  transfer.expectedStatus = request.expectedStatus;
  // Room past the quoted part for a token to be seen whole at the cut.
  for (const auto& form : secretForms) transfer.quoteKept = std::max(transfer.quoteKept, kMostQuoted + form.size());
  transfer.quoteKept += 4;  // and for the rest of a character cut in two
  curl_slist* headers = nullptr;
  for (const std::string& header : {
           "Authorization: Bearer " + token,
           std::string("Content-Type: application/json"),
           std::string("X-Korvanta-Client: mcp"),
           // Headers curl would add on its own.
           std::string("Accept:"),
           std::string("Expect:"),
       }) {
    curl_slist* appended = Curl().slist_append(headers, header.c_str());
    if (appended == nullptr) {
      Curl().slist_free_all(headers);
      pool_->Release(*easy);
      return sendError("out of memory");
    }
    headers = appended;
  }

  CURL* handle = *easy;
  Curl().easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  Curl().easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  Curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  Curl().easy_setopt(handle, CURLOPT_TIMEOUT_MS, kTimeoutMs);
  Curl().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  Curl().easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &Pool::OnOpenSocket);
  Curl().easy_setopt(handle, CURLOPT_OPENSOCKETDATA, pool_.get());
  Curl().easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &Pool::OnCloseSocket);
  Curl().easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, pool_.get());
  Curl().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  Curl().easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  Curl().easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  Curl().easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Authorization stays with the first host on redirects; never relax this.
  Curl().easy_setopt(handle, CURLOPT_UNRESTRICTED_AUTH, 0L);
  // HTTP/2 when the service offers it. No CURLOPT_PIPEWAIT: with it, calls
  // made while the first connection is still being set up wait to share it,
  // and one stalled CONNECT or handshake would hold every one of them up.
  Curl().easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  Curl().easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  Curl().easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  Curl().easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  Curl().easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  Curl().easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!pool_->caFile().empty()) Curl().easy_setopt(handle, CURLOPT_CAINFO, pool_->caFile().c_str());
  if (!pool_->caDir().empty()) Curl().easy_setopt(handle, CURLOPT_CAPATH, pool_->caDir().c_str());
  Curl().easy_setopt(handle, CURLOPT_ERRORBUFFER, transfer.error);
  Curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Pool::OnBody);
  Curl().easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  Curl().easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Pool::OnHeader);
  Curl().easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  if (request.method == "GET") {
    Curl().easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method == "POST") {
      Curl().easy_setopt(handle, CURLOPT_POST, 1L);
    } else {
      Curl().easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.data());
    }
    if (request.body) {
      Curl().easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
      Curl().easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body->size()));
    }
  }

  {
    // The request context's stop hands the cancellation to the pool's thread,
    // which removes the transfer at once. A callback that comes after the
    // transfer completed only causes a spurious wake-up.
    std::stop_callback onStop(ctx.stop, [&transfer, pool = pool_.get()] {
      transfer.cancelRequested.store(true, std::memory_order_release);
      pool->Wakeup();
    });
    if (transfer.cancelRequested.load(std::memory_order_acquire)) {
      transfer.cancelled = true;
    } else {
      pool_->Perform(transfer);
    }
  }
  pool_->Release(handle);
  Curl().slist_free_all(headers);
  if (transfer.status != 0) ctx.Note("status", static_cast<std::int64_t>(transfer.status));
  ctx.Note("answer_bytes", static_cast<std::int64_t>(transfer.bodyBytes), /*detail=*/true);

  const auto unexpectedStatus = [&] {
    return Unexpected(Errorf("unexpected status code {}: {}", transfer.status,
                             QuoteErrorBody(transfer.response, transfer.bodyBytes, transfer.tooLarge,
                                            secretForms)));
  };
  if (transfer.tooLarge && !transfer.cancelled) {
    if (transfer.quoteOnly) return unexpectedStatus();
    return Unexpected(Errorf("failed to read response body: {}", kBodyTooLarge));
  }
  if (transfer.cancelled || transfer.result != CURLE_OK) {
    const std::string cause = RedactUrlCredentials(
        RedactAll(transfer.cancelled       ? std::string(kCanceled)
                  : transfer.error[0] != 0 ? std::string(transfer.error)
                                           : Curl().easy_strerror(transfer.result),
                  secretForms));
    if (transfer.bodyPhase) return Unexpected(Errorf("failed to read response body: {}", cause));
    return sendError(cause);
  }
  if (transfer.status != request.expectedStatus) return unexpectedStatus();
  return std::move(transfer.response);
}

}  // namespace kmcp::korvanta
