/*
 * Creates spans, decides whether they are sampled, and delivers finished ones to the span
 * processors. Tracer::start_span picks the ids and asks the sampler; only a sampled span gets a
 * SpanData, and the setters do nothing without it. Span::end moves that data out and passes it
 * through TracerProvider::on_end to the processors. Spans and tracers share ownership of the
 * provider, whose configuration supplies the limits and the sampler.
 */
#include "opentelemetry_faro/sdk/trace.hpp"

#include <cstdlib>

namespace opentelemetry_faro::sdk {

namespace {

std::uint32_t limit_from_env(const EnvLookup& env, const char* name, std::uint32_t fallback) {
  auto v = env_unsigned(env, name);
  // A value too large for 32 bits falls back instead of being truncated; 4294967296 would
  // otherwise become a limit of 0.
  if (!v || *v > UINT32_MAX) return fallback;
  return static_cast<std::uint32_t>(*v);
}

// Decides from the trace id alone, so the same id and ratio give the same answer every time. The
// last eight bytes, read big-endian and shifted right once, form a 63-bit number that is compared
// with ratio times 2^63. A ratio of 0.25 gives a bound of 2^61, which a quarter of such numbers
// fall below; a ratio of 0 gives a bound of 0 and samples nothing.
bool ratio_samples(double ratio, const TraceId& trace_id) {
  if (ratio >= 1.0) return true;
  const auto bound = static_cast<std::uint64_t>(std::max(ratio, 0.0) * static_cast<double>(1ULL << 63));
  std::uint64_t low = 0;
  for (std::size_t i = 8; i < 16; ++i) low = (low << 8) | trace_id[i];
  return (low >> 1) < bound;
}

// Sets or replaces an attribute within `limit`; beyond it the attribute is counted as dropped.
void put_attribute(std::vector<otlp::KeyValue>& attrs, std::uint32_t& dropped, std::uint32_t limit,
                   otlp::KeyValue kv) {
  // The search comes before the limit check so that a full list still accepts new values for its
  // keys. With a limit of 2 and keys a and b stored, setting b replaces it, while setting c only
  // raises dropped.
  for (auto& a : attrs) {
    if (a.key == kv.key) {
      a = std::move(kv);
      return;
    }
  }
  if (attrs.size() >= limit) {
    ++dropped;
    return;
  }
  attrs.push_back(std::move(kv));
}

}  // namespace

SpanLimits span_limits_from_env(const EnvLookup& env) {
  SpanLimits l;
  l.max_attributes_per_span = limit_from_env(env, "OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT", l.max_attributes_per_span);
  l.max_events_per_span = limit_from_env(env, "OTEL_SPAN_EVENT_COUNT_LIMIT", l.max_events_per_span);
  l.max_links_per_span = limit_from_env(env, "OTEL_SPAN_LINK_COUNT_LIMIT", l.max_links_per_span);
  return l;
}

bool Sampler::should_sample(const std::optional<SpanContext>& parent, const TraceId& trace_id) const {
  // A valid parent settles the matter alone, which keeps a trace whole; root applies when there is
  // no valid parent or parent_based is off.
  if (parent_based && parent && parent->is_valid()) return parent->is_sampled();
  switch (root) {
    case Kind::AlwaysOn: return true;
    case Kind::AlwaysOff: return false;
    case Kind::TraceIdRatio: return ratio_samples(ratio, trace_id);
  }
  return true;
}

Sampler sampler_from_env(const EnvLookup& env) {
  Sampler s;
  auto name = env("OTEL_TRACES_SAMPLER");
  if (!name) return s;
  // Called only for the two ratio samplers. A missing, empty or unusable argument means 1.0, so
  // everything is sampled.
  auto ratio_arg = [&] {
    auto arg = env("OTEL_TRACES_SAMPLER_ARG");
    if (!arg || arg->empty()) return 1.0;
    char* end = nullptr;
    double r = std::strtod(arg->c_str(), &end);
    // The end check refuses trailing text such as "0.5x". The range test is written as a negation
    // so that NaN, which fails every comparison, is refused too.
    if (end != arg->c_str() + arg->size() || !(r >= 0.0 && r <= 1.0)) return 1.0;
    return r;
  };
  if (*name == "always_on") {
    s = {Sampler::Kind::AlwaysOn, 1.0, false};
  } else if (*name == "always_off") {
    s = {Sampler::Kind::AlwaysOff, 1.0, false};
  } else if (*name == "traceidratio") {
    s = {Sampler::Kind::TraceIdRatio, ratio_arg(), false};
  } else if (*name == "parentbased_always_on") {
    s = {Sampler::Kind::AlwaysOn, 1.0, true};
  } else if (*name == "parentbased_always_off") {
    s = {Sampler::Kind::AlwaysOff, 1.0, true};
  } else if (*name == "parentbased_traceidratio") {
    s = {Sampler::Kind::TraceIdRatio, ratio_arg(), true};
  }
  // An unrecognised name leaves the default sampler in place.
  return s;
}

TracerProviderConfig tracer_provider_config_from_env(const EnvLookup& env) {
  return {span_limits_from_env(env), sampler_from_env(env)};
}

// A span destroyed without end is not delivered to any processor; its data is just freed.
Span::~Span() = default;

void Span::set_attribute(otlp::KeyValue attribute) {
  // Empty for an unsampled span and after end, so late calls have no effect.
  if (!data_) return;
  put_attribute(data_->attributes, data_->dropped_attributes_count, provider_->config().limits.max_attributes_per_span,
                std::move(attribute));
}

void Span::add_event(std::string name, std::uint64_t time_unix_nano, std::vector<otlp::KeyValue> attributes) {
  if (!data_) return;
  const auto& limits = provider_->config().limits;
  if (data_->events.size() >= limits.max_events_per_span) {
    ++data_->dropped_events_count;
    return;
  }
  SpanEvent e{std::move(name), time_unix_nano, {}, 0};
  // Event attributes have their own limit and their own dropped count, separate from those of the
  // span.
  for (auto& kv : attributes) put_attribute(e.attributes, e.dropped_attributes_count, limits.max_attributes_per_event, std::move(kv));
  data_->events.push_back(std::move(e));
}

void Span::set_status(StatusCode code, std::string message) {
  if (!data_) return;
  // Ok is final; Unset never overrides.
  if (data_->status_code == StatusCode::Ok || code == StatusCode::Unset) return;
  data_->status_code = code;
  data_->status_message = code == StatusCode::Error ? std::move(message) : std::string();
}

void Span::end(std::uint64_t end_unix_nano) {
  // Moving the data out first makes a second end do nothing, so a span is delivered at most once.
  auto data = std::move(data_);
  if (!data || !provider_) return;
  data->end_time_unix_nano = end_unix_nano;
  provider_->on_end(std::move(*data));
}

Span Tracer::start_span(std::string name, const std::optional<SpanContext>& parent,
                        std::vector<otlp::KeyValue> attributes, std::uint64_t start_unix_nano, SpanKind kind) const {
  Span span;
  span.provider_ = provider_;
  // A parent with a zero trace or span id counts as no parent, and the span starts a new trace.
  const bool has_parent = parent && parent->is_valid();
  span.context_.trace_id = has_parent ? parent->trace_id : random_trace_id();
  span.context_.span_id = random_span_id();
  if (has_parent) span.context_.trace_state = parent->trace_state;
  // Must come after the trace id is chosen, because the ratio sampler reads it.
  const bool sampled = !provider_->is_shut_down() && provider_->config().sampler.should_sample(parent, span.context_.trace_id);
  span.context_.trace_flags = sampled ? kTraceFlagSampled : 0;
  // The unsampled span still carries a full context with the sampled flag clear, so children can
  // inherit both the trace id and the decision.
  if (!sampled) return span;
  auto data = std::make_unique<SpanData>();
  data->context = span.context_;
  if (has_parent) {
    data->parent_span_id = parent->span_id;
    data->parent_is_remote = parent->is_remote;
  }
  data->kind = kind;
  data->name = std::move(name);
  data->start_time_unix_nano = start_unix_nano;
  data->scope = scope_;
  const auto limit = provider_->config().limits.max_attributes_per_span;
  // Starting attributes count towards the same limit as those added later through set_attribute.
  for (auto& kv : attributes) put_attribute(data->attributes, data->dropped_attributes_count, limit, std::move(kv));
  span.data_ = std::move(data);
  return span;
}

std::shared_ptr<TracerProvider> TracerProvider::make(std::vector<std::unique_ptr<SpanProcessor>> processors,
                                                     Resource resource, TracerProviderConfig config) {
  return std::shared_ptr<TracerProvider>(new TracerProvider(std::move(processors), std::move(resource), config));
}

TracerProvider::TracerProvider(std::vector<std::unique_ptr<SpanProcessor>> processors, Resource resource,
                               TracerProviderConfig config)
    : processors_(std::move(processors)), resource_(std::move(resource)), config_(config) {
  for (auto& p : processors_) p->set_resource(resource_);
}

TracerProvider::~TracerProvider() {
  if (!is_shut_down()) (void)shutdown();
}

Tracer TracerProvider::tracer(std::string name, std::optional<std::string> version) const {
  Tracer t;
  t.provider_ = shared_from_this();
  auto scope = std::make_shared<InstrumentationScope>();
  scope->name = std::move(name);
  scope->version = std::move(version);
  t.scope_ = std::move(scope);
  return t;
}

tl::expected<void, SdkError> TracerProvider::force_flush() const {
  tl::expected<void, SdkError> result;
  for (const auto& p : processors_) {
    auto r = p->force_flush();
    if (!r && result) result = r;
  }
  return result;
}

tl::expected<void, SdkError> TracerProvider::shutdown() const {
  // Only the first call reaches the processors; later ones get an error. From here on, start_span
  // returns unsampled spans.
  if (shut_down_.exchange(true, std::memory_order_acq_rel)) {
    return tl::unexpected(SdkError{"the tracer provider is already shut down"});
  }
  tl::expected<void, SdkError> result;
  for (const auto& p : processors_) {
    auto r = p->shutdown();
    if (!r && result) result = r;
  }
  return result;
}

// Does not look at the shutdown flag, so a span started before shutdown and ended after it is
// still handed to the processors.
void TracerProvider::on_end(SpanData&& span) const {
  if (processors_.empty()) return;
  for (std::size_t i = 0; i + 1 < processors_.size(); ++i) {
    SpanData copy = span;
    processors_[i]->on_end(std::move(copy));
  }
  processors_.back()->on_end(std::move(span));
}

}  // namespace opentelemetry_faro::sdk
