#include "marrowby_vi_gui/updater/confirmation.hpp"
#include "marrowby_vi_gui/updater/install_error.hpp"

#include <gtest/gtest.h>

namespace {

using marrowby_vi_client::protocol::TransportError;
using marrowby_vi_gui::updater::DownloadError;
using marrowby_vi_gui::updater::InstallError;
using marrowby_vi_gui::updater::SystemRequestError;
using marrowby_vi_gui::updater::WaitError;
using platform::http::HttpError;

struct Case {
  std::string message;
  std::string log_form;
  std::string want_message;
  std::string want_log;
};

template <class E>
Case of(const E& e, std::string want_message, std::string want_log) {
  return {e.message(), e.log_form(), std::move(want_message), std::move(want_log)};
}

TEST(InstallErrors, ShowTheCausesTextAndLogTheStage) {
  const Case cases[] = {
      of(InstallError{InstallError::Download{DownloadError::fetch(HttpError::status_error(404))}},
         "The server answered with status 404", "Download(Fetch(Status(404)))"),
      of(InstallError{InstallError::Download{DownloadError::corrupt()}}, "The downloaded firmware is corrupt (SHA-256 mismatch)",
         "Download(Corrupt(CorruptImage))"),
      of(InstallError{InstallError::Prepare{SystemRequestError::transport(TransportError::closed())}},
         "The connection to the device closed", "Prepare(Transport(Closed))"),
      of(InstallError{InstallError::Write{7680, SystemRequestError::transport(TransportError::invalid_frame())}},
         "The received frame was invalid", "Write { offset: 7680, cause: Transport(InvalidFrame) }"),
      of(InstallError{InstallError::Finalise{SystemRequestError::transport(TransportError::timeout(std::chrono::seconds(30)))}},
         "No response from the device within 30s", "Finalise(Transport(Timeout(30s)))"),
      of(WaitError{WaitError::TimedOut{}}, "the device's firmware didn't finish installing", "TimedOut"),
      of(WaitError{marrowby_vi_gui::updater::ConfirmOutcome::RequestFailed{"The connection to the device closed"}},
         "The connection to the device closed", "Request(\"The connection to the device closed\")"),
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.message, c.want_message);
    EXPECT_EQ(c.log_form, c.want_log);
  }
}

}  // namespace
