#pragma once
// One payload, one blocking HTTPS POST to the Faro collector. The client neither retries nor
// logs; the exporters decide what a failure means.
#include "opentelemetry_faro/exporter/collector_error.hpp"
#include "opentelemetry_faro/exporter/payload.hpp"

#include <tl/expected.hpp>

#include <memory>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::http {
class Client;
}

namespace opentelemetry_faro::exporter {

inline constexpr const char* kSessionHeader = "x-faro-session-id";

struct CollectorRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct CollectorAnswer {
  std::uint16_t status = 0;
  std::string body;  // read only for a status outside 200 to 299
  std::optional<std::string> content_type;
};

// The limits of one request to the collector.
struct CollectorLimits {
  std::chrono::milliseconds total_timeout{30'000};  // the whole request, answer included
  std::size_t max_answer_bytes = 1024 * 1024;        // the collector's answers are a few bytes
};

// The blocking POST the client sends through; on failure the HTTP client's error text and
// whether anything was sent.
using CollectorPost = std::function<tl::expected<CollectorAnswer, HttpFailure>(const CollectorRequest&)>;

class CollectorClient final : public PayloadSender {
 public:
  // `address` is used unchanged: the client adds no path, query or key.
  CollectorClient(std::string address, CollectorPost post);
  // Posts through the app's shared HTTP client (https only, TLS verified), each request within
  // `limits`.
  CollectorClient(std::string address, std::shared_ptr<platform::http::Client> http, CollectorLimits limits = {});

  tl::expected<void, CollectorError> send_payload(const TelemetryPayload& payload) override;

 private:
  std::string address_;
  CollectorPost post_;
};

// The blocking POST over the shared HTTP client. A 2xx answer is taken as soon as its status
// is in, its body unread; another status reads the body within the limits, and an answer
// whose body cannot be read (too large, cut short, too slow) gives an empty body.
CollectorPost http_post(std::shared_ptr<platform::http::Client> http, CollectorLimits limits = {});

// Why an address cannot be a collector address (no host, or a scheme other than http and
// https), or none.
std::optional<std::string> collector_address_problem(std::string_view address);

// Whether `value` may go into an HTTP header: tabs and bytes 0x20 to 0xFF except 0x7F.
bool valid_header_value(std::string_view value);

// `body` decoded by the charset the content type names (UTF-8 when none), bad bytes replaced.
std::string decode_body(const std::string& body, const std::optional<std::string>& content_type);

}  // namespace opentelemetry_faro::exporter
