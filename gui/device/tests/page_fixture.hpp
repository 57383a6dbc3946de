#pragma once
// A stand-in holder of the device (as the Updater holds it) over the simulated vehicle
// interface on the simulated USB bus, with the UI loop drained by the test and scripted
// answers to the questions the models ask.
#include "marrowby_vi_gui/device/device_requests.hpp"
#include "marrowby_vi_gui/device/network_form.hpp"

#include <marrowby_vi_client/protocol/layouts.hpp>
#include <marrowby_vi_client/protocol/system/requests.hpp>
#include <marrowby_vi_client/transport/usb/open.hpp>
#include <marrowby_vi_gui/ui/testing/ui_host.hpp>
#include <marrowby_vi_gui/ui/window.hpp>
#include <testkit/usb_sim/sim_devices.hpp>

#include <gtest/gtest.h>

#include <deque>
#include <thread>

namespace device_test {

using namespace marrowby_vi_gui;
using namespace marrowby_vi_gui::device;
using namespace std::chrono_literals;
namespace vi = testkit::vehicle_interface;
namespace usb = marrowby_vi_client::transport::usb;
using testkit::usb_sim::SimDevices;
using marrowby_vi_client::protocol::system::NetworkChange;
using marrowby_vi_client::protocol::system::NetworkJoin;
using marrowby_vi_client::protocol::system::FieldChange;

struct Page {
  NetworkEditor network;
  bool busy = false;
  std::optional<Transport> client;
  std::optional<DeviceKey> locator;
  RuntimeHandle runtime;
  bool connected = false;
  bool updating = false;  // an update step holds the device
  unsigned waits = 0;     // waits for the device's return
  EraseTiming timing{std::chrono::milliseconds(100)};

  ui::Element render(ui::ViewContext<Page>& cx) const;
};

inline bool device_work_running(const Page& p) { return p.updating; }
inline bool holds_connection(const Page& p) { return p.connected; }
inline EraseTiming erase_timing(const Page& p) { return p.timing; }
inline void await_device_return(Page& p, ui::Context<Page>& cx) {
  p.connected = false;
  ++p.waits;
  cx.notify();
}
inline void restart_and_reconnect(Page& p, ui::Context<Page>& cx) {
  if (!p.client) return;
  auto client = std::move(*p.client);
  p.client.reset();
  p.runtime.spawn(marrowby_vi_client::protocol::system::restart_device(std::move(client), false, {100ms})).detach();
  await_device_return(p, cx);
}

inline ui::Element Page::render(ui::ViewContext<Page>& cx) const {
  auto page = ui::column();
  if (auto g = render_network_group(*this, cx)) page.children.push_back(std::move(*g));
  return page;
}

// Questions answered from a script, later on the UI loop, as a window's buttons would.
class ScriptedQuestions final : public ui::Questions {
 public:
  explicit ScriptedQuestions(ui::QueueUiLoop& loop) : loop_(loop) {}
  void ask(ui::Question q, std::function<void(ui::Answer)> answer) override {
    asked.push_back(q);
    ui::Answer a = script.empty() ? ui::Answer{} : script.front();
    if (!script.empty()) script.pop_front();
    loop_.post([answer, a] { answer(a); });
  }
  std::deque<ui::Answer> script;
  std::vector<ui::Question> asked;

 private:
  ui::QueueUiLoop& loop_;
};

// The UI loop comes before the runtime: the tasks the runtime ends at its shutdown still find
// the loop their waiters are on.
class PageFixture : public ::testing::Test, public ui::testing::UiHost, public SimDevices {
 protected:
  platform::usb::UsbContext& usb_context = *usb;
  std::shared_ptr<vi::SimulatedVehicleInterface> device;
  std::shared_ptr<testkit::usb_sim::VehicleInterfaceHost> host;
  ScriptedQuestions questions{loop};
  ui::Entity<Page> page;

  void SetUp() override {
    auto plugged = plug();
    device = plugged.device;
    host = plugged.host;
    app.set_questions(&questions);
    Page p;
    p.runtime = RuntimeHandle(*rt);
    page = app.new_entity(std::move(p));
    window.set_root(page);
  }
  // The page goes, then the runtime stops: a request still running reaches nothing below.
  void TearDown() override {
    page.update([](Page& p, ui::Context<Page>&) { p.client.reset(); });
    window.clear_root();
    page = {};
    loop.drain();
    stop();
  }

  // Drains the UI loop and polls `done` (something outside the UI loop: the bus, the device)
  // every few milliseconds, for a few seconds at most.
  bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      loop.drain();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
  }
  template <class F>
  auto model(F&& f) {
    return device->with_state<vi::DeviceRequests>(std::forward<F>(f));
  }
  std::size_t sent(std::uint16_t code) const { return device->request_count(code); }

  // Opens the device on the bus as the Updater's connect does (retrying while it is off the bus
  // or still released from the last connection), with its request layouts read.
  Transport open(usb::UsbDevice* listed = nullptr) {
    usb::UsbLinkConfig quick;
    quick.cancel_wait = 200ms;
    quick.release_flush_wait = 200ms;
    quick.flush_read_timeout = 10ms;
    quick.flush_max_time = 200ms;
    std::optional<Transport> opened;
    EXPECT_TRUE(poll_until([&] {
      auto found = run(usb::list_usb_devices(usb_context));
      if (!found || found->empty()) return false;
      auto t = run(usb::open_usb_transport(usb_context, found->front(), quick));
      if (!t) return false;
      if (listed) *listed = found->front();
      opened.emplace(std::move(*t));
      return true;
    }));
    if (!opened) throw std::runtime_error("the device could not be opened");
    opened->timeout = 5s;
    EXPECT_TRUE(run(marrowby_vi_client::protocol::read_request_layouts(*opened)));
    return std::move(*opened);
  }

  // Opens the device and hands it to the page, which reads its network settings.
  void connect(std::optional<DeviceKey> key = std::nullopt) {
    usb::UsbDevice listed;
    auto opened = open(&listed);
    auto k = key ? *key : usb::usb_device_key(listed);
    page.update([&](Page& p, ui::Context<Page>& cx) {
      p.client.emplace(std::move(opened));
      p.locator = k;
      p.connected = true;
      read_network_settings_after_connect(p, cx);
    });
    settle();
  }

  template <class F>
  void act(F f) {
    page.update([&](Page& p, ui::Context<Page>& cx) { f(p, cx); });
  }
  // Drains the UI loop until no device request runs.
  void settle() {
    ASSERT_TRUE(loop.drain_until([&] { return !page.read().busy; }));
    loop.drain();
  }
  const NetworkEditor& editor() const { return page.read().network; }
  void type(const std::optional<Input>& input, std::string text) {
    ASSERT_TRUE(input.has_value());
    input->update([&](ui::TextInputState& s, ui::Context<ui::TextInputState>& cx) {
      s.text = std::move(text);
      cx.notify();
    });
  }
  // Renders the page (which makes the inputs) and gives the tree.
  ui::Element render() { return window.render_root(); }
  std::vector<std::string> notifications() const {
    std::vector<std::string> out;
    for (const auto& n : window.state().read().notifications) out.push_back(n.text);
    return out;
  }
};

}  // namespace device_test
