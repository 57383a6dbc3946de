#include "collector_sender.hpp"

namespace marrowby_vi_gui::telemetry {

struct CollectorHttp {};

tl::expected<std::shared_ptr<CollectorHttp>, std::string> make_collector_http() {
  return std::make_shared<CollectorHttp>();
}

std::shared_ptr<opentelemetry_faro::exporter::PayloadSender> make_collector_sender(const std::string& address,
                                                                                  std::shared_ptr<CollectorHttp> http) {
  return std::make_shared<opentelemetry_faro::exporter::CollectorClient>(
      address, [http](const opentelemetry_faro::exporter::CollectorRequest&)
                   -> tl::expected<opentelemetry_faro::exporter::CollectorAnswer, std::string> {
        return tl::unexpected(std::string("the shared HTTP client is not linked yet"));
      });
}

}  // namespace marrowby_vi_gui::telemetry
