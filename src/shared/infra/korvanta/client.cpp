#include "shared/infra/korvanta/client.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stop_token>
#include <utility>

#include <boost/json/value.hpp>
#include <curl/curl.h>
#include <fmt/format.h>

#include "mcp/json/go_format.h"
#include "mcp/json/writer.h"
#include "shared/infra/korvanta/curl_library.h"
#include "shared/infra/korvanta/transfer_pool.h"

namespace kmcp::korvanta {
namespace {

constexpr long kTimeoutMs = 120'000;
// Reaching the service: TCP, the proxy's CONNECT and the TLS handshake. A
// peer that stalls there ends the call well before the overall limit.
constexpr long kConnectTimeoutMs = 15'000;
constexpr long kMaxRedirects = 10;
// The most an answer body may hold once decoded; the transfer stops past it.
constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;
constexpr std::string_view kBodyTooLarge = "body exceeds the 64 MiB limit";
// The most of an error body an error text quotes; the rest is cut.
constexpr std::size_t kMostQuoted = std::size_t{64} << 10;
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
// The client

struct Client::Request {
  std::string_view method;
  std::string url;
  std::optional<std::string> body;  // none for GET and DELETE
  long expectedStatus = 200;
};

namespace {

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<detail::Transfer*>(user);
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
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<detail::Transfer*>(user);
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

// A Task that fails at once, for a request refused before it is made.
Task<std::string> Failed(Error error) { co_return Unexpected(std::move(error)); }

}  // namespace

Client::Client(asio::io_context& io, std::string baseURL, TokenFunc tokenFunc)
    : baseURL_(std::move(baseURL)), tokenFunc_(std::move(tokenFunc)), pool_(std::make_unique<detail::TransferPool>(io)) {}

Client::~Client() = default;

std::shared_ptr<Client> NewClient(asio::io_context& io, std::string_view apiDomain, TokenFunc tokenFunc) {
  return std::shared_ptr<Client>(new Client(io, "https://" + std::string(apiDomain), std::move(tokenFunc)));
}

Task<std::string> Client::Get(const Context& ctx, std::string_view path,
                                  const Query& query) const {
  NoteRequest(ctx, "GET", path, &query);
  return Do(ctx, Request{"GET", Address(baseURL_, path, query), std::nullopt, 200});
}

Task<std::string> Client::Delete(const Context& ctx, std::string_view path,
                                     const Query& query) const {
  NoteRequest(ctx, "DELETE", path, &query);
  return Do(ctx, Request{"DELETE", Address(baseURL_, path, query), std::nullopt, 204});
}

Task<std::string> Client::Post(const Context& ctx, std::string_view path,
                                   const boost::json::object& body) const {
  NoteRequest(ctx, "POST", path);
  auto bytes = MarshalBody(body);
  if (!bytes) return Failed(Wrap(bytes.error(), "failed to marshal request body"));
  return Do(ctx, Request{"POST", baseURL_ + std::string(path), std::move(*bytes), 200});
}

Task<std::string> Client::Post(const Context& ctx, std::string_view path) const {
  NoteRequest(ctx, "POST", path);
  return Do(ctx, Request{"POST", baseURL_ + std::string(path), std::string(), 200});
}

Task<std::string> Client::Put(const Context& ctx, std::string_view path,
                                  const boost::json::object& body) const {
  NoteRequest(ctx, "PUT", path);
  auto bytes = MarshalBody(body);
  if (!bytes) return Failed(Wrap(bytes.error(), "failed to marshal request body"));
  return Do(ctx, Request{"PUT", baseURL_ + std::string(path), std::move(*bytes), 200});
}

Task<std::string> Client::Put(const Context& ctx, std::string_view path) const {
  NoteRequest(ctx, "PUT", path);
  return Do(ctx, Request{"PUT", baseURL_ + std::string(path), std::string(), 200});
}

Task<std::string> Client::Do(const Context& ctx, Request request) const {
  const auto sendError = [&](std::string_view cause) {
    return Unexpected(Errorf("failed to send request: {} {}: {}", request.method,
                             json::Quote(request.url), cause));
  };

  // Create the request.
  if (auto library = curl::Open(); !library) {
    co_return Unexpected(Errorf("failed to create request: {}", library.error().message()));
  }
  {
    CURLU* parsed = Curl().url();
    if (parsed == nullptr) co_return Unexpected(Error("failed to create request: out of memory"));
    const CURLUcode rc = Curl().url_set(parsed, CURLUPART_URL, request.url.c_str(), 0);
    Curl().url_cleanup(parsed);
    if (rc != CURLUE_OK) {
      co_return Unexpected(
          Errorf("failed to create request: parse {}: {}", json::Quote(request.url), Curl().url_strerror(rc)));
    }
  }

  // The common headers; the token is the caller's own, or read afresh for
  // every request.
  const std::string token = TrimToken(!ctx.token.empty() ? std::string(ctx.token)
                                      : tokenFunc_      ? tokenFunc_()
                                                        : std::string());
  const std::vector<std::string> secretForms = SecretForms(token);
  if (HostMissing(request.url)) co_return sendError("no Host in request URL");
  if (!ValidHeaderValue(token)) co_return sendError("invalid header field value for \"Authorization\"");
  if (ctx.stop.stop_requested()) co_return sendError(kCanceled);

  auto easy = pool_->Acquire();
  if (!easy) co_return sendError(easy.error().message());

  detail::Transfer transfer;
  transfer.easy = *easy;
  transfer.expectedStatus = request.expectedStatus;
  transfer.quoteKept = kMostQuoted;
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
      co_return sendError("out of memory");
    }
    headers = appended;
  }

  CURL* handle = *easy;
  Curl().easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  Curl().easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  Curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  Curl().easy_setopt(handle, CURLOPT_TIMEOUT_MS, kTimeoutMs);
  Curl().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  Curl().easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &detail::TransferPool::OnOpenSocket);
  Curl().easy_setopt(handle, CURLOPT_OPENSOCKETDATA, pool_.get());
  Curl().easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &detail::TransferPool::OnCloseSocket);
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
  Curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnBody);
  Curl().easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  Curl().easy_setopt(handle, CURLOPT_HEADERFUNCTION, &OnHeader);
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
    // The call's stop (requested on the loop's thread) removes the transfer
    // at once.
    std::stop_callback onStop(ctx.stop, [&transfer, pool = pool_.get()] { pool->Cancel(transfer); });
    co_await pool_->Perform(transfer);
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
    if (transfer.quoteOnly) co_return unexpectedStatus();
    co_return Unexpected(Errorf("failed to read response body: {}", kBodyTooLarge));
  }
  if (transfer.cancelled || transfer.result != CURLE_OK) {
    const std::string cause = RedactUrlCredentials(
        RedactAll(transfer.cancelled       ? std::string(kCanceled)
                  : transfer.error[0] != 0 ? std::string(transfer.error)
                                           : Curl().easy_strerror(transfer.result),
                  secretForms));
    if (transfer.bodyPhase) co_return Unexpected(Errorf("failed to read response body: {}", cause));
    co_return sendError(cause);
  }
  if (transfer.status != request.expectedStatus) co_return unexpectedStatus();
  co_return std::move(transfer.response);
}

}  // namespace kmcp::korvanta
