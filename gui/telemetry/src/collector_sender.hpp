#pragma once
// The collector clients of the two exporters and the one HTTP client they share.
#include "opentelemetry_faro/exporter/collector_client.hpp"
#include "platform/http/client.hpp"

#include <memory>
#include <string>

namespace marrowby_vi_gui::telemetry {

std::shared_ptr<platform::http::Client> make_collector_http();
std::shared_ptr<opentelemetry_faro::exporter::PayloadSender> make_collector_sender(
    const std::string& address, std::shared_ptr<platform::http::Client> http);

}  // namespace marrowby_vi_gui::telemetry
