/*
 * Serves the device end of a link with a script: a spawned coroutine takes one frame at a time,
 * counts it, and awaits the script before asking for the next. The coroutine and the device object
 * share one State, and the loop ends when no frame comes or the destructor aborts the task.
 */
#include "testkit/link/scripted_device.hpp"

namespace testkit::link {

struct ScriptedDevice::State {
  std::shared_ptr<DeviceEnd> end;
  Script script;
  std::atomic<std::size_t> seen{0};
};

namespace {
asio::awaitable<void> run_script(std::shared_ptr<ScriptedDevice::State> state);
}

ScriptedDevice::ScriptedDevice(asio::any_io_executor executor, std::shared_ptr<DeviceEnd> end, Script script)
    : state_(std::make_shared<State>()) {
  state_->end = std::move(end);
  state_->script = std::move(script);
  task_ = platform::runtime::spawn(executor, run_script(state_));
}

ScriptedDevice::~ScriptedDevice() { task_.abort(); }

std::size_t ScriptedDevice::frames_seen() const { return state_->seen.load(); }

ScriptedDevice::Script ScriptedDevice::echo() {
  return [](DeviceFrame frame, DeviceEnd& end) -> asio::awaitable<void> {
    end.send_frame(frame.request_id(), frame.payload);
    co_return;
  };
}

ScriptedDevice::Script ScriptedDevice::silent() {
  return [](DeviceFrame, DeviceEnd&) -> asio::awaitable<void> { co_return; };
}

namespace {
asio::awaitable<void> run_script(std::shared_ptr<ScriptedDevice::State> state) {
  for (;;) {
    auto next = state->end->next_frame();
    auto frame = co_await std::move(next);
    if (!frame) co_return;
    // Counted before the script runs, so a frame whose script is still suspended is already in
    // frames_seen().
    state->seen.fetch_add(1);
    auto step = state->script(std::move(*frame), *state->end);
    co_await std::move(step);
  }
}
}  // namespace

}  // namespace testkit::link
