#pragma once
// A device end driven by a script: a task that takes each frame the client writes and hands it
// to the script, which answers (or not) through the DeviceEnd: replies, interim frames,
// overload frames, silence, read or write failures.
//
//   ScriptedDevice device(rt->executor(), link.device,
//       [](DeviceFrame f, DeviceEnd& end) -> asio::awaitable<void> {
//         end.send_frame(f.request_id(), {}, FLAG_INNER);  // an interim frame
//         end.send_frame(f.request_id(), f.payload);       // then the reply
//         co_return;
//       });
//
// Frames are handed to the script one at a time, in order.
#include "platform/runtime/runtime.hpp"
#include "testkit/link/memory_link.hpp"

#include <functional>
#include <memory>

namespace testkit::link {

class ScriptedDevice {
 public:
  using Script = std::function<asio::awaitable<void>(DeviceFrame frame, DeviceEnd& end)>;

  ScriptedDevice(asio::any_io_executor executor, std::shared_ptr<DeviceEnd> end, Script script);
  ScriptedDevice(const ScriptedDevice&) = delete;
  ScriptedDevice& operator=(const ScriptedDevice&) = delete;
  // Stops the device's task.
  ~ScriptedDevice();

  // Frames handed to the script so far.
  std::size_t frames_seen() const;

  // Answers every frame with its own payload under its id.
  static Script echo();
  // Takes every frame and never answers.
  static Script silent();

  struct State;

 private:
  std::shared_ptr<State> state_;
  platform::runtime::JoinHandle<void> task_;
};

}  // namespace testkit::link
