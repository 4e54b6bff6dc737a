/* The load driver of the HTTP benchmarks, on libcurl's multi interface (one
 * thread, epoll, curl_multi_socket_action), so that the driver costs as
 * little as possible beside the server it measures.
 *
 *   http_load latency URL BODYFILE N [-H "Header: v"]...
 *       One keep-alive connection, N POSTs one after another; the first is a
 *       warm-up and is not counted. Prints median_us and p90_us.
 *   http_load throughput URL BODYFILE CLIENTS SECONDS [-H "Header: v"]...
 *       CLIENTS keep-alive connections, each posting again as soon as its
 *       answer is in. Every client makes one warm-up call first (any failure
 *       there is fatal); the clock starts when all are warm, and the calls
 *       answered within SECONDS are counted. Prints calls, failed (status
 *       other than 200, or a transport error) and calls_per_s.
 *   http_load idle HOST PORT COUNT
 *       COUNT plain TCP connections, each of which sends GET /healthz and
 *       reads the answer; prints "ready COUNT", holds them until stdin
 *       closes, then prints still_open (those the server had not closed).
 *
 * latency and throughput also take "-x PROXY" (an HTTPS proxy, CONNECT) and
 * "--cacert FILE" (the CAs to trust), and BODYFILE "-" for GET instead of
 * POST: the floor of a service reached as the server reaches it.
 *
 * latency and throughput also print "connections <n>": the connections
 * libcurl opened over the whole run, which is 1 and CLIENTS while the server
 * keeps them alive. Every POST carries Content-Type: application/json,
 * Accept: application/json, text/event-stream and an empty Expect (no wait
 * for 100 Continue) unless a -H names the same header.
 *
 * Exit status: 0 when every call succeeded, 1 on any failure (a message on
 * stderr says which; throughput prints its figures first), 2 on bad usage. */
#define _GNU_SOURCE
#include <curl/curl.h>
#include <errno.h>
#include <netdb.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static const char* g_proxy = "";    /* -x; never a proxy from the environment */
static const char* g_cacert = NULL; /* --cacert */

/* No single call may take longer than this. */
enum { kCallTimeoutMs = 60 * 1000 };

static void Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fputs("http_load: ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
  exit(1);
}

static void Usage(void) {
  fputs("usage: http_load latency URL BODYFILE|- N [-H \"Header: v\"]... [-x PROXY] [--cacert FILE]\n"
        "       http_load throughput URL BODYFILE|- CLIENTS SECONDS [-H ...]... [-x PROXY] [--cacert FILE]\n"
        "       http_load idle HOST PORT COUNT\n",
        stderr);
  exit(2);
}

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static long PositiveArg(const char* text, const char* what) {
  char* end;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v <= 0) {
    fprintf(stderr, "http_load: %s must be a positive integer, not '%s'\n", what, text);
    Usage();
  }
  return v;
}

/* ---- The POST loop (latency and throughput) ---- */

struct Client {
  CURL* easy;
  double started;
};

struct Driver {
  CURLM* multi;
  int epfd;
  double timer_at; /* when libcurl wants its timeout handled; < 0: never */
  struct Client* clients;
  long nclients;
  long connections;
};

static int OnSocket(CURL* easy, curl_socket_t s, int what, void* userp, void* socketp) {
  (void)easy;
  struct Driver* d = userp;
  if (what == CURL_POLL_REMOVE) {
    epoll_ctl(d->epfd, EPOLL_CTL_DEL, s, NULL); /* the socket may be closed already */
    return 0;
  }
  struct epoll_event ev = {.events = 0, .data.fd = s};
  if (what & CURL_POLL_IN) ev.events |= EPOLLIN;
  if (what & CURL_POLL_OUT) ev.events |= EPOLLOUT;
  if (socketp != NULL) {
    if (epoll_ctl(d->epfd, EPOLL_CTL_MOD, s, &ev) == 0) return 0;
    if (errno != ENOENT) Fail("epoll_ctl: %s", strerror(errno));
  }
  if (epoll_ctl(d->epfd, EPOLL_CTL_ADD, s, &ev) != 0) {
    if (errno != EEXIST || epoll_ctl(d->epfd, EPOLL_CTL_MOD, s, &ev) != 0)
      Fail("epoll_ctl: %s", strerror(errno));
  }
  curl_multi_assign(d->multi, s, d);
  return 0;
}

static int OnTimer(CURLM* multi, long timeout_ms, void* userp) {
  (void)multi;
  struct Driver* d = userp;
  d->timer_at = timeout_ms < 0 ? -1.0 : Now() + (double)timeout_ms * 1e-3;
  return 0;
}

static size_t Discard(char* data, size_t size, size_t count, void* userp) {
  (void)data;
  (void)userp;
  return size * count;
}

/* The body to post; NULL for "-" (GET). */
static char* ReadFile(const char* path, size_t* size) {
  *size = 0;
  if (strcmp(path, "-") == 0) return NULL;
  FILE* f = fopen(path, "rb");
  if (f == NULL) Fail("cannot open %s: %s", path, strerror(errno));
  size_t cap = 4096, len = 0;
  char* data = malloc(cap);
  if (data == NULL) Fail("out of memory");
  for (;;) {
    if (len == cap) {
      cap *= 2;
      data = realloc(data, cap);
      if (data == NULL) Fail("out of memory");
    }
    size_t n = fread(data + len, 1, cap - len, f);
    len += n;
    if (n == 0) break;
  }
  if (ferror(f)) Fail("cannot read %s", path);
  fclose(f);
  *size = len;
  return data;
}

static int HasHeader(const struct curl_slist* headers, const char* name) {
  size_t n = strlen(name);
  for (; headers != NULL; headers = headers->next)
    if (strncasecmp(headers->data, name, n) == 0 && (headers->data[n] == ':' || headers->data[n] == ';'))
      return 1;
  return 0;
}

static struct curl_slist* Append(struct curl_slist* headers, const char* header) {
  struct curl_slist* more = curl_slist_append(headers, header);
  if (more == NULL) Fail("out of memory");
  return more;
}

static void Setup(struct Driver* d, long nclients, const char* url, const char* body, size_t body_size,
                  struct curl_slist* headers) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) Fail("curl_global_init failed");
  memset(d, 0, sizeof *d);
  d->timer_at = -1.0;
  d->nclients = nclients;
  d->epfd = epoll_create1(EPOLL_CLOEXEC);
  if (d->epfd < 0) Fail("epoll_create1: %s", strerror(errno));
  d->multi = curl_multi_init();
  if (d->multi == NULL) Fail("curl_multi_init failed");
  /* One connection per client: no more, and none closed for want of room
   * in the cache while its client is between two calls. */
  curl_multi_setopt(d->multi, CURLMOPT_SOCKETFUNCTION, OnSocket);
  curl_multi_setopt(d->multi, CURLMOPT_SOCKETDATA, d);
  curl_multi_setopt(d->multi, CURLMOPT_TIMERFUNCTION, OnTimer);
  curl_multi_setopt(d->multi, CURLMOPT_TIMERDATA, d);
  curl_multi_setopt(d->multi, CURLMOPT_PIPELINING, (long)CURLPIPE_NOTHING);
  curl_multi_setopt(d->multi, CURLMOPT_MAX_HOST_CONNECTIONS, nclients);
  curl_multi_setopt(d->multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, nclients);
  curl_multi_setopt(d->multi, CURLMOPT_MAXCONNECTS, nclients);

  d->clients = calloc((size_t)nclients, sizeof *d->clients);
  if (d->clients == NULL) Fail("out of memory");
  for (long i = 0; i < nclients; ++i) {
    CURL* e = curl_easy_init();
    if (e == NULL) Fail("curl_easy_init failed");
    d->clients[i].easy = e;
    curl_easy_setopt(e, CURLOPT_URL, url);
    curl_easy_setopt(e, CURLOPT_PROXY, g_proxy);
    if (g_cacert != NULL) curl_easy_setopt(e, CURLOPT_CAINFO, g_cacert);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1);
    if (body != NULL) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)body_size);
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, (long)kCallTimeoutMs);
    curl_easy_setopt(e, CURLOPT_PRIVATE, &d->clients[i]);
  }
}

static void Start(struct Driver* d, struct Client* c) {
  c->started = Now();
  CURLMcode rc = curl_multi_add_handle(d->multi, c->easy);
  if (rc != CURLM_OK) Fail("curl_multi_add_handle: %s", curl_multi_strerror(rc));
}

/* The outcome of a finished call: NULL for a 200, else what went wrong. */
static const char* Outcome(struct Driver* d, CURLMsg* msg, char* text, size_t size) {
  long connects = 0;
  curl_easy_getinfo(msg->easy_handle, CURLINFO_NUM_CONNECTS, &connects);
  d->connections += connects;
  if (msg->data.result != CURLE_OK) {
    snprintf(text, size, "%s", curl_easy_strerror(msg->data.result));
    return text;
  }
  long status = 0;
  curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    snprintf(text, size, "HTTP status %ld", status);
    return text;
  }
  return NULL;
}

/* Waits for sockets or libcurl's timer, at most until `until` (< 0: no
 * limit), and lets libcurl act on what is ready. */
static void Turn(struct Driver* d, double until) {
  struct epoll_event events[64];
  double wake = d->timer_at;
  if (until >= 0 && (wake < 0 || until < wake)) wake = until;
  int timeout = -1;
  if (wake >= 0) {
    double left = wake - Now();
    timeout = left <= 0 ? 0 : (int)(left * 1e3) + 1;
  }
  int n = epoll_wait(d->epfd, events, 64, timeout);
  if (n < 0 && errno != EINTR) Fail("epoll_wait: %s", strerror(errno));
  int running;
  for (int i = 0; i < n; ++i) {
    int flags = 0;
    if (events[i].events & EPOLLIN) flags |= CURL_CSELECT_IN;
    if (events[i].events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
    if (events[i].events & (EPOLLERR | EPOLLHUP)) flags |= CURL_CSELECT_ERR;
    curl_multi_socket_action(d->multi, events[i].data.fd, flags, &running);
  }
  if (d->timer_at >= 0 && Now() >= d->timer_at) {
    d->timer_at = -1.0;
    curl_multi_socket_action(d->multi, CURL_SOCKET_TIMEOUT, 0, &running);
  }
}

static void ParseHeaders(int argc, char** argv, int first, char** positional, int npositional,
                         struct curl_slist** headers) {
  int got = 0;
  for (int i = first; i < argc; ++i) {
    if (strcmp(argv[i], "-x") == 0 || strcmp(argv[i], "--cacert") == 0) {
      if (i + 1 == argc) Usage();
      if (argv[i][1] == 'x') {
        g_proxy = argv[++i];
      } else {
        g_cacert = argv[++i];
      }
    } else if (strcmp(argv[i], "-H") == 0) {
      if (i + 1 == argc) Usage();
      if (strchr(argv[i + 1], ':') == NULL && strchr(argv[i + 1], ';') == NULL) {
        fprintf(stderr, "http_load: a header is 'Name: value', not '%s'\n", argv[i + 1]);
        Usage();
      }
      *headers = Append(*headers, argv[++i]);
    } else if (got < npositional) {
      positional[got++] = argv[i];
    } else {
      Usage();
    }
  }
  if (got != npositional) Usage();
  if (!HasHeader(*headers, "Content-Type")) *headers = Append(*headers, "Content-Type: application/json");
  if (!HasHeader(*headers, "Accept")) *headers = Append(*headers, "Accept: application/json, text/event-stream");
  if (!HasHeader(*headers, "Expect")) *headers = Append(*headers, "Expect:");
}

static int CompareDoubles(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

/* The q-quantile of sorted samples, interpolated between the two nearest. */
static double Quantile(const double* sorted, long n, double q) {
  double at = q * (double)(n - 1);
  long below = (long)at;
  if (below + 1 >= n) return sorted[n - 1];
  return sorted[below] + (at - (double)below) * (sorted[below + 1] - sorted[below]);
}

static int Latency(int argc, char** argv) {
  char* arg[3];
  struct curl_slist* headers = NULL;
  ParseHeaders(argc, argv, 2, arg, 3, &headers);
  long n = PositiveArg(arg[2], "N");
  if (n < 2) Fail("N must be at least 2: the first call is a warm-up");
  size_t body_size;
  char* body = ReadFile(arg[1], &body_size);

  struct Driver d;
  Setup(&d, 1, arg[0], body, body_size, headers);
  double* samples = malloc((size_t)(n - 1) * sizeof *samples);
  if (samples == NULL) Fail("out of memory");
  long done = 0;
  Start(&d, &d.clients[0]);
  while (done < n) {
    Turn(&d, -1.0);
    CURLMsg* msg;
    int left;
    while ((msg = curl_multi_info_read(d.multi, &left)) != NULL) {
      if (msg->msg != CURLMSG_DONE) continue;
      double finished = Now();
      char text[CURL_ERROR_SIZE + 64];
      const char* error = Outcome(&d, msg, text, sizeof text);
      if (error != NULL) Fail("call %ld of %ld to %s failed: %s", done + 1, n, arg[0], error);
      curl_multi_remove_handle(d.multi, msg->easy_handle);
      if (done > 0) samples[done - 1] = (finished - d.clients[0].started) * 1e6;
      if (++done < n) Start(&d, &d.clients[0]);
    }
  }
  qsort(samples, (size_t)(n - 1), sizeof *samples, CompareDoubles);
  printf("median_us %.1f\np90_us %.1f\nconnections %ld\n", Quantile(samples, n - 1, 0.5),
         Quantile(samples, n - 1, 0.9), d.connections);
  return 0;
}

static int Throughput(int argc, char** argv) {
  char* arg[4];
  struct curl_slist* headers = NULL;
  ParseHeaders(argc, argv, 2, arg, 4, &headers);
  long nclients = PositiveArg(arg[2], "CLIENTS");
  long seconds = PositiveArg(arg[3], "SECONDS");
  size_t body_size;
  char* body = ReadFile(arg[1], &body_size);

  struct rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }

  struct Driver d;
  Setup(&d, nclients, arg[0], body, body_size, headers);
  for (long i = 0; i < nclients; ++i) Start(&d, &d.clients[i]);

  long warm = 0, calls = 0, failed = 0;
  double deadline = -1.0;
  char first_failure[CURL_ERROR_SIZE + 64] = "";
  for (;;) {
    Turn(&d, deadline);
    CURLMsg* msg;
    int left;
    while ((msg = curl_multi_info_read(d.multi, &left)) != NULL) {
      if (msg->msg != CURLMSG_DONE) continue;
      char* owner;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner);
      struct Client* c = (struct Client*)owner;
      char text[CURL_ERROR_SIZE + 64];
      const char* error = Outcome(&d, msg, text, sizeof text);
      curl_multi_remove_handle(d.multi, msg->easy_handle);
      if (deadline < 0) {
        /* Warm clients wait for the others before the clock starts. */
        if (error != NULL) Fail("warm-up call to %s failed: %s", arg[0], error);
        if (++warm == nclients) {
          deadline = Now() + (double)seconds;
          for (long i = 0; i < nclients; ++i) Start(&d, &d.clients[i]);
        }
        continue;
      }
      /* Answers that came after the deadline are left out with the calls
       * still under way. */
      if (Now() >= deadline) continue;
      ++calls;
      if (error != NULL && failed++ == 0) snprintf(first_failure, sizeof first_failure, "%s", error);
      Start(&d, c);
    }
    if (deadline >= 0 && Now() >= deadline) break;
  }
  printf("calls %ld\nfailed %ld\ncalls_per_s %.1f\nconnections %ld\n", calls, failed,
         (double)calls / (double)seconds, d.connections);
  fflush(stdout);
  if (failed > 0) Fail("%ld of %ld calls failed; the first: %s", failed, calls, first_failure);
  return 0;
}

/* ---- Idle connections ---- */

enum { kSetupWindow = 256, kAnswerBuffer = 8192, kStallSeconds = 10 };
enum IdleState { kIdle, kConnecting, kSending, kReading, kReady };

struct Idle {
  int fd;
  enum IdleState state;
  size_t done;   /* bytes of the request sent, or of the answer read */
  size_t need;   /* the whole answer's size, once its headers are in; 0 before */
  char* answer;  /* the answer's head, while it is read (NUL-terminated) */
};

static size_t AnswerSize(const char* head, size_t len, long index) {
  const char* blank = memmem(head, len, "\r\n\r\n", 4);
  if (blank == NULL) {
    if (len == kAnswerBuffer) Fail("connection %ld: the answer's headers exceed %d bytes", index, kAnswerBuffer);
    return 0;
  }
  int status = 0;
  if (sscanf(head, "HTTP/1.%*1d %3d", &status) != 1)
    Fail("connection %ld: not an HTTP/1.x answer: %.40s", index, head);
  if (status < 200 || status > 299) Fail("connection %ld: GET /healthz answered %d", index, status);
  size_t header_size = (size_t)(blank - head) + 4;
  if (status == 204) return header_size;
  for (const char* line = memchr(head, '\n', header_size); line != NULL && line < blank;
       line = memchr(line + 1, '\n', header_size - (size_t)(line + 1 - head))) {
    if (strncasecmp(line + 1, "content-length:", 15) == 0) return header_size + strtoul(line + 16, NULL, 10);
    if (strncasecmp(line + 1, "transfer-encoding:", 18) == 0)
      Fail("connection %ld: GET /healthz answered with a chunked body, which this driver does not read", index);
  }
  Fail("connection %ld: GET /healthz answered without Content-Length", index);
  return 0;
}

/* Moves connection `index` as far as it can go; returns 1 once it is ready. */
static int Advance(struct Idle* c, long index, int epfd, const struct addrinfo* ai, const char* request,
                   size_t request_size) {
  struct epoll_event ev = {.data.u64 = (uint64_t)index};
  switch (c->state) {
    case kIdle:
      c->fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
      if (c->fd < 0) Fail("connection %ld: socket: %s", index, strerror(errno));
      ev.events = EPOLLOUT;
      if (epoll_ctl(epfd, EPOLL_CTL_ADD, c->fd, &ev) != 0) Fail("epoll_ctl: %s", strerror(errno));
      c->state = kConnecting;
      if (connect(c->fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS)
        Fail("connection %ld: connect: %s", index, strerror(errno));
      return 0; /* writable once connected */
    case kConnecting: {
      int error = 0;
      socklen_t len = sizeof error;
      if (getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
      if (error != 0) Fail("connection %ld: connect: %s", index, strerror(error));
      c->state = kSending;
    }
      /* fall through */
    case kSending:
      while (c->done < request_size) {
        ssize_t n = send(c->fd, request + c->done, request_size - c->done, MSG_NOSIGNAL);
        if (n < 0) {
          if (errno == EAGAIN || errno == EINTR) return 0;
          Fail("connection %ld: send: %s", index, strerror(errno));
        }
        c->done += (size_t)n;
      }
      c->state = kReading;
      c->done = 0;
      c->answer = malloc(kAnswerBuffer + 1);
      if (c->answer == NULL) Fail("out of memory");
      ev.events = EPOLLIN;
      if (epoll_ctl(epfd, EPOLL_CTL_MOD, c->fd, &ev) != 0) Fail("epoll_ctl: %s", strerror(errno));
      return 0;
    case kReading:
      for (;;) {
        char skip[4096];
        int in_head = c->need == 0;
        char* into = in_head ? c->answer + c->done : skip;
        size_t room = in_head ? kAnswerBuffer - c->done : sizeof skip;
        ssize_t n = recv(c->fd, into, room, 0);
        if (n == 0) Fail("connection %ld: the server closed it before its answer was complete", index);
        if (n < 0) {
          if (errno == EAGAIN || errno == EINTR) return 0;
          Fail("connection %ld: recv: %s", index, strerror(errno));
        }
        c->done += (size_t)n;
        if (in_head) {
          c->answer[c->done] = '\0';
          c->need = AnswerSize(c->answer, c->done, index);
        }
        if (c->need != 0 && c->done >= c->need) break;
      }
      free(c->answer);
      c->answer = NULL;
      if (epoll_ctl(epfd, EPOLL_CTL_DEL, c->fd, NULL) != 0) Fail("epoll_ctl: %s", strerror(errno));
      c->state = kReady;
      return 1;
    case kReady:
      return 0;
  }
  return 0;
}

static int IdleMode(int argc, char** argv) {
  if (argc != 5) Usage();
  const char* host = argv[2];
  const char* port = argv[3];
  long count = PositiveArg(argv[4], "COUNT");

  struct rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) Fail("getrlimit: %s", strerror(errno));
  lim.rlim_cur = lim.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0) Fail("setrlimit: %s", strerror(errno));
  if (lim.rlim_cur != RLIM_INFINITY && (rlim_t)count + 16 > lim.rlim_cur)
    Fail("%ld connections need more descriptors than the hard limit of %llu", count,
         (unsigned long long)lim.rlim_cur);

  struct addrinfo hints = {.ai_family = AF_UNSPEC, .ai_socktype = SOCK_STREAM};
  struct addrinfo* ai;
  int rc = getaddrinfo(host, port, &hints, &ai);
  if (rc != 0) Fail("cannot resolve %s port %s: %s", host, port, gai_strerror(rc));

  char request[512];
  int bracket = strchr(host, ':') != NULL;
  int request_size = snprintf(request, sizeof request, "GET /healthz HTTP/1.1\r\nHost: %s%s%s:%s\r\n\r\n",
                              bracket ? "[" : "", host, bracket ? "]" : "", port);
  if (request_size < 0 || (size_t)request_size >= sizeof request) Fail("host name too long");

  struct Idle* conns = calloc((size_t)count, sizeof *conns);
  if (conns == NULL) Fail("out of memory");
  int epfd = epoll_create1(EPOLL_CLOEXEC);
  if (epfd < 0) Fail("epoll_create1: %s", strerror(errno));

  /* A bounded number in setup at once, so as not to overflow the server's
   * accept queue (a dropped SYN costs a second). */
  long next = 0, ready = 0;
  while (ready < count) {
    while (next < count && next - ready < kSetupWindow) {
      Advance(&conns[next], next, epfd, ai, request, (size_t)request_size);
      ++next;
    }
    struct epoll_event events[256];
    int n = epoll_wait(epfd, events, 256, kStallSeconds * 1000);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("epoll_wait: %s", strerror(errno));
    }
    if (n == 0)
      Fail("no progress for %d s with %ld of %ld connections ready", kStallSeconds, ready, count);
    for (int i = 0; i < n; ++i) {
      long index = (long)events[i].data.u64;
      ready += Advance(&conns[index], index, epfd, ai, request, (size_t)request_size);
    }
  }
  freeaddrinfo(ai);
  printf("ready %ld\n", count);
  if (fflush(stdout) != 0) Fail("cannot write stdout: %s", strerror(errno));

  char sink[4096];
  for (;;) {
    ssize_t n = read(STDIN_FILENO, sink, sizeof sink);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }

  /* A connection the server closed reads as the end of the stream (or a
   * reset); one it holds has nothing to read. */
  long open = 0;
  for (long i = 0; i < count; ++i) {
    char byte;
    ssize_t n = recv(conns[i].fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) ++open;
  }
  printf("still_open %ld\n", open);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) Usage();
  if (strcmp(argv[1], "latency") == 0) return Latency(argc, argv);
  if (strcmp(argv[1], "throughput") == 0) return Throughput(argc, argv);
  if (strcmp(argv[1], "idle") == 0) return IdleMode(argc, argv);
  Usage();
  return 2;
}
