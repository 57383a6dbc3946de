/*
 * Turns download and install errors into text in two forms: one passes on the wording of the
 * underlying cause, the other keeps the nesting that shows which stage failed. Each picks its text
 * by visiting the error's variant.
 */
#include "marrowby_vi_gui/updater/install_error.hpp"

#include <fmt/format.h>

namespace marrowby_vi_gui::updater {

namespace {
// Merges several lambdas into one overload set, so std::visit picks by the alternative's type and
// an unhandled alternative fails to compile.
template <class... F>
struct Visit : F... {
  using F::operator()...;
};
template <class... F>
Visit(F...) -> Visit<F...>;
}  // namespace

std::string DownloadError::message() const {
  return std::visit(Visit{[](const HttpError& e) { return e.message(); },
                          [](const CorruptImage&) { return std::string("The downloaded firmware is corrupt (SHA-256 mismatch)"); }},
                    value);
}

std::string DownloadError::log_form() const {
  return std::visit(Visit{[](const HttpError& e) { return fmt::format("Fetch({})", e.log_form()); },
                          [](const CorruptImage&) { return std::string("Corrupt(CorruptImage)"); }},
                    value);
}

std::string InstallError::message() const {
  return std::visit(Visit{[](const Download& d) { return d.cause.message(); },
                          [](const Prepare& p) { return p.cause.message(); },
                          [](const Write& w) { return w.cause.message(); },
                          [](const Finalise& f) { return f.cause.message(); }},
                    value);
}

// A digest mismatch during an install reads "Download(Corrupt(CorruptImage))" here, while
// message() gives only the sentence about the corrupt firmware.
std::string InstallError::log_form() const {
  return std::visit(Visit{[](const Download& d) { return fmt::format("Download({})", d.cause.log_form()); },
                          [](const Prepare& p) { return fmt::format("Prepare({})", p.cause.log_form()); },
                          [](const Write& w) { return fmt::format("Write {{ offset: {}, cause: {} }}", w.offset, w.cause.log_form()); },
                          [](const Finalise& f) { return fmt::format("Finalise({})", f.cause.log_form()); }},
                    value);
}

}  // namespace marrowby_vi_gui::updater
