#pragma once
// An HTTPS fixture server on 127.0.0.1 for tests of everything that fetches over the network.
//
// TestCa makes a CA at run time (EC P-256, one day valid) and writes only its certificate to a
// temporary folder of its own, removed with the CA: that file is what a client's
// `extra_ca_file` points at. The server's key is
// made in memory and never written. HttpsServer serves the bodies put on it by path, counts the
// requests, and has a fault switch per path.
//
//   testkit::TestCa ca;
//   testkit::HttpsServer server(ca);
//   server.put("marrowby-vi/manifest.json", R"({"version": "1.0.0", ...})");
//   server.fault("marrowby-vi/beta/manifest.json", testkit::Fault::NotFound);
//   auto client = platform::http::Client::create({.extra_ca_file = ca.ca_file().string()});
//   ... client->send(Request::get(server.url("marrowby-vi/manifest.json"))) ...
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

class TestCa {
 public:
  TestCa();  // throws std::runtime_error when OpenSSL refuses
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The CA's certificate (PEM), for the client to trust.
  const std::filesystem::path& ca_file() const;

  // A fresh server certificate for 127.0.0.1 and localhost issued by this CA, and its key,
  // both PEM, for other fixture servers.
  struct ServerPem {
    std::string cert;
    std::string key;
  };
  ServerPem issue_server_pem() const;

  struct State;
  const State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

enum class Fault {
  None,
  Forbidden,       // 403
  NotFound,        // 404
  ServerError,     // 500
  CutShort,        // announces the whole length, sends half, closes the connection
  Stall,           // sends the headers, then nothing until the server stops
  StallHeaders,    // accepts the request and sends nothing at all until the server stops
  RedirectToHttp,  // 302 to the same path over plain http
  WrongDigest,     // the body with its first byte changed
  Chunked,         // the body in chunks, without a Content-Length
  HugeLength,      // announces `huge_length` bytes and sends zeros until the client leaves
  Trickle,         // announces the whole length, sends it 4 KiB at a time, 2 ms apart (a slow link)
  Held,            // answers only once release() is called for the path (a slow server)
};

struct ReceivedRequest {
  std::string method;
  std::string path;  // without the leading "/"
  std::multimap<std::string, std::string> headers;
  std::string body;
};

class HttpsServer {
 public:
  // Starts serving at once, with a certificate for 127.0.0.1 and localhost issued by `ca`.
  explicit HttpsServer(const TestCa& ca);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const;
  std::string base_url() const;                 // "https://127.0.0.1:{port}"
  std::string url(std::string_view path) const;  // base_url() + "/" + path

  // Paths are given without the leading "/"; an unknown path answers 404.
  void put(std::string_view path, std::string body, std::string content_type = "application/json");
  void fault(std::string_view path, Fault fault);
  // Runs `f` on the server's thread each time a request for `path` arrives, before it is
  // answered: a fault elsewhere timed to the request.
  void on_arrival(std::string_view path, std::function<void()> f);
  void redirect(std::string_view path, std::string location, int status = 302);
  // Answers `status` with a short body (for statuses the faults do not cover, e.g. 401).
  void answer_status(std::string_view path, int status);
  void set_huge_length(std::uint64_t bytes);  // for Fault::HugeLength
  // Lets the held answers of `path` go, and every later one at once (Fault::Held).
  void release(std::string_view path);

  int hits(std::string_view path) const;
  // Waits until `path` has had `n` requests; false when `limit` (a ceiling for a hung test)
  // passed first.
  bool wait_for_hits(std::string_view path, int n, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  std::vector<ReceivedRequest> received() const;
  void clear_received();

  // Ends stalled answers and stops the server (the destructor does this too).
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A port on 127.0.0.1 that refuses every connection while the object lives: bound, never
// listening. A stopped server's port is no such thing: another test's server may take it.
class RefusingPort {
 public:
  RefusingPort();  // throws std::runtime_error when no port can be bound
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path) const;  // "https://127.0.0.1:{port}/" + path

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace testkit
