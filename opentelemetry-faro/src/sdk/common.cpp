/*
 * Provides what tracing and logging have in common: random ids, resource attributes, strict number
 * parsing for settings, and a thread's suppression flag. Settings are read through an EnvLookup
 * function, with process_env as the one backed by the real environment, so callers can supply
 * values from elsewhere. Parsing reports bad input as an empty optional, which lets callers keep
 * their defaults.
 */
#include "opentelemetry_faro/sdk/common.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <random>

#ifndef OPENTELEMETRY_FARO_SDK_VERSION
#define OPENTELEMETRY_FARO_SDK_VERSION "0.0.0"
#endif

namespace opentelemetry_faro::sdk {

namespace {

thread_local bool t_suppressed = false;

// Each thread seeds its own generator on first use, so ids can be drawn without a lock.
std::mt19937_64& id_rng() {
  thread_local std::mt19937_64 rng = [] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }();
  return rng;
}

// Each 64-bit draw fills up to eight bytes, lowest byte first, so a 16-byte id takes two draws.
// The draw is repeated if every byte is zero, because SpanContext::is_valid treats a zero id as
// invalid.
template <std::size_t N>
void fill_random(std::array<std::uint8_t, N>& out) {
  auto& rng = id_rng();
  do {
    for (std::size_t i = 0; i < N; i += 8) {
      auto v = rng();
      for (std::size_t k = 0; k < 8 && i + k < N; ++k) out[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
  } while (is_zero(out));
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool is_zero(const TraceId& id) {
  for (auto b : id) {
    if (b != 0) return false;
  }
  return true;
}
bool is_zero(const SpanId& id) {
  for (auto b : id) {
    if (b != 0) return false;
  }
  return true;
}

bool SpanContext::is_valid() const { return !is_zero(trace_id) && !is_zero(span_id); }

TraceId random_trace_id() {
  TraceId id{};
  fill_random(id);
  return id;
}
SpanId random_span_id() {
  SpanId id{};
  fill_random(id);
  return id;
}

// Replaces the value in place when the key exists, so keys stay unique and keep their first
// position.
void Resource::set(std::string key, otlp::AnyValue value) {
  for (auto& kv : attributes) {
    if (kv.key == key) {
      kv.value = std::move(value);
      return;
    }
  }
  attributes.push_back({std::move(key), std::move(value), 0});
}

const otlp::AnyValue* Resource::get(std::string_view key) const {
  for (const auto& kv : attributes) {
    // A key stored without a value looks the same to the caller as a missing key. The pointer
    // refers into attributes, so a later set can invalidate it.
    if (kv.key == key) return kv.value ? &*kv.value : nullptr;
  }
  return nullptr;
}

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

// Accepts decimal digits with at most one leading plus. Spaces, a minus sign or an empty string
// give nullopt.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as unsigned arithmetic would wrap silently. With v at
    // 1844674407370955161, digit 5 passes and gives exactly UINT64_MAX, while digit 6 is refused.
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

std::optional<std::uint64_t> env_unsigned(const EnvLookup& env, const char* name) {
  auto v = env(name);
  if (!v) return std::nullopt;
  return parse_unsigned(*v);
}

Resource default_resource(const EnvLookup& env) {
  Resource r;
  r.set("telemetry.sdk.name", "opentelemetry");
  r.set("telemetry.sdk.language", "cpp");
  r.set("telemetry.sdk.version", OPENTELEMETRY_FARO_SDK_VERSION);
  auto service = env("OTEL_SERVICE_NAME");
  r.set("service.name", service && !trim(*service).empty() ? std::string(trim(*service)) : "unknown_service");
  if (auto attrs = env("OTEL_RESOURCE_ATTRIBUTES")) {
    std::string_view rest = *attrs;
    // Malformed entries are skipped without ending the loop: "a=1, b = 2 ,c,d=x=y" sets a to 1 and
    // b to 2, but drops c for lacking an equals sign and d for having a second one.
    while (!rest.empty()) {
      auto comma = rest.find(',');
      auto entry = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      auto eq = entry.find('=');
      if (eq == std::string_view::npos) continue;
      auto key = trim(entry.substr(0, eq));
      auto value = trim(entry.substr(eq + 1));
      if (key.empty() || value.find('=') != std::string_view::npos) continue;
      r.set(std::string(key), std::string(value));
    }
  }
  return r;
}

std::string SdkError::log_form() const { return fmt::format("SdkError({:?})", reason); }

bool telemetry_suppressed() { return t_suppressed; }
// Saving the earlier state makes guards nest: when an inner one ends, the flag stays true until
// the outer one ends. A guard must be destroyed on the thread that created it, since the flag is
// thread-local.
SuppressTelemetry::SuppressTelemetry() : previous_(t_suppressed) { t_suppressed = true; }
SuppressTelemetry::~SuppressTelemetry() { t_suppressed = previous_; }

}  // namespace opentelemetry_faro::sdk
