#include "collector_sender.hpp"

namespace marrowby_vi_gui::telemetry {

std::shared_ptr<platform::http::Client> make_collector_http() {
  // Default settings: https only, TLS verified, the 30 s no-data limit per request.
  return platform::http::Client::create({});
}

std::shared_ptr<opentelemetry_faro::exporter::PayloadSender> make_collector_sender(
    const std::string& address, std::shared_ptr<platform::http::Client> http) {
  return std::make_shared<opentelemetry_faro::exporter::CollectorClient>(address, std::move(http));
}

}  // namespace marrowby_vi_gui::telemetry
