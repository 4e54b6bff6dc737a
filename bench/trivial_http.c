/* The floor of the HTTP benchmarks: the least an HTTP/1.1 server can do.
 * One thread and one epoll loop on 127.0.0.1:<port>; every request (headers
 * up to the blank line, then Content-Length bytes of body) gets the same
 * 200 answer with a small JSON body, and the connection is kept alive.
 *
 *   trivial_http [PORT]     # PORT 0 (the default) picks a free one
 *
 * The first line on stdout is the base URL, http://127.0.0.1:<port>/. The
 * server runs until SIGTERM or SIGINT and then exits 0. It parses no more
 * than it must: the end of the headers, Content-Length and Expect (a client
 * that waits for 100 Continue gets it). Chunked request bodies are not read. */
#define _GNU_SOURCE
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#define BODY "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}"
_Static_assert(sizeof BODY - 1 == 36, "the Content-Length below is the body's");

static const char kAnswer[] =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: application/json\r\n"
    "Content-Length: 36\r\n"
    "\r\n" BODY;
static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
/* Headers longer than this close the connection. */
enum { kMaxHeaders = 64 * 1024 };

/* One accepted connection, found by its descriptor. */
struct Conn {
  char* partial;        /* headers begun in an earlier read, or NULL */
  uint32_t partial_len;
  uint64_t body_left;   /* body bytes of the current request still to come */
  uint32_t owed;        /* answers not yet written in full */
  uint32_t sent;        /* bytes of the first owed answer already written */
  int want_out;         /* EPOLLOUT is on: the socket's buffer was full */
  int open;
};

static struct Conn* conns;
static size_t conns_size;
static int epfd;
static int listen_fd;
static int accept_paused;

static void Die(const char* what) {
  fprintf(stderr, "trivial_http: %s: %s\n", what, strerror(errno));
  exit(1);
}

static void CloseConn(int fd) {
  struct Conn* c = &conns[fd];
  free(c->partial);
  memset(c, 0, sizeof *c);
  close(fd); /* leaves the epoll set with it */
  if (accept_paused) {
    struct epoll_event ev = {.events = EPOLLIN, .data.fd = listen_fd};
    if (epoll_ctl(epfd, EPOLL_CTL_MOD, listen_fd, &ev) == 0) accept_paused = 0;
  }
}

static int SetOut(int fd, struct Conn* c, int on) {
  struct epoll_event ev = {.events = EPOLLIN | (on ? EPOLLOUT : 0), .data.fd = fd};
  c->want_out = on;
  return epoll_ctl(epfd, EPOLL_CTL_MOD, fd, &ev);
}

/* Writes the answers owed; 0 while the connection lives, -1 once closed. */
static int Flush(int fd, struct Conn* c) {
  while (c->owed > 0) {
    ssize_t n = send(fd, kAnswer + c->sent, sizeof kAnswer - 1 - c->sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!c->want_out && SetOut(fd, c, 1) != 0) break;
        return 0;
      }
      if (errno == EINTR) continue;
      break;
    }
    c->sent += (uint32_t)n;
    if (c->sent == sizeof kAnswer - 1) {
      c->sent = 0;
      --c->owed;
    }
  }
  if (c->owed == 0) {
    if (c->want_out && SetOut(fd, c, 0) != 0) {
      CloseConn(fd);
      return -1;
    }
    return 0;
  }
  CloseConn(fd);
  return -1;
}

static int LowerStartsWith(const char* at, const char* end, const char* lower) {
  for (; *lower != '\0'; ++at, ++lower) {
    if (at == end) return 0;
    char ch = *at;
    if (ch >= 'A' && ch <= 'Z') ch = (char)(ch - 'A' + 'a');
    if (ch != *lower) return 0;
  }
  return 1;
}

/* Reads Content-Length and Expect from the headers [begin, end) (the blank
 * line excluded). Returns -1 on a malformed length. */
static int ParseHeaders(const char* begin, const char* end, uint64_t* length, int* expect) {
  *length = 0;
  *expect = 0;
  for (const char* line = memchr(begin, '\n', (size_t)(end - begin)); line != NULL && line + 1 < end;
       line = memchr(line + 1, '\n', (size_t)(end - line - 1))) {
    const char* at = line + 1;
    if (LowerStartsWith(at, end, "content-length:")) {
      at += 15;
      while (at < end && (*at == ' ' || *at == '\t')) ++at;
      if (at == end || *at < '0' || *at > '9') return -1;
      uint64_t v = 0;
      for (; at < end && *at >= '0' && *at <= '9'; ++at) {
        if (v > (UINT64_MAX - 9) / 10) return -1;
        v = v * 10 + (uint64_t)(*at - '0');
      }
      *length = v;
    } else if (LowerStartsWith(at, end, "expect:")) {
      *expect = 1;
    }
  }
  return 0;
}

/* Takes the headers [begin, end): either the answer is owed at once or the
 * body is awaited. Returns -1 when the connection must close. */
static int StartRequest(int fd, struct Conn* c, const char* begin, const char* end) {
  int expect;
  if (ParseHeaders(begin, end, &c->body_left, &expect) != 0) return -1;
  if (c->body_left == 0) {
    ++c->owed;
  } else if (expect && c->owed == 0) {
    /* Rare enough to be written without regard for a full buffer. */
    if (send(fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL) != (ssize_t)(sizeof kContinue - 1)) return -1;
  }
  return 0;
}

/* Consumes [p, end) read from the connection. Returns -1 when it must close. */
static int Consume(int fd, struct Conn* c, const char* p, const char* end) {
  while (p < end) {
    if (c->body_left > 0) {
      uint64_t take = (uint64_t)(end - p) < c->body_left ? (uint64_t)(end - p) : c->body_left;
      p += take;
      c->body_left -= take;
      if (c->body_left == 0) ++c->owed;
      continue;
    }
    if (c->partial == NULL) {
      const char* blank = memmem(p, (size_t)(end - p), "\r\n\r\n", 4);
      if (blank != NULL) {
        if (StartRequest(fd, c, p, blank + 2) != 0) return -1;
        p = blank + 4;
        continue;
      }
      if (end - p > kMaxHeaders) return -1;
      c->partial = malloc(kMaxHeaders);
      if (c->partial == NULL) return -1;
      c->partial_len = (uint32_t)(end - p);
      memcpy(c->partial, p, c->partial_len);
      return 0;
    }
    /* Headers begun earlier: the blank line may straddle the two reads. */
    uint32_t old = c->partial_len;
    size_t room = kMaxHeaders - old;
    size_t add = (size_t)(end - p) < room ? (size_t)(end - p) : room;
    memcpy(c->partial + old, p, add);
    c->partial_len += (uint32_t)add;
    uint32_t from = old >= 3 ? old - 3 : 0;
    const char* blank = memmem(c->partial + from, c->partial_len - from, "\r\n\r\n", 4);
    if (blank == NULL) {
      if (c->partial_len == kMaxHeaders) return -1;
      return 0;
    }
    size_t header_end = (size_t)(blank - c->partial) + 4;
    int rc = StartRequest(fd, c, c->partial, blank + 2);
    free(c->partial);
    c->partial = NULL;
    c->partial_len = 0;
    if (rc != 0) return -1;
    p += header_end - old;
  }
  return 0;
}

static void OnReadable(int fd) {
  static char buf[64 * 1024];
  struct Conn* c = &conns[fd];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EINTR) continue;
      break;
    }
    if (Consume(fd, c, buf, buf + n) != 0) break;
    if (c->owed > 0 && !c->want_out && Flush(fd, c) != 0) return;
    if ((size_t)n < sizeof buf) return; /* level-triggered: more comes as a new event */
  }
  CloseConn(fd);
}

static void AcceptAll(void) {
  for (;;) {
    int fd = accept4(listen_fd, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        /* Waits for a connection to close rather than spin on the backlog. */
        fprintf(stderr, "trivial_http: accept: %s (accepting again once a connection closes)\n",
                strerror(errno));
        struct epoll_event ev = {.events = 0, .data.fd = listen_fd};
        if (epoll_ctl(epfd, EPOLL_CTL_MOD, listen_fd, &ev) != 0) Die("epoll_ctl");
        accept_paused = 1;
        return;
      }
      Die("accept");
    }
    if ((size_t)fd >= conns_size) {
      close(fd);
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    struct epoll_event ev = {.events = EPOLLIN, .data.fd = fd};
    if (epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev) != 0) {
      close(fd);
      continue;
    }
    conns[fd].open = 1;
  }
}

int main(int argc, char** argv) {
  long port = 0;
  if (argc > 2 || (argc == 2 && (port = strtol(argv[1], NULL, 10)) < 0) || port > 65535) {
    fprintf(stderr, "usage: trivial_http [PORT]\n");
    return 2;
  }

  /* As many connections as the hard limit allows. */
  struct rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) Die("getrlimit");
  lim.rlim_cur = lim.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0) Die("setrlimit");
  conns_size = lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > (1u << 20) ? (1u << 20) : (size_t)lim.rlim_cur;
  conns = calloc(conns_size, sizeof *conns);
  if (conns == NULL) Die("calloc");

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  if (sigprocmask(SIG_BLOCK, &stop, NULL) != 0) Die("sigprocmask");
  int sigfd = signalfd(-1, &stop, SFD_NONBLOCK | SFD_CLOEXEC);
  if (sigfd < 0) Die("signalfd");
  signal(SIGPIPE, SIG_IGN);

  listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd < 0) Die("socket");
  int one = 1;
  setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port),
                             .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  if (bind(listen_fd, (struct sockaddr*)&addr, sizeof addr) != 0) Die("bind");
  if (listen(listen_fd, SOMAXCONN) != 0) Die("listen");
  socklen_t len = sizeof addr;
  if (getsockname(listen_fd, (struct sockaddr*)&addr, &len) != 0) Die("getsockname");

  epfd = epoll_create1(EPOLL_CLOEXEC);
  if (epfd < 0) Die("epoll_create1");
  struct epoll_event ev = {.events = EPOLLIN, .data.fd = listen_fd};
  if (epoll_ctl(epfd, EPOLL_CTL_ADD, listen_fd, &ev) != 0) Die("epoll_ctl");
  ev.data.fd = sigfd;
  if (epoll_ctl(epfd, EPOLL_CTL_ADD, sigfd, &ev) != 0) Die("epoll_ctl");

  printf("http://127.0.0.1:%u/\n", (unsigned)ntohs(addr.sin_port));
  if (fflush(stdout) != 0) Die("stdout");

  struct epoll_event events[256];
  for (;;) {
    int n = epoll_wait(epfd, events, 256, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      Die("epoll_wait");
    }
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == listen_fd) {
        AcceptAll();
      } else if (fd == sigfd) {
        return 0;
      } else if (conns[fd].open) {
        struct Conn* c = &conns[fd];
        if ((events[i].events & EPOLLOUT) && Flush(fd, c) != 0) continue;
        if (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) OnReadable(fd);
      }
    }
  }
}
