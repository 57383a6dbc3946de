/*
 * Writes one recovery image to the device and words the errors around it. The write has two
 * phases: the install wait must succeed before the image is sent, and a failure of either ends the
 * call. The failing phase stays visible in the error, which holds either a WaitError or an
 * InstallError.
 */
#include "marrowby_vi_gui/updater/recovery_write.hpp"

#include "marrowby_vi_gui/updater/install_image.hpp"
#include "marrowby_vi_gui/updater/log_target.hpp"

#include <platform/error.hpp>

#include <fmt/format.h>

namespace marrowby_vi_gui::updater {

namespace log = platform::log;

std::string RecoveryWriteError::message() const {
  return std::visit([](const auto& cause) { return cause.message(); }, value);
}

// Names the alternatives one by one, unlike message(), which visits them: a third alternative
// would make std::get throw here.
std::string RecoveryWriteError::log_form() const {
  if (const auto* wait = std::get_if<WaitError>(&value)) return fmt::format("Wait({})", wait->log_form());
  return fmt::format("Install({})", std::get<InstallError>(value).log_form());
}

// Borrows the client and the sink, so both must outlive the returned awaitable.
asio::awaitable<tl::expected<void, RecoveryWriteError>> write_recovery_firmware(
    Transport& client, marrowby_vi_releases::factory::RecoveryRelease release, std::shared_ptr<platform::http::Client> http,
    ProgressSink& sink, InstallWaitConfig wait, log::SpanId span) {
  using Result = tl::expected<void, RecoveryWriteError>;
  auto waiting = wait_until_installed(client, std::move(wait));
  auto installed = co_await std::move(waiting);
  if (!installed) co_return Result(tl::unexpect, RecoveryWriteError{std::move(installed.error())});

  // Recovery images carry no authentication.
  ImageRecord image{release.image.href, release.image.sha256, marrowby_vi_releases::update::ImageAuth::none()};
  // The version is not moved out of the release, since the log entry below reads it again.
  auto install = install_image(client, std::move(image), release.version, std::move(http), sink);
  auto done = co_await std::move(install);
  if (!done) co_return Result(tl::unexpect, RecoveryWriteError{std::move(done.error())});
  if (log::enabled(log::Level::Info, TARGET)) {
    log::event(log::Level::Info, TARGET, "Recovery firmware written", {{"version", release.version}}, span);
  }
  co_return Result{};
}

std::string recovery_update_failed_message(std::string_view error) {
  return platform::error::with_cause("Could not update the recovery firmware", error);
}

// Says first that the firmware update itself went through. For version 1.4.0 the text given to
// with_cause is "Updated to 1.4.0, but could not update its recovery firmware".
std::string recovery_after_update_failed_message(std::string_view version, std::string_view error) {
  return platform::error::with_cause(fmt::format("Updated to {}, but could not update its recovery firmware", version),
                                     error);
}

}  // namespace marrowby_vi_gui::updater
