/*
 * Runs an httplib TLS server on its own thread, records each GET or POST and answers it as
 * currently told. The test's thread sets the mode and reads the records while httplib's worker
 * threads run the handler, so both sides meet in one shared state under one mutex. A condition
 * variable there carries news both ways: arrivals to a waiting test, release and stop to held
 * requests. Stopping wakes the held requests first, then joins the server thread.
 */
#include "testkit/collector.hpp"

// Tests open dozens of connections at once; beyond httplib's default backlog of 5 they are
// dropped or reset (Windows) before the accept loop reaches them.
#define CPPHTTPLIB_LISTEN_BACKLOG 128
#include <httplib.h>
#include <openssl/pem.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testkit {

namespace {

enum class Mode { Answer, Stall, Close };

// The size check comes first, so b[i] is in range for each i. The casts keep std::tolower from
// getting a negative value, which is undefined, for bytes above 127.
bool iequal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

// Scans instead of calling find(), because the map orders names by exact spelling: a header stored
// as "Content-Type" would be missed under "content-type".
std::string CollectedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (iequal(k, name)) return v;
  }
  return {};
}

struct Collector::State {
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<CollectedRequest> received;
  Mode mode = Mode::Answer;
  int status = 202;
  std::string body;
  std::string content_type = "text/plain";
  bool released = false;
  bool stopping = false;

  void handle(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex);
    CollectedRequest r{req.method, req.path, {}, req.body};
    for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
    received.push_back(std::move(r));
    changed.notify_all();
    const Mode m = mode;
    if (m == Mode::Stall) {
      // The wait gives up the mutex, so the test and other handlers can go on meanwhile. Both ways
      // out, release and stop, answer 503.
      changed.wait(lock, [&] { return released || stopping; });
      res.status = 503;
      return;
    }
    if (m == Mode::Close) {
      res.status = 200;
      // Announces 1000 bytes, but the provider returns false on its first call, so httplib drops
      // the connection with no body sent.
      res.set_content_provider(1000, "application/json",
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.status = status;
    res.set_content(body, content_type.c_str());
  }
};

Collector::Collector(const TestCa& ca) : state_(std::make_shared<State>()) {
  auto pem = ca.issue_server_pem();
  // The BIO reads straight from pem's strings without copying them, so pem must outlive both reads
  // below.
  BIO* cert_bio = BIO_new_mem_buf(pem.cert.data(), static_cast<int>(pem.cert.size()));
  BIO* key_bio = BIO_new_mem_buf(pem.key.data(), static_cast<int>(pem.key.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  if (!cert || !key) throw std::runtime_error("collector: cannot read its certificate");
  state_->server = std::make_unique<httplib::SSLServer>(cert, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!state_->server->is_valid()) throw std::runtime_error("collector: the TLS server could not start");
  auto* s = state_.get();
  state_->server->set_keep_alive_timeout(1);
  state_->server->Post(".*", [s](const httplib::Request& req, httplib::Response& res) { s->handle(req, res); });
  state_->server->Get(".*", [s](const httplib::Request& req, httplib::Response& res) { s->handle(req, res); });
  state_->port = state_->server->bind_to_any_port("127.0.0.1");
  if (state_->port <= 0) throw std::runtime_error("collector: no port");
  // The port is bound by now, so clients can be given it. The loop below waits until the server
  // runs, since httplib's stop() has nothing to stop before that.
  state_->thread = std::thread([s] { s->server->listen_after_bind(); });
  while (!state_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Collector::~Collector() { stop(); }

std::string Collector::url() const {
  return "https://127.0.0.1:" + std::to_string(state_->port) + "/collect/0123456789abcdef0123456789abcdef";
}

// Requests already held stay held, since nothing here sets `released` or signals the condition.
void Collector::answer(int status, std::string body, std::string content_type) {
  std::lock_guard lock(state_->mutex);
  state_->mode = Mode::Answer;
  state_->status = status;
  state_->body = std::move(body);
  state_->content_type = std::move(content_type);
}

void Collector::stall() {
  std::lock_guard lock(state_->mutex);
  state_->mode = Mode::Stall;
  state_->released = false;
}

// Later requests get the answer last set, while the held ones still get their 503.
void Collector::release() {
  std::lock_guard lock(state_->mutex);
  state_->released = true;
  state_->mode = Mode::Answer;
  state_->changed.notify_all();
}

void Collector::close_connections() {
  std::lock_guard lock(state_->mutex);
  state_->mode = Mode::Close;
}

std::vector<CollectedRequest> Collector::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

std::size_t Collector::count() const {
  std::lock_guard lock(state_->mutex);
  return state_->received.size();
}

bool Collector::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->received.size() >= n; });
}

// The flag makes a second call, such as the destructor's, return at once. The join happens without
// the mutex, because handlers still need it to finish.
void Collector::stop() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->stopping = true;
    state_->changed.notify_all();
  }
  state_->server->stop();
  if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace testkit
