#pragma once
// A Faro collector stand-in on 127.0.0.1 over HTTPS (certificate from a TestCa): it records
// every request and answers as told: any status and body, a stall until released or stopped,
// or a connection closed before the answer is complete.
//
//   testkit::TestCa ca;
//   testkit::Collector collector(ca);
//   collector.answer(503);
//   ... CollectorClient(collector.url(), platform::http::Client::create({.extra_ca_file = ...})) ...
//   collector.wait_for_requests(1);
#include "testkit/https_server.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testkit {

struct CollectedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;

  // The first value of a header, names compared without case; empty when absent.
  std::string header(const std::string& name) const;
};

class Collector {
 public:
  explicit Collector(const TestCa& ca);
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // "https://127.0.0.1:{port}/collect/{32 hex digits}"
  std::string url() const;

  // From now on every request gets this answer (the default is 202 with an empty body).
  void answer(int status, std::string body = {}, std::string content_type = "text/plain");
  // From now on requests are held without an answer until release() or stop().
  void stall();
  void release();
  // From now on answers announce a body and close the connection before sending it.
  void close_connections();

  std::vector<CollectedRequest> received() const;
  std::size_t count() const;
  // Waits until `n` requests have arrived; false when the wait ran out first.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace testkit
