// A system without POSIX signals (a Windows GUI program gets none): nothing to catch, the
// window's own quit paths end the app.
#include "marrowby_vi_gui/quit_signals.hpp"

namespace marrowby_vi_gui {

QuitSignals::QuitSignals(std::function<void(const char*)> on_signal) : on_signal_(std::move(on_signal)) {}
QuitSignals::~QuitSignals() = default;
void QuitSignals::drain() {}

}  // namespace marrowby_vi_gui
