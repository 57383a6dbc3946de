#pragma once
// The collector clients of the two exporters and the one HTTP client they share.
#include "opentelemetry_faro/exporter/collector_client.hpp"

#include <tl/expected.hpp>

#include <memory>
#include <string>

namespace marrowby_vi_gui::telemetry {

struct CollectorHttp;

tl::expected<std::shared_ptr<CollectorHttp>, std::string> make_collector_http();
std::shared_ptr<opentelemetry_faro::exporter::PayloadSender> make_collector_sender(const std::string& address,
                                                                                  std::shared_ptr<CollectorHttp> http);

}  // namespace marrowby_vi_gui::telemetry
