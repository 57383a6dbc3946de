/*
 * Creates a throwaway certificate authority with OpenSSL, runs an httplib TLS server whose
 * certificate it signs, and can also hold a port that refuses connections. Tests describe answers
 * per path from their own thread; httplib's workers copy the path's route under the mutex on
 * arrival, record the hit, and then answer from that copy. Two condition variables link the sides:
 * one announces hits to waiting tests, the other ends stalled and held answers. The CA has to
 * exist before a server is built, as its key signs the server's certificate.
 */
#include "testkit/https_server.hpp"

#include "testkit/temp_dir.hpp"

// Tests open dozens of connections at once; beyond httplib's default backlog of 5 they are
// dropped or reset (Windows) before the accept loop reaches them.
#define CPPHTTPLIB_LISTEN_BACKLOG 128
#include <httplib.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <random>
#include <stdexcept>
#include <thread>

namespace testkit {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// HttpsServer's constructor uses this as well, so its errors carry the same "test CA: " prefix.
[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("test CA: ") + what); }

Key make_key() {
  Key k(EVP_EC_gen("P-256"));
  if (!k) fail("key generation failed");
  return k;
}

// The context names issuer and subject because some values are computed from them: "hash" from the
// subject's public key, "keyid" from the issuer's key identifier. The key must therefore be set on
// `cert` first, and the issuer must already carry its identifier.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) fail("bad extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Builds and signs one certificate. A null `issuer` makes it self-signed, and `issuer_key` must
// then be the same key as `key`; otherwise it must be the private key belonging to `issuer`.
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, bool is_ca) {
  Cert cert(X509_new());
  if (!cert) fail("X509_new");
  // X.509 counts versions from zero, so 2 means v3, the version that has extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clears the top bit, so 0xff becomes 0x7f: the number then fits its 16 bytes in DER without an
  // extra zero byte in front.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A self-signed certificate reads its own subject back as the issuer name, so the subject has to
  // be set before this.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (is_ca) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers the fields and extensions set above; a later
  // change would invalidate it.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) fail("signing failed");
  return cert;
}

// Brings paths to the one form used as the key for routes and hits: "/a/b" and "a/b" both give
// "a/b", and "/" gives the empty string.
std::string strip_slash(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(path);
}

}  // namespace

struct TestCa::State {
  // Goes with the CA, and also when the constructor gives up after making it.
  TempDir dir{"test-ca"};
  std::filesystem::path ca_file;
  Key key;
  Cert cert;
};

TestCa::TestCa() : state_(std::make_unique<State>()) {
  state_->key = make_key();
  state_->cert = make_cert(state_->key.get(), "Marrowby test CA", nullptr, state_->key.get(), true);
  state_->ca_file = state_->dir / "ca.pem";
  FILE* f = std::fopen(state_->ca_file.string().c_str(), "w");
  if (!f) fail("cannot write the CA file");
  PEM_write_X509(f, state_->cert.get());
  std::fclose(f);
}

TestCa::~TestCa() = default;

const std::filesystem::path& TestCa::ca_file() const { return state_->ca_file; }

TestCa::ServerPem TestCa::issue_server_pem() const {
  Key key = make_key();
  Cert cert = make_cert(key.get(), "127.0.0.1", state_->cert.get(), state_->key.get(), false);
  auto pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) fail("BIO_new");
    write(bio);
    // `data` points into the BIO's own buffer, hence the copy before BIO_free.
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
  };
  ServerPem out;
  out.cert = pem([&](BIO* b) { PEM_write_bio_X509(b, cert.get()); });
  // No cipher and no passphrase: the key comes out as plain PEM that a reader can load without a
  // password callback.
  out.key = pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  return out;
}

// What is set for one path. Zero in `status` or `redirect_status` means not set; when several are
// set, handle() tries `status` first, then the redirect, then the fault.
struct Route {
  std::string body;
  std::string content_type = "application/json";
  Fault fault = Fault::None;
  std::string location;
  int redirect_status = 0;
  int status = 0;
  std::function<void()> on_arrival;
};

struct HttpsServer::State {
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::condition_variable stop_cv;
  mutable std::condition_variable hit_cv;
  bool stopping = false;
  std::map<std::string, Route> routes;
  std::map<std::string, int> hits;
  std::vector<ReceivedRequest> received;
  std::uint64_t huge_length = 100ull * 1024 * 1024;
  std::set<std::string> released;

  // Waits until the server stops (or a minute passes); false once stopping.
  void stall() {
    std::unique_lock lock(mutex);
    // release() signals the same condition, so the predicate is what keeps a stall from ending
    // when some held path is let go.
    stop_cv.wait_for(lock, std::chrono::minutes(1), [this] { return stopping; });
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    std::string path = strip_slash(req.path);
    // A copy, so the answer can be built without the lock, and a put() or fault() made meanwhile
    // affects only later requests.
    Route route;
    bool known;
    std::uint64_t huge;
    {
      std::lock_guard lock(mutex);
      ++hits[path];
      ReceivedRequest r{req.method, path, {}, req.body};
      for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
      received.push_back(std::move(r));
      auto it = routes.find(path);
      known = it != routes.end();
      if (known) route = it->second;
      huge = huge_length;
    }
    hit_cv.notify_all();
    // Called without the mutex, so the callback can call put() or fault() without a deadlock.
    // Tests waiting for the hit were woken just before, so they may run on before the answer is
    // sent.
    if (route.on_arrival) route.on_arrival();
    if (!known) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    if (route.status) {
      res.status = route.status;
      res.set_content("status " + std::to_string(route.status), "text/plain");
      return;
    }
    if (route.redirect_status) {
      res.status = route.redirect_status;
      res.set_header("Location", route.location);
      return;
    }
    switch (route.fault) {
      case Fault::None:
        res.set_content(route.body, route.content_type);
        return;
      case Fault::Held: {
        std::unique_lock lock(mutex);
        // The condition is signalled for a release of any path, so the predicate looks for this
        // one. The mutex is held again after the wait, which is what allows `stopping` to be read
        // below.
        stop_cv.wait_for(lock, std::chrono::minutes(1), [&] { return stopping || released.count(path) != 0; });
        if (stopping) {
          res.status = 503;
          return;
        }
        res.set_content(route.body, route.content_type);
        return;
      }
      case Fault::Forbidden:
        res.status = 403;
        res.set_content("<Error>AccessDenied</Error>", "application/xml");
        return;
      case Fault::NotFound:
        res.status = 404;
        res.set_content("<Error>NoSuchKey</Error>", "application/xml");
        return;
      case Fault::ServerError:
        res.status = 500;
        res.set_content("internal error", "text/plain");
        return;
      case Fault::WrongDigest: {
        std::string body = route.body;
        if (body.empty()) body = "x";
        // Flips the lowest bit, so the length stays right while the content differs: "{" (0x7b)
        // arrives as "z" (0x7a). An empty body is given one byte first, as it has nothing to flip.
        body[0] = static_cast<char>(body[0] ^ 0x01);
        res.set_content(body, route.content_type);
        return;
      }
      case Fault::CutShort: {
        // Shared ownership, because httplib calls the provider after handle() has returned and
        // `route` is gone.
        auto body = std::make_shared<std::string>(route.body);
        res.set_content_provider(body->size(), route.content_type, [body](size_t, size_t, httplib::DataSink& sink) {
          // Integer division: a body of 11 bytes is announced as 11 and sent as 5.
          sink.write(body->data(), body->size() / 2);
          return false;  // closes the connection with the rest unsent
        });
        return;
      }
      case Fault::Stall: {
        auto body = std::make_shared<std::string>(route.body);
        // The extra byte keeps the announced length above zero for an empty body, so the client
        // still has something to wait for.
        res.set_content_provider(body->size() + 1, route.content_type, [this](size_t, size_t, httplib::DataSink&) {
          stall();
          return false;
        });
        return;
      }
      case Fault::StallHeaders:
        stall();
        res.status = 503;
        return;
      case Fault::RedirectToHttp:
        res.status = 302;
        res.set_header("Location", "http://127.0.0.1:" + std::to_string(port) + "/" + path);
        return;
      case Fault::Chunked: {
        auto body = std::make_shared<std::string>(route.body);
        res.set_chunked_content_provider(route.content_type, [body](size_t offset, httplib::DataSink& sink) {
          // httplib calls again with the offset reached so far: 10000 bytes go out as 4096, 4096
          // and 1808, and the fourth call ends the chunks.
          if (offset >= body->size()) {
            sink.done();
            return true;
          }
          size_t n = std::min<size_t>(4096, body->size() - offset);
          return sink.write(body->data() + offset, n);
        });
        return;
      }
      case Fault::Trickle: {
        auto body = std::make_shared<std::string>(route.body);
        res.set_content_provider(body->size(), route.content_type, [body](size_t offset, size_t length, httplib::DataSink& sink) {
          // The first piece goes at once: 10000 bytes take three writes with two pauses between
          // them, so at least 4 ms.
          if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          return sink.write(body->data() + offset, std::min<size_t>(4096, length));
        });
        return;
      }
      case Fault::HugeLength: {
        res.set_content_provider(static_cast<size_t>(huge), "application/octet-stream",
                                 [](size_t, size_t length, httplib::DataSink& sink) {
                                   static const std::string zeros(65536, '\0');
                                   // `length` is what remains to be sent, so the last write is cut
                                   // to fit. One block of zeros is reused throughout, and the
                                   // announced size is never held in memory.
                                   return sink.write(zeros.data(), std::min(length, zeros.size()));
                                 });
        return;
      }
    }
  }
};

HttpsServer::HttpsServer(const TestCa& ca) : state_(std::make_shared<State>()) {
  Key key = make_key();
  Cert cert = make_cert(key.get(), "127.0.0.1", ca.state().cert.get(), ca.state().key.get(), false);
  state_->server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
  if (!state_->server->is_valid()) fail("the TLS server could not start");
  // A raw pointer, because the handlers are stored in the state's own server: a shared_ptr
  // captured there would keep the state alive for ever. stop() joins the thread before the state
  // can go.
  auto* s = state_.get();
  auto handler = [s](const httplib::Request& req, httplib::Response& res) { s->handle(req, res); };
  // One request per connection: a client never meets a connection the server is just closing,
  // and stop() never waits for an idle one.
  state_->server->set_keep_alive_max_count(1);
  state_->server->Get(".*", handler);
  state_->server->Post(".*", handler);
  state_->port = state_->server->bind_to_any_port("127.0.0.1");
  if (state_->port <= 0) fail("no port");
  state_->thread = std::thread([s] { s->server->listen_after_bind(); });
  while (!state_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpsServer::~HttpsServer() { stop(); }

void HttpsServer::release(std::string_view path) {
  {
    std::lock_guard lock(state_->mutex);
    state_->released.emplace(path);
  }
  state_->stop_cv.notify_all();
}

void HttpsServer::stop() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->stopping = true;
  }
  // Wakes stalled and held answers before the join, which waits for the workers running them. The
  // mutex is free by then, because those workers need it to leave their waits.
  state_->stop_cv.notify_all();
  state_->server->stop();
  if (state_->thread.joinable()) state_->thread.join();
}

int HttpsServer::port() const { return state_->port; }
std::string HttpsServer::base_url() const { return "https://127.0.0.1:" + std::to_string(state_->port); }
std::string HttpsServer::url(std::string_view path) const { return base_url() + "/" + strip_slash(path); }

// Replaces only the body and its type: a fault, status or redirect set earlier for the path stays
// in force.
void HttpsServer::put(std::string_view path, std::string body, std::string content_type) {
  std::lock_guard lock(state_->mutex);
  auto& r = state_->routes[strip_slash(path)];
  r.body = std::move(body);
  r.content_type = std::move(content_type);
}

// A path that was never put() becomes known through this, with an empty body. Fault::None switches
// the fault off again and leaves the body as it was.
void HttpsServer::fault(std::string_view path, Fault fault) {
  std::lock_guard lock(state_->mutex);
  state_->routes[strip_slash(path)].fault = fault;
}

void HttpsServer::on_arrival(std::string_view path, std::function<void()> f) {
  std::lock_guard lock(state_->mutex);
  state_->routes[strip_slash(path)].on_arrival = std::move(f);
}

void HttpsServer::redirect(std::string_view path, std::string location, int status) {
  std::lock_guard lock(state_->mutex);
  auto& r = state_->routes[strip_slash(path)];
  r.location = std::move(location);
  r.redirect_status = status;
}

void HttpsServer::answer_status(std::string_view path, int status) {
  std::lock_guard lock(state_->mutex);
  state_->routes[strip_slash(path)].status = status;
}

// Requests that have already arrived keep the length they read on arrival.
void HttpsServer::set_huge_length(std::uint64_t bytes) {
  std::lock_guard lock(state_->mutex);
  state_->huge_length = bytes;
}

int HttpsServer::hits(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->hits.find(strip_slash(path));
  return it == state_->hits.end() ? 0 : it->second;
}

bool HttpsServer::wait_for_hits(std::string_view path, int n, std::chrono::milliseconds limit) const {
  const std::string key = strip_slash(path);
  std::unique_lock lock(state_->mutex);
  // True at once when the hits are already there, and also when more than `n` came.
  return state_->hit_cv.wait_for(lock, limit, [&] {
    auto it = state_->hits.find(key);
    return it != state_->hits.end() && it->second >= n;
  });
}

std::vector<ReceivedRequest> HttpsServer::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

// Sets the hit counts back as well, so hits() and wait_for_hits() start from zero afterwards.
void HttpsServer::clear_received() {
  std::lock_guard lock(state_->mutex);
  state_->received.clear();
  state_->hits.clear();
}

#ifdef _WIN32
// Winsock is started by cpp-httplib's own start-up object, included above.
namespace {
void close_socket(int fd) { ::closesocket(static_cast<SOCKET>(fd)); }
}  // namespace
#else
namespace {
void close_socket(int fd) { ::close(fd); }
}  // namespace
#endif

RefusingPort::RefusingPort() {
#ifdef _WIN32
  fd_ = static_cast<int>(::socket(AF_INET, SOCK_STREAM, 0));
#else
  // Close-on-exec, so a child process that runs another program does not inherit the socket and
  // keep the port bound.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
  if (fd_ < 0) throw std::runtime_error("refusing port: no socket");
  // Zeroed, so bind() gets port 0 and the system picks a free one; getsockname() then tells which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
#ifdef _WIN32
  int len = sizeof addr;
#else
  socklen_t len = sizeof addr;
#endif
  // Bound, so neither a server nor a client's own end can take the port; not listening, so
  // the system answers every connection with a refusal.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The destructor does not run when the constructor throws, so the socket is closed by hand
    // here.
    close_socket(fd_);
    throw std::runtime_error("refusing port: cannot bind");
  }
  port_ = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() { close_socket(fd_); }

std::string RefusingPort::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/" + strip_slash(path);
}

}  // namespace testkit
