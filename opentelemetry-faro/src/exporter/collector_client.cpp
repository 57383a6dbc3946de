#include "opentelemetry_faro/exporter/collector_client.hpp"

#include "json_text.hpp"
#include "platform/http/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace opentelemetry_faro::exporter {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string charset_of(const std::optional<std::string>& content_type) {
  if (!content_type) return "utf-8";
  const std::string ct = lower(*content_type);
  auto pos = ct.find("charset=");
  if (pos == std::string::npos) return "utf-8";
  std::string cs = ct.substr(pos + 8);
  cs = cs.substr(0, cs.find(';'));
  cs.erase(std::remove(cs.begin(), cs.end(), '"'), cs.end());
  while (!cs.empty() && (cs.back() == ' ' || cs.back() == '\t')) cs.pop_back();
  return cs;
}

}  // namespace

std::optional<std::string> collector_address_problem(std::string_view address) {
  auto sep = address.find("://");
  if (sep == std::string_view::npos) return "the address is not absolute";
  const std::string scheme = lower(address.substr(0, sep));
  if (scheme != "http" && scheme != "https") return fmt::format("the scheme {} is neither http nor https", scheme);
  auto rest = address.substr(sep + 3);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  auto host = authority;
  if (!host.empty() && host.front() == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return "the address has no host";
  return std::nullopt;
}

bool valid_header_value(std::string_view value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t') continue;
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string decode_body(const std::string& body, const std::optional<std::string>& content_type) {
  const std::string cs = charset_of(content_type);
  if (cs == "iso-8859-1" || cs == "latin1" || cs == "latin-1" || cs == "windows-1252") {
    std::string out;
    for (char ch : body) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x80) {
        out.push_back(ch);
      } else {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    return out;
  }
  // UTF-8 and anything we do not know: keep the valid sequences, replace the rest.
  std::string out;
  out.reserve(body.size());
  detail::append_utf8_lossy(out, body);
  return out;
}

CollectorClient::CollectorClient(std::string address, CollectorPost post)
    : address_(std::move(address)), post_(std::move(post)) {}

CollectorClient::CollectorClient(std::string address, std::shared_ptr<platform::http::Client> http,
                                 CollectorLimits limits)
    : CollectorClient(std::move(address), http_post(std::move(http), limits)) {}

CollectorPost http_post(std::shared_ptr<platform::http::Client> http, CollectorLimits limits) {
  return [http = std::move(http), limits](const CollectorRequest& request) -> tl::expected<CollectorAnswer, HttpFailure> {
    platform::http::Headers headers;
    for (const auto& [name, value] : request.headers) headers.add(name, value);
    auto req = platform::http::Request::post(request.url, std::move(headers),
                                             platform::http::Bytes(request.body.begin(), request.body.end()));
    req.max_body_bytes = limits.max_answer_bytes;
    req.total_timeout = limits.total_timeout;
    auto stream = http->open_blocking(std::move(req));
    if (!stream) {
      const bool built = stream.error().kind != platform::http::HttpError::Kind::InvalidUrl;
      return tl::unexpected(HttpFailure{stream.error().message(), built});
    }
    CollectorAnswer answer;
    answer.status = static_cast<std::uint16_t>(stream->status());
    answer.content_type = stream->headers().get("content-type");
    // The collector has taken the payload: whatever its body does now changes nothing, and
    // dropping the stream ends the transfer.
    if (answer.status >= 200 && answer.status <= 299) return answer;
    if (auto body = stream->read_all_blocking()) answer.body.assign(body->begin(), body->end());
    return answer;
  };
}

tl::expected<void, CollectorError> CollectorClient::send_payload(const TelemetryPayload& payload) {
  if (payload.resource_spans.empty() && payload.logs.empty()) return {};
  if (auto problem = collector_address_problem(address_)) {
    return tl::unexpected(CollectorError::unbuildable("invalid collector address: " + *problem));
  }
  const std::string session = payload.meta ? payload.meta->session.id : std::string();
  if (!valid_header_value(session)) {
    return tl::unexpected(CollectorError::unbuildable("the session ID is no valid header value"));
  }
  auto body = write_telemetry_payload(payload);
  if (!body) return tl::unexpected(CollectorError::unbuildable(body.error().message()));

  CollectorRequest request{address_, {{kSessionHeader, session}, {"content-type", "application/json"}}, std::move(*body)};
  auto answer = post_(request);
  if (!answer) return tl::unexpected(CollectorError(answer.error()));
  if (answer->status >= 200 && answer->status <= 299) return {};
  return tl::unexpected(CollectorError(PayloadRejected{answer->status, decode_body(answer->body, answer->content_type)}));
}

}  // namespace opentelemetry_faro::exporter
