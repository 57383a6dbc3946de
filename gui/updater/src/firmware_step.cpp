/*
 * Installs one release over a connection it owns for the duration and logs how it went. The
 * transport is handed back on success and on failure alike, so the caller can go on using it.
 */
#include "marrowby_vi_gui/updater/firmware_step.hpp"

#include "marrowby_vi_gui/updater/install_image.hpp"
#include "marrowby_vi_gui/updater/log_target.hpp"

namespace marrowby_vi_gui::updater {

namespace log = platform::log;

asio::awaitable<FirmwareStepEnd> run_firmware_step(Transport client, marrowby_vi_releases::update::Release release,
                                                   std::shared_ptr<platform::http::Client> http,
                                                   std::shared_ptr<ProgressSink> sink, log::SpanId span) {
  auto install = install_image(client, std::move(release.image), release.version, std::move(http), *sink);
  auto done = co_await std::move(install);
  // The install has ended and reports nothing more, so this step gives up its share of the sink
  // here and not when its frame is destroyed.
  sink.reset();
  if (done) {
    if (log::enabled(log::Level::Info, TARGET)) log::event(log::Level::Info, TARGET, "Firmware update written", {}, span);
    co_return FirmwareStepEnd{std::move(client), std::nullopt};
  }
  if (log::enabled(log::Level::Error, TARGET)) {
    log::event(log::Level::Error, TARGET, "Firmware update failed", {{"error", done.error().message()}}, span);
  }
  co_return FirmwareStepEnd{std::move(client), std::move(done.error())};
}

}  // namespace marrowby_vi_gui::updater
