// What an HTTPS server may answer, byte for byte (status lines, header lines of any shape, any
// number of Content-Lengths, bodies cut short or running long), through the shared client:
// an answer taken as whole has exactly the length curl framed it by, and stays under the cap.
#include "platform/http/client.hpp"
#include "testkit/https_server.hpp"
#include "testkit/scripted_https_server.hpp"

#include <charconv>
#include <cstdlib>
#include <string>

using platform::http::Client;
using platform::http::Request;

namespace {

constexpr std::size_t kCap = 64 * 1024;

struct Env {
  testkit::TestCa ca;
  testkit::ScriptedHttpsServer server{ca};
  std::shared_ptr<Client> client = Client::create({
      .connect_timeout = std::chrono::milliseconds(2000),
      .read_timeout = std::chrono::milliseconds(300),
      .header_timeout = std::chrono::milliseconds(300),
      .max_redirects = 0,
      .max_body_bytes = kCap,
      .extra_ca_file = ca.ca_file().string(),
  });
};

Env& env() {
  static Env e;
  return e;
}

std::optional<std::uint64_t> digits(const std::string& v) {
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& e = env();
  std::string answer(reinterpret_cast<const char*>(data), size);
  if (answer.rfind("HTTP/", 0) != 0) answer = "HTTP/1.1 200 OK\r\n" + answer;
  e.server.answer([answer](testkit::AnswerWriter& w) { w.send(answer); });
  auto response = e.client->send_blocking(Request::get(e.server.url("x")));
  if (!response) {
    (void)(response.error().message() + response.error().log_form());
    return 0;
  }
  if (response->body.size() > kCap) std::abort();
  const auto& h = response->headers;
  const bool chunked = h.get("Transfer-Encoding").value_or("").find("chunked") != std::string::npos;
  if (auto length = h.get_last("Content-Length"); length && !chunked && response->status != 204 &&
                                                   response->status != 304 && response->status >= 200) {
    // The length curl framed the body by: a body cut short is never taken as whole.
    auto n = digits(*length);
    if (n && *n != response->body.size()) std::abort();
  }
  return 0;
}
