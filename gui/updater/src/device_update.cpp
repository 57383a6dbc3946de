#include "marrowby_vi_gui/updater/device_update.hpp"

namespace marrowby_vi_gui::all_devices {

asio::awaitable<RunResult> install_on_device(UpdateRun, platform::runtime::Sender<DeviceEntryState>) {
  co_return tl::unexpected(std::string("not built yet"));
}

asio::awaitable<RunResult> update_device(UpdateRun run, platform::runtime::Sender<DeviceEntryState> progress) {
  auto op = install_on_device(std::move(run), std::move(progress));
  co_return co_await std::move(op);
}

}  // namespace marrowby_vi_gui::all_devices
