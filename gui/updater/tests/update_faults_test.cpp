// The faults of the update road, through the Updater with the real steps: a simulated board
// (the vehicle interface on the simulated USB bus, its boot mode served by the ROM-loader
// simulator on a pty) and the HTTPS fixture server as the release bucket. Every row ends in a
// status the user can leave ("Retry" for a failure), and nothing unchecked reaches the device.
#include "board_fixture.hpp"
#include "marrowby_vi_client/reflash/boot_port.hpp"
#include "firmware_image.hpp"
#include "marrowby_vi_gui/updater/real_update_steps.hpp"
#include "marrowby_vi_releases/digest.hpp"
#include "updater_fixture.hpp"

namespace updater_test {
namespace {

namespace codes = vi::codes;
using testkit::rom_loader::SimBoard;

struct FaultMatrix;

struct FaultCase {
  const char* name;
  // Before "Install Update": the fault, set where it happens (the server, a request or a
  // block of the device), never by watching the page.
  std::function<void(FaultMatrix&)> arrange;
  std::string failed;                         // the Failed status's message
  bool prepared = true;                       // whether the device may have seen PrepareUpdate
  // The device leaves the bus: the failure is then shown as why it is not connected, whichever
  // of the step's end and the departure comes first.
  bool unplugs = false;
};

struct FaultMatrix : UpdaterTest {
  std::shared_ptr<platform::log::testing::Capture> capture = std::make_shared<platform::log::testing::Capture>();
  platform::log::SubscriberHandle capture_handle = platform::log::add_subscriber(capture);
  // The board, on the Updater's bus and runtime, by the names the rows use.
  testkit::rom_loader::SimulatedBoard rig{*this};
  std::shared_ptr<platform::serial::testing::FakePortLister>& ports = rig.ports;
  std::shared_ptr<vi::SimulatedVehicleInterface>& device = rig.device;
  std::shared_ptr<SimBoard>& board = rig.board;
  reflash::BootloaderImage& bootloader = rig.bootloader;
  std::vector<std::uint8_t> image = firmware_image(24 * 3840, 1, 5, 0);
  std::string image_digest = marrowby_vi_releases::sha256_hex(image);

  template <class F>
  auto model(F&& f) {
    return device->with_state<vi::DeviceRequests>(std::forward<F>(f));
  }
  std::size_t sent(std::uint16_t code) const { return device->request_count(code); }

  void SetUp() override {
    server.put("images/1.5.0.bin", std::string(image.begin(), image.end()), "application/octet-stream");
    server.put(kStable, fmt::format(
        R"({{"schemaVersion":3,"version":"1.5.0","protocolVersion":1,"hardwareRevision":3,"image":{{"href":"{}","sha256":"{}"}}}})",
        server.url("images/1.5.0.bin"), image_digest));
    model([&](vi::DeviceRequests& d) {
      d.protocol_version = 1;
      d.update.window = 4;
      d.update.finish_polls = 2;
      d.update.finish_wait_ms = 10;
    });
  }

  void start() {
    auto e = env();
    e.ports = ports;
    e.carried_bootloader_digest = bootloader.sha256;
    RealStepsEnv steps;
    steps.wait.shortest_poll = 5ms;
    steps.wait.longest_poll = 20ms;
    steps.wait.deadline = 2s;
    steps.bootloader = bootloader;
    steps.reflash = rig.env;
    steps.reflash.config.boot_port_wait = 3s;  // a row's fault may wait it out
    steps.reflash.config.return_wait = 3s;
    e.steps = real_update_steps(std::move(steps));
    make(std::move(e));
    act([](Updater& u, Cx& cx) { u.connect(true, cx); });
  }

  // The failure as the page words it, from what the step or the confirmation logged.
  std::string logged_failure() const {
    if (auto e = capture->first("Firmware update failed")) return "Update failed: " + platform::log::value_text(*e->field("error"));
    if (auto e = capture->first("A firmware update didn't confirm")) return platform::log::value_text(*e->field("error"));
    return {};
  }

  // Every image the device accepted is the published one.
  void expect_nothing_unchecked_written() {
    auto finalised = model([](vi::DeviceRequests& d) { return d.update.finalised; });
    if (finalised) {
      EXPECT_EQ(*finalised, image);
    }
  }
};

// gtest prints a parameter by its name.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const char* const kClosed = "Update failed: The connection to the device closed";

const FaultCase kFirmwareFaults[] = {
      {"unplug during the download",
       [](FaultMatrix& m) {
         // The cable is pulled as the image's request reaches the server, before its answer.
         m.server.on_arrival("images/1.5.0.bin", [board = std::weak_ptr<SimBoard>(m.board)] {
           if (auto b = board.lock()) b->drop_link();
         });
       },
       kClosed, false, true},
      {"unplug during the writes",
       [](FaultMatrix& m) { m.model([](vi::DeviceRequests& d) { d.unplug_at_block(2 * 3840); }); }, kClosed, true, true},
      {"unplug during finalise",
       [](FaultMatrix& m) { m.model([](vi::DeviceRequests& d) { d.script(codes::FINALISE_UPDATE, vi::ScriptedAnswer::pull_cable()); }); },
       kClosed, true, true},
      {"unplug during the confirmation wait",
       [](FaultMatrix& m) {
         // The device comes back and is unplugged as the confirmation asks for its state.
         m.device->on(codes::GET_FIRMWARE_STATE, [seen = std::make_shared<int>(0)](vi::SimulatedVehicleInterface& d, const vi::Request& r) {
           auto a = d.state<vi::DeviceRequests>().answer(r.code, r.body);
           if (d.state<vi::DeviceRequests>().version_minor == 5 && ++*seen == 2) {
             d.drop_link();
             return vi::Reply::none();
           }
           return vi::Reply::payload(std::move(*a.reply));
         });
       },
       "Could not finish installing 1.5.0: The connection to the device closed. If it restarts now, it goes back to the "
       "firmware it had.",
       true, true},
      {"a refused block",
       [](FaultMatrix& m) { m.model([](vi::DeviceRequests& d) { d.refuse_block(2 * 3840, vi::ScriptedAnswer::refuse(vi::status::UPDATE_IMAGE_INVALID)); }); },
       ""},
      {"a silent device",
       [](FaultMatrix& m) { m.model([](vi::DeviceRequests& d) { d.refuse_block(3840, vi::ScriptedAnswer::no_reply()); }); },
       "Update failed: No response from the device within 1s"},
      {"a wrong digest", [](FaultMatrix& m) { m.server.fault("images/1.5.0.bin", testkit::Fault::WrongDigest); },
       "Update failed: The downloaded firmware is corrupt (SHA-256 mismatch)", false},
      {"a 404 image", [](FaultMatrix& m) { m.server.fault("images/1.5.0.bin", testkit::Fault::NotFound); },
       "Update failed: The server answered with status 404", false},
      {"a download cut short", [](FaultMatrix& m) { m.server.fault("images/1.5.0.bin", testkit::Fault::CutShort); },
       "", false},
      {"a Content-Length above the cap",
       [](FaultMatrix& m) {
         m.server.set_huge_length(65ull << 20);
         m.server.fault("images/1.5.0.bin", testkit::Fault::HugeLength);
       },
       "Update failed: The download is larger than 67108864 bytes", false},
  };

struct FirmwareFaults : FaultMatrix, ::testing::WithParamInterface<FaultCase> {};

TEST_P(FirmwareFaults, EndInTheirTextWithRetryAndNothingUncheckedIsWritten) {
  const FaultCase& c = GetParam();
  SCOPED_TRACE(c.name);
  if (c.arrange) c.arrange(*this);
  start();
  ASSERT_TRUE(wait_for([&] { return u().status.is<S::UpdateAvailable>() && !u().busy; })) << status_text();
  auto plan = u().status.get_if<S::UpdateAvailable>()->releases;
  act([&](Updater& self, Cx& cx) { self.start_plan_step(plan, 0, cx); });
  ASSERT_TRUE(wait_for([&] {
    if (u().status.is<S::Failed>()) return true;
    return c.unplugs && u().status.is<S::Idle>() && !u().pending_update && !logged_failure().empty();
  }, 15s)) << status_text();
  const std::string message = u().status.is<S::Failed>() ? u().status.get_if<S::Failed>()->message : logged_failure();
  if (!u().status.is<S::Failed>()) {
    EXPECT_EQ(not_connected_message().value_or("").rfind(message, 0), 0u) << not_connected_message().value_or("");
  }
  if (!c.failed.empty()) {
    EXPECT_EQ(message, c.failed);
  } else {
    EXPECT_EQ(message.rfind("Update failed: ", 0), 0u) << message;
  }
  EXPECT_FALSE(u().pending_update);
  if (!c.prepared) {
    EXPECT_EQ(sent(codes::PREPARE_UPDATE), 0u);
  }
  expect_nothing_unchecked_written();
}

INSTANTIATE_TEST_SUITE_P(Road, FirmwareFaults, ::testing::ValuesIn(kFirmwareFaults));

TEST_F(FaultMatrix, ADeviceThatDoesNotComeBackAfterItsRestartIsSaidSo) {
  start();
  ASSERT_TRUE(wait_for([&] { return u().status.is<S::UpdateAvailable>() && !u().busy; })) << status_text();
  board->set_hang_on_restart(true);
  act([](Updater& self, Cx&) { self.config.restart_wait = 400ms; });
  auto plan = u().status.get_if<S::UpdateAvailable>()->releases;
  act([&](Updater& self, Cx& cx) { self.start_plan_step(plan, 0, cx); });
  ASSERT_TRUE(wait_status<S::Failed>()) << status_text();
  EXPECT_NE(u().status.get_if<S::Failed>()->message.find("has not come back"), std::string::npos) << status_text();
  EXPECT_TRUE(u().connection.is<DeviceConnection::NotConnected>());
  EXPECT_TRUE(u().pending_update);
  EXPECT_FALSE(is_busy_status(u().status));
}

struct BootloaderCase {
  const char* name;
  testkit::rom_loader::Faults faults;
};
void PrintTo(const BootloaderCase& c, std::ostream* os) { *os << c.name; }

testkit::rom_loader::Faults rom_faults(void (*set)(testkit::rom_loader::Faults&)) {
  testkit::rom_loader::Faults f;
  set(f);
  return f;
}

const BootloaderCase kBootloaderFaults[] = {
    {"no sync", rom_faults([](testkit::rom_loader::Faults& f) { f.silent = true; })},
    {"a refused block", rom_faults([](testkit::rom_loader::Faults& f) { f.bad_checksum = true; })},
    {"a dropped line", rom_faults([](testkit::rom_loader::Faults& f) { f.drop_line_after_blocks = 3; })},
    {"a wrong MD5", rom_faults([](testkit::rom_loader::Faults& f) { f.wrong_md5 = true; })},
    {"a watchdog reset", rom_faults([](testkit::rom_loader::Faults& f) { f.reset_after_blocks = 3; })},
};

struct BootloaderFaults : FaultMatrix, ::testing::WithParamInterface<BootloaderCase> {};

TEST_P(BootloaderFaults, EndInRetryWhichFindsTheBootPortAndFinishes) {
  const BootloaderCase& c = GetParam();
  SCOPED_TRACE(c.name);
  board->boot_mode().faults = c.faults;
  start();
  // Connected, checked, and its network settings read (the page's own read holds the device).
  ASSERT_TRUE(wait_for([&] { return u().connected() && u().connected()->mac_address && !u().busy && u().status.is<S::UpdateAvailable>(); }))
      << status_text();
  const auto mac = *u().connected()->mac_address;
  act([&](Updater& self, Cx& cx) { self.start_bootloader_update(mac, cx); });
  ASSERT_TRUE(wait_status<S::Failed>(15s)) << status_text();
  EXPECT_EQ(u().status.get_if<S::Failed>()->message.rfind("Bootloader update failed: ", 0), 0u) << status_text();
  EXPECT_EQ(u().bootloader_retry, mac);
  EXPECT_EQ(capture->count("Bootloader update failed"), 1u);

  // The fault passes; a board whose line dropped or that never synced is put back into its
  // boot mode afresh. "Retry" looks for its port and writes again.
  board->boot_mode().faults = {};
  if (auto* loader = board->boot_mode().loader()) loader->set_faults({});
  if (c.faults.drop_line_after_blocks || c.faults.silent) {
    auto* before = board->boot_mode().loader();
    board->restart_into_boot();
    ASSERT_TRUE(eventually([&] { return board->boot_mode().loader() != before; }));
  }
  ASSERT_TRUE(eventually([&] {
    auto port = reflash::find_boot_mode_port(*ports, reflash::MacAddress{kBoardMac});
    return port && *port;
  }));
  act([](Updater& self, Cx& cx) { self.retry_device(cx); });
  ASSERT_TRUE(wait_for([&] { return u().connected() && !u().connected()->mac_address; }, 15s))
      << status_text() << "\n" << capture->dump();
  EXPECT_EQ(capture->count("Bootloader updated"), 1u);
  auto flash = board->flash();
  EXPECT_TRUE(std::equal(bootloader.bytes->begin(), bootloader.bytes->end(), flash.begin()));
}

INSTANTIATE_TEST_SUITE_P(Road, BootloaderFaults, ::testing::ValuesIn(kBootloaderFaults));

}  // namespace
}  // namespace updater_test
