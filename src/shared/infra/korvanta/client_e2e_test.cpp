// The Client against the fake Korvanta service, reached as the service is in
// production: HTTPS to the API host name through a CONNECT proxy taken from
// the environment, with the test CA as the trusted root.
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mcp/base/run_task.h"
#include "mcp/base/task.h"
#include "shared/config/korvanta.h"
#include "shared/infra/korvanta/client.h"
#include "tests/support/bench.h"
#include "tests/support/net_util.h"

namespace kmcp::korvanta {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::Bench;
using testing::EnvChanges;
using testing::FakeService;
using testing::RecordedRequest;
using testing::Reply;

// Applies environment changes and puts the earlier values back when it ends.
class ScopedEnv {
 public:
  // Saves each variable's earlier value, or nullopt when it was unset, before applying the change,
  // so the destructor can restore it. A name listed twice saves the value the first entry set, and
  // the reverse pass below still restores the true original last.
  explicit ScopedEnv(const EnvChanges& changes) {
    for (const auto& [name, value] : changes) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      Set(name, value);
    }
  }
  // Walks the saved pairs backwards, so for a repeated name the earliest saved value, the one from
  // before any change, is written last and wins.
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Set(it->first, it->second);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // A nullopt value unsets the variable. Otherwise setenv's third argument of 1 overwrites any
  // existing value. Tests also call this directly to change a variable partway through.
  static void Set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  // Name and prior value pairs, in the order the changes were applied.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Lowercases every name because HTTP header names are case-insensitive. Collecting them into a set
// drops duplicates and order, so comparing against an expected set checks exactly which headers
// arrived.
std::set<std::string> HeaderNames(const RecordedRequest& request) {
  std::set<std::string> names;
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    // The lambda takes unsigned char so that bytes above 0x7F never reach std::tolower as negative
    // values, which it does not accept.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    names.insert(lower);
  }
  return names;
}

// Every test gets its own bench, environment, configuration, loop and client, so recorded requests
// and connections never carry over between tests.
class ClientE2ETest : public ::testing::Test {
 protected:
  // The token function counts its calls in tokenCalls_ and reads config_ each time, so a test can
  // check that the token is asked for once per request and follows later changes to the
  // environment.
  std::shared_ptr<Client> MakeClient(std::string domain = std::string(testing::kApiDomain)) {
    return NewClient(io_, domain, [this] {
      ++tokenCalls_;
      return config_.APIToken();
    });
  }

  // Runs the tasks as concurrent coroutines on the loop until every one has
  // ended; their results in the same order.
  std::vector<Expected<std::string>> RunTogether(std::vector<Task<std::string>> tasks) {
    // One optional slot per task, filled by that task's coroutine when it finishes; an empty slot
    // marks a task that has not ended.
    std::vector<std::optional<Expected<std::string>>> results(tasks.size());
    std::exception_ptr failure;
    // Counts coroutines not yet finished. The completion handler below decrements it whether the
    // coroutine returned or threw.
    std::size_t running = tasks.size();
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      // The coroutines capture this frame's locals by reference. That holds because the loop below
      // keeps running until every coroutine has ended. The index is captured by value, so each
      // coroutine writes its own slot.
      asio::co_spawn(
          io_, [&, i]() -> asio::awaitable<void> { results[i].emplace(co_await std::move(tasks[i])); },
          [&](std::exception_ptr error) {
            // Keeps only the most recent exception. It is rethrown once all the coroutines have
            // ended, not while others are still running.
            if (error) failure = error;
            --running;
          });
    }
    // A loop that earlier ran out of work stays stopped, and run_one would then return 0 at once.
    // restart makes it runnable again.
    io_.restart();
    // Runs one handler at a time and stops as soon as the last coroutine ends, leaving any other
    // queued work, such as pool housekeeping, for later runs. It also stops when the loop has no
    // work left.
    while (running > 0 && io_.run_one() > 0) {
    }
    if (failure) std::rethrow_exception(failure);
    std::vector<Expected<std::string>> got;
    // Results come out in task order, not completion order.
    for (auto& result : results) got.push_back(std::move(*result));
    return got;
  }

  // When the stop was requested, and whether `ready` held by then.
  struct StopRequest {
    bool ready = false;
    std::optional<std::chrono::steady_clock::time_point> at;
  };

  // On the loop, where a call's stop must be requested: checks `ready` every
  // few milliseconds and requests the stop once it holds, or after `timeout`
  // in any case. `record` must outlive the loop's next runs.
  void StopOnLoopWhen(std::stop_source& stop, std::function<bool()> ready, std::chrono::milliseconds timeout,
                      StopRequest& record) {
    asio::co_spawn(
        io_,
        [&stop, ready = std::move(ready), timeout, &record]() -> asio::awaitable<void> {
          asio::steady_timer tick(co_await asio::this_coro::executor);
          const auto giveUpAt = std::chrono::steady_clock::now() + timeout;
          // The assignment inside the condition stores each check's result. ready() is evaluated
          // before the deadline test, so a condition that becomes true at the last tick is still
          // recorded as ready.
          while (!(record.ready = ready()) && std::chrono::steady_clock::now() < giveUpAt) {
            tick.expires_after(2ms);
            co_await tick.async_wait(asio::use_awaitable);
          }
          // The time is taken just before request_stop, so any delay measured from it includes how
          // long the stop takes to reach the request.
          record.at = std::chrono::steady_clock::now();
          stop.request_stop();
        },
        asio::detached);
  }

  FakeService& service() { return bench_.service(); }
  // The absolute URL the client reports in its "failed to send request" messages.
  std::string Url(std::string_view pathAndQuery) const { return bench_.BaseUrl() + std::string(pathAndQuery); }

  Bench bench_;
  // Built from bench_, so it must be declared after it. config_ comes after it and is therefore
  // constructed with the bench's variables already in place.
  ScopedEnv env_{bench_.ServerEnvironment()};
  config::korvantaEnvConfig config_;
  // Atomic because the token function runs on whichever thread drives the loop; one test drives it
  // from a second thread.
  std::atomic<int> tokenCalls_{0};
  // A default Context whose stop is never requested, used for every call that should run to the
  // end.
  Context ctx_;
  // The loop the clients run on, on the test's thread; it outlives them.
  asio::io_context io_;
  // Last, so that its connections close before the loop, the bench and the
  // environment go.
  std::shared_ptr<Client> client_ = MakeClient();
};

// Each method accepts only its one status. Every other status fails, 201, 202 and 204 included,
// with the status and the body reproduced byte for byte in the message.
TEST_F(ClientE2ETest, OnlyTheExpectedStatusSucceeds) {
  struct Case {
    std::string method;
    int status;
    std::string body;
    bool ok;
  };
  // Non-ASCII text and a trailing newline, both of which must survive unchanged into the error
  // message.
  const std::string errorDoc = "{\"errors\":[{\"message\":\"見つかりません\"}]}\n";
  const Case cases[] = {
      {"GET", 200, R"({"users":[]})", true},
      {"GET", 201, R"({"id":1})", false},
      {"GET", 204, "", false},
      {"GET", 404, errorDoc, false},
      {"POST", 200, R"({"id":1})", true},
      {"POST", 201, R"({"id":1})", false},
      {"PUT", 200, R"({"id":1})", true},
      {"PUT", 202, R"({"id":1})", false},
      {"DELETE", 204, "", true},
      {"DELETE", 200, R"({"deleted":true})", false},
      {"DELETE", 500, "internal error", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " answered " + std::to_string(c.status));
    service().Answer(c.method, "/status", c.status, c.body);
    const Query query;
    const boost::json::object body{{"name", "x"}};
    // Starts as a failure, so a case whose method matched none of the calls below would fail
    // rather than pass by default.
    Expected<std::string> got = Unexpected(Error("not called"));
    if (c.method == "GET") got = RunTask(io_, client_->Get(ctx_, "/status", query));
    if (c.method == "POST") got = RunTask(io_, client_->Post(ctx_, "/status", body));
    if (c.method == "PUT") got = RunTask(io_, client_->Put(ctx_, "/status", body));
    if (c.method == "DELETE") got = RunTask(io_, client_->Delete(ctx_, "/status", query));
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.body);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(),
                "unexpected status code " + std::to_string(c.status) + ": " + c.body);
    }
  }
}

// The request carries exactly these five headers, plus Content-Length only for POST and PUT. PUT
// sends it even with an empty body, while GET and DELETE never do.
TEST_F(ClientE2ETest, RequestsCarryExactlyTheCommonHeaders) {
  struct Case {
    std::string name;
    std::function<Task<std::string>(const Client&, const Context&)> call;
    std::string method;
    std::string target;
    std::string body;
    bool sendsLength;
  };
  const Case cases[] = {
      {"get with a query",
       [](const Client& c, const Context& ctx) -> Task<std::string> {
         // Keys are listed out of order here, but the map sorts them, so "page" precedes "search"
         // in the target. The UTF-8 bytes become %XX and the blank becomes "+".
         const Query query{{"search", {"山田 太郎"}}, {"page", {"1"}}};
         co_return co_await c.Get(ctx, "/users", query);
       },
       "GET", "/users?page=1&search=%E5%B1%B1%E7%94%B0+%E5%A4%AA%E9%83%8E", "", false},
      {"get without a query",
       [](const Client& c, const Context& ctx) -> Task<std::string> {
         const Query query;
         co_return co_await c.Get(ctx, "/users", query);
       },
       "GET", "/users", "", false},
      {"delete with a key but no values",
       [](const Client& c, const Context& ctx) -> Task<std::string> {
         // A key with no values contributes nothing. The target still ends in "?", as the expected
         // value shows.
         const Query query{{"force", {}}};
         co_return co_await c.Delete(ctx, "/projects/1/members/2", query);
       },
       "DELETE", "/projects/1/members/2?", "", false},
      {"post with a body",
       [](const Client& c, const Context& ctx) -> Task<std::string> {
         const boost::json::object body{{"name", "<新規> & co"}, {"budget", 10}};
         co_return co_await c.Post(ctx, "/projects", body);
       },
       "POST", "/projects", R"({"budget":10,"name":"\u003c新規\u003e \u0026 co"})", true},
      {"put without a body",
       [](const Client& c, const Context& ctx) -> Task<std::string> {
         // Without a body, PUT sends zero bytes with Content-Length 0.
         co_return co_await c.Put(ctx, "/projects/3");
       },
       "PUT", "/projects/3", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the earlier cases' recorded requests, so the size check below sees only this case's
    // request.
    service().Reset();
    // The default reply matches the status the method expects, so each call succeeds with an empty
    // body.
    service().SetDefault(Reply::Status(c.method == "DELETE" ? 204 : 200));
    auto got = RunTask(io_, c.call(*client_, ctx_));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    ASSERT_EQ(service().Requests().size(), 1u);
    const RecordedRequest request = service().Requests()[0];
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.body, c.body);
    std::set<std::string> want = {"host", "authorization", "content-type", "x-korvanta-client",
                                  "accept-encoding"};
    if (c.sendsLength) want.insert("content-length");
    EXPECT_EQ(HeaderNames(request), want);
    EXPECT_EQ(request.Header("Host"), bench_.apiDomain());
    EXPECT_EQ(request.Header("Authorization"), "Bearer " + std::string(testing::kTestApiToken));
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
    EXPECT_EQ(request.Header("X-Korvanta-Client"), "mcp");
    // A substring check, because the client may list other encodings beside gzip.
    EXPECT_THAT(request.Header("Accept-Encoding").value_or(""), HasSubstr("gzip"));
    if (c.sendsLength) {
      EXPECT_EQ(request.Header("Content-Length"), std::to_string(c.body.size()));
    }
  }
}

// Three requests: two with different tokens, then one with the token unset. Each must call the
// token function and carry whatever it returned at that moment.
TEST_F(ClientE2ETest, TokenIsReadForEveryRequest) {
  service().Answer("GET", "/users", 200, "{}");
  const Query query;
  ScopedEnv::Set("KORVANTA_API_TOKEN", "first");
  ASSERT_TRUE(RunTask(io_, client_->Get(ctx_, "/users", query)).has_value());
  ScopedEnv::Set("KORVANTA_API_TOKEN", "second");
  ASSERT_TRUE(RunTask(io_, client_->Get(ctx_, "/users", query)).has_value());

  // Unset: the header still goes out, and the service's refusal comes back whole.
  ScopedEnv::Set("KORVANTA_API_TOKEN", std::nullopt);
  service().Answer("GET", "/users", 401, R"({"error":"unauthorized"})");
  auto refused = RunTask(io_, client_->Get(ctx_, "/users", query));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), R"(unexpected status code 401: {"error":"unauthorized"})");

  const auto requests = service().Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer first");
  EXPECT_EQ(requests[1].Header("Authorization"), "Bearer second");
  // The bench trims header values, so "Bearer " arrives as "Bearer".
  EXPECT_EQ(requests[2].Header("Authorization"), "Bearer");
  // One call per request, with no caching between them.
  EXPECT_EQ(tokenCalls_.load(), 3);
}

TEST_F(ClientE2ETest, BodiesPassWholeAndUnchanged) {
  // Empty answer with the expected status: success with zero bytes.
  const Query query;
  service().Answer("GET", "/empty", 200, "");
  auto empty = RunTask(io_, client_->Get(ctx_, "/empty", query));
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  EXPECT_EQ(*empty, "");

  // A large answer is read whole.
  std::string large(5 * 1024 * 1024, 'x');
  // A letter every 4096 bytes, so a dropped, repeated or reordered chunk makes the comparison
  // fail.
  for (std::size_t i = 0; i < large.size(); i += 4096) large[i] = static_cast<char>('a' + i % 26);
  service().Answer("GET", "/large", 200, large);
  auto got = RunTask(io_, client_->Get(ctx_, "/large", query));
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // Compares with == instead of EXPECT_EQ, so a mismatch prints only the size and not five
  // megabytes.
  EXPECT_TRUE(*got == large) << "got " << got->size() << " bytes";

  // A compressed answer is decoded.
  const std::string gzipped(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x2a\x2d\x4e\x2d\x2a\x56\xb2\x8a\xae\x56"
      "\xca\x4c\x51\xb2\x32\xd4\x51\xca\x4b\xcc\x4d\x55\xb2\x52\x7a\xba\x71\xe3\xf3\x29\x1b\x94"
      "\x6a\x63\x6b\x01\x18\xaa\x91\x5f\x24\x00\x00\x00",
      56);
  // The explicit length of 56 keeps the literal's NUL bytes, which a constructor from a plain char
  // pointer would stop at.
  service().Answer("GET", "/gzip", 200, gzipped, {{"Content-Encoding", "gzip"}});
  auto decoded = RunTask(io_, client_->Get(ctx_, "/gzip", query));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(*decoded, R"({"users":[{"id":1,"name":"山田"}]})");

  // A large request body goes out whole, without asking for "100 Continue".
  const std::string text(2 * 1024 * 1024, 'd');
  service().Answer("PUT", "/projects/1", 200, "{}");
  const boost::json::object body{{"description", text}};
  ASSERT_TRUE(RunTask(io_, client_->Put(ctx_, "/projects/1", body)).has_value());
  const auto requests = service().Requests();
  // The 2 MiB value arrives inside compact JSON with no added whitespace.
  EXPECT_TRUE(requests.back().body == R"({"description":")" + text + R"("})");
  EXPECT_FALSE(requests.back().Header("Expect").has_value());
}

// A connection dropped before any answer fails at sending; one dropped partway through the body
// fails at reading. A third request must still succeed afterwards.
TEST_F(ClientE2ETest, BrokenExchangesFailBeforeOrDuringTheBody) {
  const Query query;
  service().Route("GET", "/drop", Reply::Drop());
  auto dropped = RunTask(io_, client_->Get(ctx_, "/drop", query));
  ASSERT_FALSE(dropped.has_value());
  EXPECT_THAT(dropped.error().message(),
              StartsWith("failed to send request: GET \"" + Url("/drop") + "\": "));

  service().Route("GET", "/cut", Reply::PartialThenDrop(200, std::string(1000, 'x'), 100));
  auto cut = RunTask(io_, client_->Get(ctx_, "/cut", query));
  ASSERT_FALSE(cut.has_value());
  EXPECT_THAT(cut.error().message(), StartsWith("failed to read response body: "));

  // Nothing survives a failed request.
  service().Answer("GET", "/users", 200, "{}");
  auto next = RunTask(io_, client_->Get(ctx_, "/users", query));
  ASSERT_TRUE(next.has_value()) << next.error().message();
}

TEST_F(ClientE2ETest, UntrustedCertificateFailsToSend) {
  // A service whose certificate is self-signed, reached through the same proxy under a host name
  // the test CA never signed.
  FakeService untrusted(bench_.pki().SelfSignedCert("untrusted.test"));
  bench_.proxy().Route("untrusted.test:443", untrusted.port());
  auto client = MakeClient("untrusted.test");
  const Query query;
  auto got = RunTask(io_, client->Get(ctx_, "/users", query));
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().message(),
              StartsWith(R"(failed to send request: GET "https://untrusted.test/users": )"));
  // The handshake fails before any request is written, so the untrusted service records nothing.
  EXPECT_TRUE(untrusted.Requests().empty());
}

// Makes a directory in the OpenSSL hashed layout ("<subject hash>.0") holding
// the CA certificate.
std::filesystem::path HashedCaDir(const std::filesystem::path& caFile, const std::filesystem::path& dir) {
  // Returns an empty path when the file cannot be opened or holds no PEM certificate; the caller
  // asserts it is not empty.
  FILE* file = std::fopen(caFile.c_str(), "r");
  if (file == nullptr) return {};
  X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (cert == nullptr) return {};
  char name[16];
  // The name is eight hex digits followed by ".0", 11 bytes with the terminator, within the
  // 16-byte buffer.
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
  X509_free(cert);
  std::filesystem::create_directories(dir);
  // Overwrites any earlier copy, so rerunning against the same directory works.
  std::filesystem::copy_file(caFile, dir / name, std::filesystem::copy_options::overwrite_existing);
  return dir;
}

TEST_F(ClientE2ETest, TrustedRootsFollowTheOpenSslConvention) {
  const std::string caFile = bench_.pki().CaCertPath().string();
  const auto caDir = HashedCaDir(caFile, bench_.pki().dir() / "hashed");
  ASSERT_FALSE(caDir.empty());
  struct Case {
    std::string name;
    std::optional<std::string> certFile;
    std::optional<std::string> certDir;
    bool trusted;
  };
  const Case cases[] = {
      {"SSL_CERT_FILE", caFile, std::nullopt, true},
      {"SSL_CERT_DIR", std::nullopt, caDir.string(), true},
      {"neither: the system store, which lacks the test CA", std::nullopt, std::nullopt, false},
  };
  service().Answer("GET", "/users", 200, "{}");
  const Query query;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets or unsets both variables in every case, so a value left by an earlier case cannot
    // decide the next one.
    ScopedEnv env({{"SSL_CERT_FILE", c.certFile}, {"SSL_CERT_DIR", c.certDir}});
    auto client = MakeClient();  // the roots are read when a Client starts
    auto got = RunTask(io_, client->Get(ctx_, "/users", query));
    if (c.trusted) {
      EXPECT_TRUE(got.has_value()) << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_THAT(got.error().message(), StartsWith("failed to send request: GET \"" + Url("/users")));
    }
  }
}

// The local service is reachable both directly and through the proxy, so every case succeeds. Only
// the proxy's recorded CONNECT targets show which route was taken. Upper- and lower-case names are
// each tested alone, with the other three variables unset.
TEST_F(ClientE2ETest, ProxyComesFromTheEnvironment) {
  // A service on 127.0.0.1, reachable both directly and through the proxy.
  FakeService local(bench_.pki().ServerCert("127.0.0.1"));
  local.Answer("GET", "/users", 200, "{}");
  const std::string hostPort = "127.0.0.1:" + std::to_string(local.port());
  bench_.proxy().Route(hostPort, local.port());
  const std::string proxy = bench_.proxy().Url();
  struct Case {
    std::string name;
    EnvChanges env;
    bool viaProxy;
  };
  const std::nullopt_t unset = std::nullopt;
  const Case cases[] = {
      {"HTTPS_PROXY", {{"HTTPS_PROXY", proxy}, {"https_proxy", unset}, {"NO_PROXY", unset}, {"no_proxy", unset}}, true},
      {"https_proxy", {{"HTTPS_PROXY", unset}, {"https_proxy", proxy}, {"NO_PROXY", unset}, {"no_proxy", unset}}, true},
      {"NO_PROXY", {{"HTTPS_PROXY", proxy}, {"https_proxy", unset}, {"NO_PROXY", "127.0.0.1"}, {"no_proxy", unset}}, false},
      {"no_proxy", {{"HTTPS_PROXY", unset}, {"https_proxy", proxy}, {"NO_PROXY", unset}, {"no_proxy", "127.0.0.1"}}, false},
      {"no proxy set", {{"HTTPS_PROXY", unset}, {"https_proxy", unset}, {"NO_PROXY", unset}, {"no_proxy", unset}}, false},
  };
  const Query query;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env(c.env);
    // Clears CONNECT targets recorded by earlier cases.
    bench_.proxy().Reset();
    auto client = MakeClient(hostPort);
    auto got = RunTask(io_, client->Get(ctx_, "/users", query));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(bench_.proxy().ConnectTargets(),
              c.viaProxy ? std::vector<std::string>{hostPort} : std::vector<std::string>{});
  }
}

// Relative and absolute Locations on the API host keep the token. A Location on another host loses
// Authorization but still carries X-Korvanta-Client. The final answer, not the 302, is what Get
// returns.
TEST_F(ClientE2ETest, RedirectsKeepTheTokenOnTheApiHost) {
  FakeService& other = bench_.AddService("other.test");
  struct Case {
    std::string location;
    FakeService* target;
    std::string body;
    bool tokenSent;
  };
  const Case cases[] = {
      {"/landing", &service(), "here", true},
      {Url("/landing"), &service(), "here", true},
      {"https://other.test/landing", &other, "elsewhere", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    service().Reset();
    other.Reset();
    service().Answer("GET", "/start", 302, "", {{"Location", c.location}});
    service().Answer("GET", "/landing", 200, "here");
    other.Answer("GET", "/landing", 200, "elsewhere");
    const Query query;
    auto got = RunTask(io_, client_->Get(ctx_, "/start", query));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.body);
    const auto requests = c.target->Requests();
    ASSERT_FALSE(requests.empty());
    // The request that reached the redirect's target host is the last one that host recorded.
    const RecordedRequest& landing = requests.back();
    EXPECT_EQ(landing.path, "/landing");
    EXPECT_EQ(landing.Header("Authorization").has_value(), c.tokenSent);
    EXPECT_EQ(landing.Header("X-Korvanta-Client"), "mcp");
  }
}

TEST_F(ClientE2ETest, UnsafeRedirectsFailToSend) {
  // A plain-HTTP listener that a followed redirect would reach directly.
  std::uint16_t port = 0;
  // A loopback listener that never answers. It becomes readable only if a connection to it
  // arrives, which is how the check below detects a followed redirect.
  testing::detail::UniqueFd listener = testing::detail::ListenLoopback(port);
  ASSERT_TRUE(listener.valid());
  const std::string plainUrl = "http://127.0.0.1:" + std::to_string(port) + "/landing";
  service().Answer("GET", "/to-http", 302, "", {{"Location", plainUrl}});
  // Bounded, should a followed redirect wait on the silent listener.
  std::stop_source giveUp;
  // If the 3 s timer fires, it stops the bounded context. A cancelled wait reports an error and
  // does nothing, which is why it is cancelled right after the call.
  asio::steady_timer watchdog(io_, 3s);
  watchdog.async_wait([&giveUp](boost::system::error_code failed) {
    if (!failed) giveUp.request_stop();
  });
  const Context bounded{giveUp.get_token()};
  const Query query;
  auto plain = RunTask(io_, client_->Get(bounded, "/to-http", query));
  watchdog.cancel();
  ASSERT_FALSE(plain.has_value());
  EXPECT_THAT(plain.error().message(),
              StartsWith("failed to send request: GET \"" + Url("/to-http") + "\": "));
  testing::detail::StopSignal never;
  // A listening socket is readable when a connection is pending. Timing out after 200 ms therefore
  // means the client never tried the plain-HTTP address.
  EXPECT_EQ(testing::detail::WaitFd(listener.get(), POLLIN, never, 200ms),
            testing::detail::WaitResult::kTimeout)
      << "the redirect to " << plainUrl << " was followed";

  service().Reset();
  // A Location pointing back at itself. The client follows ten redirects, makes 11 requests in
  // all, then fails with a message that mentions the limit.
  service().Answer("GET", "/loop", 302, "", {{"Location", "/loop"}});
  auto loop = RunTask(io_, client_->Get(ctx_, "/loop", query));
  ASSERT_FALSE(loop.has_value());
  EXPECT_THAT(loop.error().message(),
              StartsWith("failed to send request: GET \"" + Url("/loop") + "\": "));
  EXPECT_THAT(loop.error().message(), HasSubstr("10"));
  EXPECT_EQ(service().Requests().size(), 11u);  // the first request and ten redirects
}

// The stop is requested only once the service holds the request, so the abort hits a request in
// flight. Both the return and the connection's close must follow the stop within 100 ms.
TEST_F(ClientE2ETest, CancellationAbortsTheRequestAtOnce) {
  service().Route("GET", "/hang", Reply::Hang());
  std::stop_source stop;
  const Context ctx{stop.get_token()};
  const Query query;
  // Requested on the loop once the service holds the request.
  StopRequest cancel;
  StopOnLoopWhen(stop, [this] { return !service().Requests().empty(); }, 5s, cancel);
  auto got = RunTask(io_, client_->Get(ctx, "/hang", query));
  const auto returnedAt = std::chrono::steady_clock::now();
  // False only when the 5 s timeout ran out with no request recorded.
  ASSERT_TRUE(cancel.ready) << "the request did not reach the service";
  ASSERT_TRUE(cancel.at.has_value());
  const auto cancelledAt = *cancel.at;
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "failed to send request: GET \"" + Url("/hang") + "\": context canceled");
  EXPECT_LT(returnedAt - cancelledAt, 100ms);
  ASSERT_TRUE(service().WaitForClientClosed(2s));
  const auto closedAt = service().Requests()[0].clientClosedAt;
  ASSERT_TRUE(closedAt.has_value());
  EXPECT_LT(*closedAt - cancelledAt, 100ms);

  // The client goes on working.
  service().Answer("GET", "/users", 200, "{}");
  // A cancelled request leaves the Client usable for the next one.
  EXPECT_TRUE(RunTask(io_, client_->Get(ctx_, "/users", query)).has_value());
}

// A context stopped before the call fails with "context canceled" and sends nothing: no CONNECT to
// the proxy and no request to the service.
TEST_F(ClientE2ETest, CancelledContextSendsNothing) {
  std::stop_source stop;
  stop.request_stop();
  const Context ctx{stop.get_token()};
  const Query query;
  auto got = RunTask(io_, client_->Delete(ctx, "/projects/1/members/2", query));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "failed to send request: DELETE \"" + Url("/projects/1/members/2") + "\": context canceled");
  EXPECT_TRUE(bench_.proxy().ConnectTargets().empty());
  EXPECT_TRUE(service().Requests().empty());
}

TEST_F(ClientE2ETest, ParallelRequestsOverlap) {
  // Each answer waits until both requests have arrived, which only happens
  // when the second is sent while the first is still open.
  service().Handle("GET", "/together", [this](const RecordedRequest&) {
    // Each reply waits up to 3 s for two requests to be recorded. Sent one after another, the
    // first would wait alone, time out and answer "alone".
    return Reply::Status(200, service().WaitForRequests(2, 3s) ? "together" : "alone");
  });
  // Two coroutines on the one loop.
  const Query query;
  std::vector<Task<std::string>> calls;
  calls.push_back(client_->Get(ctx_, "/together", query));
  calls.push_back(client_->Get(ctx_, "/together", query));
  // RunTask would finish one call before starting the next, so both run together as coroutines on
  // the loop.
  const auto results = RunTogether(std::move(calls));
  ASSERT_EQ(results.size(), 2u);
  for (const auto& got : results) {
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, "together");
  }
}

TEST_F(ClientE2ETest, SequentialRequestsReuseOneConnection) {
  service().Answer("GET", "/users", 200, "{}");
  service().Answer("PUT", "/projects/1", 200, "{}");
  const Query query;
  const boost::json::object body{{"name", "x"}};
  ASSERT_TRUE(RunTask(io_, client_->Get(ctx_, "/users", query)).has_value());
  ASSERT_TRUE(RunTask(io_, client_->Put(ctx_, "/projects/1", body)).has_value());
  // With the loop run from another thread meanwhile (so that thread is the
  // loop's): the pool belongs to the Client, not to the thread.
  std::async(std::launch::async, [&] {
    EXPECT_TRUE(RunTask(io_, client_->Get(ctx_, "/users", query)).has_value());
  }).get();

  const auto requests = service().Requests();
  ASSERT_EQ(requests.size(), 3u);
  // All three requests, including the one made while the loop ran on the second thread, share one
  // TLS connection and one CONNECT through the proxy.
  EXPECT_EQ(service().TlsConnections(), 1u);
  EXPECT_EQ(bench_.proxy().ConnectTargets().size(), 1u);
  for (const auto& request : requests) EXPECT_EQ(request.connectionId, requests[0].connectionId);
}

}  // namespace
}  // namespace kmcp::korvanta
