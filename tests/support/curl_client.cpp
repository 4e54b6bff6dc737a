/*
 * Wraps libcurl for the bench's self-tests. Prepare turns an HttpCall into options on an easy
 * handle and points the header and body callbacks at that call's Transfer. Collect then copies the
 * curl code, error text and HTTP status into the Transfer's HttpResult. Perform runs one call on
 * the client's single long-lived handle and times it. PerformConcurrently gives each call a fresh
 * handle and Transfer, drives them all through one multi handle, and finds each Transfer again
 * through CURLOPT_PRIVATE. A Transfer must outlive its transfer, because libcurl keeps pointers
 * into its error buffer, header list and result.
 */
#include "tests/support/curl_client.h"

#include <memory>
#include <mutex>
#include <stdexcept>

namespace kmcp::testing {

// Holds everything libcurl points into during one call. Copying is deleted so that those pointers
// keep naming the live object.
struct CurlClient::Transfer {
  explicit Transfer(const HttpCall& c) : call(&c) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  const HttpCall* call;
  HttpResult result;
  curl_slist* headers = nullptr;
  char error[CURL_ERROR_SIZE] = "";

  ~Transfer() { curl_slist_free_all(headers); }
};

namespace {

// Returning exactly size * count tells libcurl that every byte was taken. Any other value would
// abort the transfer with a write error.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  static_cast<HttpResult*>(user)->body.append(data, size * count);
  return size * count;
}

// Each call carries one header line, including its line ending. For example, "Retry-After:  2\r\n"
// becomes the name "Retry-After" and the value "2". Lines with no colon, such as the blank line
// that ends a head, are skipped.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* result = static_cast<HttpResult*>(user);
  std::string_view line(data, size * count);
  while (line.ends_with('\r') || line.ends_with('\n')) line.remove_suffix(1);
  // Every status line clears the list, including an interim response such as 100 Continue. Only
  // the final response's headers survive.
  if (line.starts_with("HTTP/")) {
    result->headers.clear();  // a new response, e.g. after "100 Continue"
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    result->headers.emplace_back(line.substr(0, colon), value);
  }
  return size * count;
}

}  // namespace

CurlClient::CurlClient(std::string proxyUrl, std::filesystem::path caFile)
    : proxyUrl_(std::move(proxyUrl)), caFile_(std::move(caFile)) {
  static std::once_flag once;
  // curl_global_init must run once per process before any handle is used. call_once keeps clients
  // built on several threads from running it twice.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  handle_ = curl_easy_init();
  if (handle_ == nullptr) throw std::runtime_error("curl_easy_init failed");
}

CurlClient::~CurlClient() { curl_easy_cleanup(handle_); }

void CurlClient::Prepare(CURL* handle, Transfer& transfer) const {
  const HttpCall& call = *transfer.call;
  curl_easy_setopt(handle, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROXY, proxyUrl_.c_str());
  // The proxy is set explicitly (an empty URL means none), and the exclusion list is set to empty.
  // Together they keep the environment's proxy variables from changing the route.
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
  // Trust the test CA and nothing else.
  curl_easy_setopt(handle, CURLOPT_CAINFO, caFile_.c_str());
  // Clearing the CA directory keeps any built-in trust store from adding to caFile_.
  curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // The timeout covers the whole transfer. A 200 ms call that gets no answer ends with
  // CURLE_OPERATION_TIMEDOUT.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(call.timeout.count()));
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, transfer.error);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer.result);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer.result);
  // libcurl reads the body from call.body in place, so the HttpCall must stay alive until the
  // transfer ends.
  if (call.body) {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, call.body->data());
  } else {
    // The handle is reused across calls, so GET and the custom method are reset explicitly.
    // Otherwise the options of a previous POST or PUT would carry over.
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, call.method == "GET" || call.method == "POST" ? nullptr
                                                                                               : call.method.c_str());
  // The list is owned by the Transfer and freed in its destructor, after the transfer has
  // finished.
  for (const auto& header : call.headers) transfer.headers = curl_slist_append(transfer.headers, header.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, transfer.headers);
}

namespace {

void Collect(CURL* handle, CURLcode code, HttpResult& result, const char* error) {
  result.code = code;
  result.error = error;
  // The status stays 0 when no HTTP response arrived, for example after a connect or TLS failure.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
}

}  // namespace

HttpResult CurlClient::Perform(const HttpCall& call) {
  Transfer transfer(call);
  Prepare(handle_, transfer);
  auto start = std::chrono::steady_clock::now();
  // Options set on the handle persist across calls, which is why Prepare resets the body and
  // method each time. Keeping the same handle is what lets a second call reuse the open
  // connection.
  CURLcode code = curl_easy_perform(handle_);
  transfer.result.elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  Collect(handle_, code, transfer.result, transfer.error);
  return std::move(transfer.result);
}

std::vector<HttpResult> CurlClient::PerformConcurrently(const std::vector<HttpCall>& calls) const {
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  std::vector<std::unique_ptr<Transfer>> transfers;
  std::vector<std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>> handles;
  for (const auto& call : calls) {
    transfers.push_back(std::make_unique<Transfer>(call));
    handles.emplace_back(curl_easy_init(), curl_easy_cleanup);
    Prepare(handles.back().get(), *transfers.back());
    // CURLOPT_PRIVATE stores the Transfer's address, so a completion message, which names only the
    // easy handle, can find its result.
    curl_easy_setopt(handles.back().get(), CURLOPT_PRIVATE, transfers.back().get());
    curl_multi_add_handle(multi.get(), handles.back().get());
  }
  // Starting at 1 guarantees that curl_multi_perform runs at least once.
  int running = 1;
  while (running > 0) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    // Sleeps up to a second waiting for socket activity, but only while some transfer is still
    // running.
    if (running > 0) curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* transfer = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
      Collect(message->easy_handle, message->data.result, transfer->result, transfer->error);
    }
  }
  std::vector<HttpResult> results;
  // Results are returned in the order of `calls`, whatever order the transfers finished in.
  for (std::size_t i = 0; i < handles.size(); ++i) {
    curl_multi_remove_handle(multi.get(), handles[i].get());
    results.push_back(std::move(transfers[i]->result));
  }
  return results;
}

}  // namespace kmcp::testing
