// What a collector may answer a payload with, byte for byte, through the shared HTTP client:
// a 2xx is a delivered payload whatever its body; any other answer is a rejection or a failure
// with a readable text, its body decoded by whatever charset the answer names.
#include "opentelemetry_faro/exporter/collector_client.hpp"
#include "platform/http/client.hpp"
#include "testkit/https_server.hpp"
#include "testkit/scripted_https_server.hpp"

#include <cstdlib>
#include <string>

namespace ex = opentelemetry_faro::exporter;

namespace {

struct Env {
  testkit::TestCa ca;
  testkit::ScriptedHttpsServer server{ca};
  std::shared_ptr<platform::http::Client> http = platform::http::Client::create({
      .connect_timeout = std::chrono::milliseconds(2000),
      .read_timeout = std::chrono::milliseconds(300),
      .header_timeout = std::chrono::milliseconds(300),
      .max_redirects = 0,
      .extra_ca_file = ca.ca_file().string(),
  });
  ex::CollectorClient client{server.url("collect/0123456789abcdef0123456789abcdef"), http,
                             ex::CollectorLimits{std::chrono::milliseconds(500), 4096}};
};

Env& env() {
  static Env e;
  return e;
}

bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& e = env();
  // The first byte splits the input: a content type for decode_body, then the raw answer.
  if (size == 0) return 0;
  const std::size_t type_len = std::min<std::size_t>(data[0], size - 1);
  const std::string type(reinterpret_cast<const char*>(data + 1), type_len);
  const std::string raw(reinterpret_cast<const char*>(data + 1 + type_len), size - 1 - type_len);
  if (!valid_utf8(ex::decode_body(raw, type))) std::abort();

  std::string answer = raw.rfind("HTTP/", 0) == 0 ? raw : "HTTP/1.1 " + raw;
  e.server.answer([answer](testkit::AnswerWriter& w) { w.send(answer); });
  ex::TelemetryPayload payload;
  payload.logs.push_back(ex::LogEntry{"App started"});
  auto sent = e.client.send_payload(payload);
  if (!sent) {
    const auto& err = sent.error();
    if (!valid_utf8(err.message())) std::abort();
    if (const auto* r = err.rejected(); r && r->status >= 200 && r->status <= 299) std::abort();
    (void)err.log_form();
    (void)err.is_retryable();
  }
  return 0;
}
