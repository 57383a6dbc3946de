// Whatever bytes the app's texts hold, the payload stays one valid JSON document with the
// keys in place.
#include "opentelemetry_faro/exporter/payload.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ex = opentelemetry_faro::exporter;
namespace otlp = opentelemetry_faro::otlp;

// The input is used twice, as up to eight texts and as numbers from its head, and each text fills
// two or more fields, so keys and values alike meet arbitrary bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Pieces separated by 0xFF bytes; a number from the first eight bytes.
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < size; ++i) {
    // With eight pieces open, a further 0xFF is kept as data, so the last text can hold bytes that
    // are not valid UTF-8.
    if (data[i] == 0xFF && parts.size() < 8) {
      parts.emplace_back();
    } else {
      parts.back().push_back(static_cast<char>(data[i]));
    }
  }
  // Missing pieces become empty strings, which keeps parts[0] to parts[7] valid even for empty
  // input.
  parts.resize(8);
  double number = 0;
  std::int64_t integer = 0;
  if (size >= 8) {
    std::memcpy(&number, data, 8);
    std::memcpy(&integer, data, 8);
  }

  auto meta = std::make_shared<ex::Meta>();
  meta->sdk = {parts[0], parts[1], {}};
  meta->app.name = parts[2];
  meta->session.id = parts[3];
  meta->session.attributes[parts[4]] = parts[5];
  ex::TelemetryPayload p;
  p.meta = meta;
  ex::LogEntry entry;
  entry.message = parts[6];
  entry.context[parts[7]] = parts[0];
  entry.timestamp.unix_seconds = integer % 253402300800;
  // The cast to unsigned keeps the nanoseconds below a second for negative input too: -1 becomes
  // 18446744073709551615 and leaves 709551615.
  entry.timestamp.nanosecond = static_cast<std::uint32_t>(static_cast<std::uint64_t>(integer) % 1'000'000'000u);
  p.logs.push_back(entry);
  otlp::Span span;
  span.name = parts[1];
  span.attributes = {{parts[2], otlp::AnyValue(number), 0},
                     {parts[3], otlp::AnyValue(parts[4]), 0},
                     {parts[5], otlp::AnyValue(integer), 0},
                     {parts[6], otlp::AnyValue(otlp::Bytes{{parts[7].begin(), parts[7].end()}}), 0}};
  p.resource_spans = {otlp::ResourceSpans{std::nullopt, {{std::nullopt, {span}, parts[0]}}, ""}};

  auto doc = ex::write_telemetry_payload(p);
  if (!doc) {
    if (entry.timestamp.unix_seconds >= -62167219200) std::abort();  // only years below 0 may fail
    return 0;
  }
  // The false turns exceptions off, so malformed text comes back as a discarded value and reaches
  // the abort.
  auto parsed = nlohmann::json::parse(*doc, nullptr, false);
  if (parsed.is_discarded()) std::abort();
  if (!parsed.contains("meta") || !parsed.contains("traces") || !parsed.contains("logs")) std::abort();
  return 0;
}
