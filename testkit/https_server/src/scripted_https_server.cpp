/*
 * Speaks HTTP/1.1 by hand over OpenSSL and plain sockets, so an answer is exactly the bytes a
 * script writes. One thread accepts connections and gives each its own thread, which does the TLS
 * handshake, reads and records one request, runs a copy of the current script and closes. The
 * ready-made scripts are closures that give up at the first write or pause that returns false.
 * Stopping shuts the open sockets to wake blocked threads and then joins them, all through one
 * state guarded by a mutex.
 */
#include "testkit/scripted_https_server.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>


#ifdef _WIN32
// Winsock under the same names. Its handles are small numbers in practice, kept as int here
// as on Linux; OpenSSL takes them as int as well.
namespace {
// Socket calls fail before WSAStartup has run, so an object at namespace scope makes that call
// during start-up.
struct Winsock {
  Winsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
};
const Winsock winsock;
int close_socket(int fd) { return ::closesocket(static_cast<SOCKET>(fd)); }
int poll_socket(pollfd* p, unsigned long n, int ms) { return ::WSAPoll(p, n, ms); }
int accept_socket(int fd) {
  const SOCKET s = ::accept(static_cast<SOCKET>(fd), nullptr, nullptr);
  // Maps the failure value to -1, so callers can test for a negative handle on both platforms.
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}
int stream_socket() {
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}
constexpr int kShutBoth = SD_BOTH;
}  // namespace
#else
namespace {
int close_socket(int fd) { return ::close(fd); }
int poll_socket(pollfd* p, nfds_t n, int ms) { return ::poll(p, n, ms); }
int accept_socket(int fd) { return ::accept(fd, nullptr, nullptr); }
int stream_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
constexpr int kShutBoth = SHUT_RDWR;
}  // namespace
#endif

namespace testkit {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("scripted server: " + what); }

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string status_line(int status) { return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n"; }

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

namespace answers {

// Captures by value, here and in the scripts below, because the closure runs later on connection
// threads, when these arguments are gone. Without the length, the closing connection is what marks
// the end of the body.
AnswerScript whole(int status, std::vector<std::string> headers, std::string body, bool with_length) {
  return [=](AnswerWriter& w) {
    std::string head = status_line(status);
    for (const auto& h : headers) head += h + "\r\n";
    if (with_length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "\r\n";
    if (w.send(head)) w.send(body);
  };
}

AnswerScript header_lines_every(std::chrono::milliseconds every) {
  return [=](AnswerWriter& w) {
    if (!w.send(status_line(200))) return;
    // The loop has no end of its own: it runs until pause() or send() fails, that is until the
    // server stops or the client leaves.
    for (int i = 0;; ++i) {
      if (!w.pause(every)) return;
      if (!w.send("X-Slow-" + std::to_string(i) + ": still coming\r\n")) return;
    }
  };
}

AnswerScript huge_header(std::size_t bytes) {
  return [=](AnswerWriter& w) {
    std::string head = status_line(200) + "X-Huge: ";
    if (!w.send(head)) return;
    const std::string block(64 * 1024, 'h');
    for (std::size_t sent = 0; sent < bytes;) {
      // Whole 64 KiB blocks, then the rest: 100000 bytes go out as 65536 and 34464. The count
      // covers the header's value only, not its name.
      const std::size_t n = std::min(block.size(), bytes - sent);
      if (!w.send(std::string_view(block).substr(0, n))) return;
      sent += n;
    }
    if (w.send("\r\nContent-Length: 2\r\n\r\n")) w.send("ok");
  };
}

// Adds no length and checks none, which lets a test send two Content-Lengths or one that disagrees
// with the body.
AnswerScript raw_head(int status, std::vector<std::string> header_lines, std::string body) {
  return [=](AnswerWriter& w) {
    std::string head = status_line(status);
    for (const auto& h : header_lines) head += h + "\r\n";
    head += "\r\n";
    if (w.send(head)) w.send(body);
  };
}

AnswerScript body_trickle(int status, std::size_t length, std::chrono::milliseconds every) {
  return [=](AnswerWriter& w) {
    if (!w.send(status_line(status) + "Content-Type: text/plain\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n"))
      return;
    for (std::size_t i = 0; i < length; ++i) {
      // Pauses before each byte, the first included: 10 bytes at 100 ms each end about one second
      // after the headers.
      if (!w.pause(every)) return;
      if (!w.send("t")) return;
    }
  };
}

AnswerScript cut_body(int status, std::size_t announced, std::size_t sent) {
  return [=](AnswerWriter& w) {
    if (!w.send(status_line(status) + "Content-Type: text/plain\r\nContent-Length: " + std::to_string(announced) +
                "\r\n\r\n"))
      return;
    // The script just ends here and serve() closes the connection: cut_body(200, 100, 40) leaves
    // the client 60 bytes short.
    w.send(std::string(sent, 'c'));
  };
}

AnswerScript body_after(int status, std::string body, std::chrono::milliseconds hold) {
  return [=](AnswerWriter& w) {
    if (!w.send(status_line(status) + "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n"))
      return;
    if (w.pause(hold)) w.send(body);
  };
}

}  // namespace answers

struct ScriptedHttpsServer::State {
  SSL_CTX* ctx = nullptr;
  int listen_fd = -1;
  int port = 0;
  std::thread acceptor;
  mutable std::mutex mutex;
  std::condition_variable stop_cv;
  bool stopping = false;
  AnswerScript script = answers::whole(200, {"Content-Type: text/plain"}, "ok");
  std::vector<ReceivedRequest> received;
  int ended = 0;
  // Sockets that serve() has not yet closed; stop() shuts these down to wake threads blocked in
  // SSL_read or SSL_write.
  std::set<int> open_fds;
  std::vector<std::thread> connections;

  // Takes the mutex, which is not recursive: code already holding it must read `stopping`
  // directly, as accept_loop() does.
  bool is_stopping() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  struct Writer final : AnswerWriter {
    State& state;
    SSL* ssl;
    Writer(State& s, SSL* c) : state(s), ssl(c) {}
    bool send(std::string_view bytes) override {
      while (!bytes.empty()) {
        if (state.is_stopping()) return false;
        // SSL_write takes an int length, so at most 1 MiB goes into one call, and the stop flag is
        // looked at again between calls.
        const int n = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
      return true;
    }
    bool pause(std::chrono::milliseconds d) override {
      std::unique_lock lock(state.mutex);
      // wait_for() returns the predicate's value: false after the full wait, so the result is
      // true. A stop wakes it early and makes the result false.
      return !state.stop_cv.wait_for(lock, d, [this] { return state.stopping; });
    }
  };

  // Reads the request line, headers and a Content-Length body; false when the client left.
  static bool read_request(SSL* ssl, ReceivedRequest& out) {
    std::string data;
    char buf[16384];
    std::size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      // A head that never reaches its blank line is given up once more than 1 MiB has piled up.
      if (n <= 0 || data.size() > (1u << 20)) return false;
      data.append(buf, static_cast<std::size_t>(n));
    }
    std::string head = data.substr(0, end);
    // A read can run past the blank line, so what follows its four characters is already the start
    // of the body.
    std::string body = data.substr(end + 4);
    auto line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    auto sp1 = request_line.find(' ');
    auto sp2 = request_line.find(' ', sp1 + 1);
    // For "POST /a/b HTTP/1.1" the spaces are at 4 and 9, which gives "POST" and "/a/b". A line
    // with fewer than two spaces is refused.
    if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
    out.method = request_line.substr(0, sp1);
    out.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    while (!out.path.empty() && out.path.front() == '/') out.path.erase(0, 1);
    std::size_t length = 0;
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      auto next = head.find("\r\n", pos);
      // The last header line has no line end of its own, since `head` was cut before it. `pos`
      // then passes the end and the loop stops.
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(pos, next - pos);
      pos = next + 2;
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (lower(name) == "content-length") length = std::stoul(value);
      out.headers.emplace(name, value);
    }
    while (body.size() < length) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return false;
      body.append(buf, static_cast<std::size_t>(n));
    }
    // Drops bytes beyond the announced length, as a connection carries one request. Without a
    // Content-Length the body is empty.
    out.body = body.substr(0, length);
    return true;
  }

  void serve(int fd) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    // A client that fails the handshake, for example because it does not trust the CA, adds
    // neither a request nor an ended answer.
    if (SSL_accept(ssl) == 1) {
      ReceivedRequest request;
      if (read_request(ssl, request)) {
        AnswerScript s;
        {
          std::lock_guard lock(mutex);
          received.push_back(request);
          // Copied so that the script runs without the mutex: send() and pause() lock it
          // themselves, and answer() can replace the script meanwhile.
          s = script;
        }
        Writer w(*this, ssl);
        s(w);
        SSL_shutdown(ssl);
        std::lock_guard lock(mutex);
        ++ended;
      }
    }
    SSL_free(ssl);
    {
      std::lock_guard lock(mutex);
      // Has to come before the close: the system can reuse the number afterwards, and stop() could
      // then shut down or miss the wrong socket.
      open_fds.erase(fd);
    }
    close_socket(fd);
  }

  void accept_loop() {
    for (;;) {
      pollfd p{};
      p.fd = listen_fd;
      p.events = POLLIN;
      // Returns after 20 ms at the latest, so a stop is noticed even when no client connects.
      const int r = poll_socket(&p, 1, 20);
      if (is_stopping()) return;
      if (r <= 0) continue;
      const int fd = accept_socket(listen_fd);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      // Checked again under the lock, because stop() may have run since the check above. A socket
      // added now would miss its shutdown and could keep the join waiting.
      if (stopping) {
        close_socket(fd);
        return;
      }
      // Inserted under the lock and before the thread starts, so serve() cannot erase it first.
      open_fds.insert(fd);
      connections.emplace_back([this, fd] { serve(fd); });
    }
  }
};

ScriptedHttpsServer::ScriptedHttpsServer(const TestCa& ca) : state_(std::make_shared<State>()) {
  // A client that leaves mid-answer must end the write with an error, not the test process.
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  auto pem = ca.issue_server_pem();
  BIO* cert_bio = BIO_new_mem_buf(pem.cert.data(), static_cast<int>(pem.cert.size()));
  BIO* key_bio = BIO_new_mem_buf(pem.key.data(), static_cast<int>(pem.key.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  state_->ctx = SSL_CTX_new(TLS_server_method());
  // The context takes its own references, so certificate and key are freed here on both paths.
  if (!cert || !key || !state_->ctx || SSL_CTX_use_certificate(state_->ctx, cert) != 1 ||
      SSL_CTX_use_PrivateKey(state_->ctx, key) != 1) {
    X509_free(cert);
    EVP_PKEY_free(key);
    fail("cannot use its certificate");
  }
  X509_free(cert);
  EVP_PKEY_free(key);

  state_->listen_fd = stream_socket();
  if (state_->listen_fd < 0) fail("no socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(state_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(state_->listen_fd, 16) != 0)
    fail("cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(state_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  state_->port = ntohs(addr.sin_port);
  auto* s = state_.get();
  state_->acceptor = std::thread([s] { s->accept_loop(); });
}

ScriptedHttpsServer::~ScriptedHttpsServer() { stop(); }

// The order matters. Flag and shutdowns go together under the lock; the acceptor is joined first,
// so no connection thread is added after the swap; the connections are joined without the lock,
// because serve() takes it to finish. The listening socket and the TLS context go last, as those
// threads use them.
void ScriptedHttpsServer::stop() {
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->stopping = true;
    // Unblocks reads and writes of answers still running.
    for (int fd : state_->open_fds) ::shutdown(fd, kShutBoth);
  }
  state_->stop_cv.notify_all();
  if (state_->acceptor.joinable()) state_->acceptor.join();
  {
    std::lock_guard lock(state_->mutex);
    connections.swap(state_->connections);
  }
  for (auto& t : connections) t.join();
  close_socket(state_->listen_fd);
  SSL_CTX_free(state_->ctx);
}

int ScriptedHttpsServer::port() const { return state_->port; }

std::string ScriptedHttpsServer::url(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return "https://127.0.0.1:" + std::to_string(state_->port) + "/" + std::string(path);
}

void ScriptedHttpsServer::answer(AnswerScript script) {
  std::lock_guard lock(state_->mutex);
  state_->script = std::move(script);
}

// A request counts once it is read, before its answer begins, so this can be ahead of
// answers_ended().
int ScriptedHttpsServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(state_->received.size());
}

std::vector<ReceivedRequest> ScriptedHttpsServer::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

int ScriptedHttpsServer::answers_ended() const {
  std::lock_guard lock(state_->mutex);
  return state_->ended;
}

}  // namespace testkit
