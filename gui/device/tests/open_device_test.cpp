// Opening and identifying a device over the simulated bus, step by step and failure by failure.
#include "marrowby_vi_gui/device/open_device.hpp"
#include "marrowby_vi_gui/device/device_label.hpp"
#include "sim_devices.hpp"

#include <marrowby_vi_client/protocol/system/system_request_error.hpp>
#include <platform/log/testing/capture.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace marrowby_vi_gui::device {
namespace {

using namespace device_test;
using namespace std::chrono_literals;
namespace codes = testkit::vehicle_interface::codes;
using Result = tl::expected<OpenOutcome, OpenDeviceError>;

class OpenDeviceTest : public ::testing::Test, public SimDevices {
 protected:
  Result open(std::optional<DeviceKey> selector = std::nullopt, bool same_device_only = false,
              std::optional<std::array<std::uint8_t, 32>> digest = std::nullopt) {
    return run(open_device(env(digest), std::move(selector), same_device_only));
  }
  static DeviceIdentity& opened(Result& r) {
    EXPECT_TRUE(r) << r.error().message();
    auto* o = r ? r->get_if<OpenOutcome::Opened>() : nullptr;
    if (!o) throw std::runtime_error("no device was opened");
    return *o->identity;
  }
  // Waits until the device's interface is free again (its release runs on the blocking pool,
  // and stays done); the bound only ends a test that would otherwise hang.
  static bool released(PluggedDevice& dev) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (dev.host->usb_device()->claimed_interfaces() != 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  static std::string failure(const Result& r) { return r ? std::string("(opened)") : r.error().message(); }
};

TEST_F(OpenDeviceTest, ReadsTheWholeIdentityOneRequestAfterTheOther) {
  auto dev = plug(at({4, 2}, kSerialA));
  dev.with_state([](vi::DeviceRequests& d) {
    d.store.total = 1000;
    d.store.free = 250;
    d.store.files = 7;
    d.versions_tail = {9, 9, 9, 9};  // ignored
  });
  auto r = open();
  auto& id = opened(r);
  EXPECT_EQ(id.firmware, (DeviceFirmware{"1.4.2", 3, 3, false}));
  EXPECT_EQ(id.recovery_firmware, RecoveryFirmwareState::installed("1.0.0"));
  ASSERT_TRUE(id.storage.is<StorageState::Usage>());
  EXPECT_EQ(id.storage.get_if<StorageState::Usage>()->usage.total_bytes(), 1000u);
  EXPECT_EQ(id.storage.get_if<StorageState::Usage>()->usage.files(), 7u);
  EXPECT_FALSE(id.mac_address);  // no carried bootloader: the boot images aren't asked for
  EXPECT_EQ(id.usb.serial_number, kSerialA);
  EXPECT_EQ(id.client.timeout, std::chrono::nanoseconds(quick_open_config().reply_timeout));
  EXPECT_EQ(dev.codes(), (std::vector<std::uint16_t>{codes::GET_VERSIONS, codes::GET_ENDPOINTS, codes::GET_LAST_UPDATE,
                                                     codes::GET_STORE_USAGE, codes::GET_FIRMWARE_STATE}));
}

TEST_F(OpenDeviceTest, TheReplyTimeOutIsThirtySecondsUnlessConfigured) {
  EXPECT_EQ(OpenDeviceConfig{}.reply_timeout, 30s);
}

// Which device is opened, for the selectors and the flag.
TEST_F(OpenDeviceTest, ChoosesTheNamedDeviceOrTheOnlyOneOrLetsTheUserChoose) {
  auto a = plug(at({1}, kSerialA));
  auto key_a = usb_device_key(UsbDevice(a.host->usb_device()->info()));
  auto b = plug(at({2}, kSerialB));
  auto key_b = usb_device_key(UsbDevice(b.host->usb_device()->info()));

  auto several = open();
  ASSERT_TRUE(several);
  ASSERT_TRUE(several->is<OpenOutcome::Several>());
  EXPECT_EQ(several->get_if<OpenOutcome::Several>()->devices.size(), 2u);
  EXPECT_TRUE(a.codes().empty());
  EXPECT_TRUE(b.codes().empty());

  {
    auto named = open(key_b, true);
    EXPECT_EQ(device_label(opened(named).usb), "1b4e28ba");
    EXPECT_TRUE(a.codes().empty());
  }

  b.host->unplug();
  {
    auto other = open(key_b, false);  // falls back to the only one left
    EXPECT_EQ(opened(other).usb.serial_number, kSerialA);
  }
  auto same_only = open(key_b, true);
  ASSERT_TRUE(same_only);
  EXPECT_TRUE(same_only->is<OpenOutcome::NotFound>());

  a.host->unplug();
  auto none = open(key_a);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is<OpenOutcome::NotFound>());
}

TEST_F(OpenDeviceTest, ADeviceWithoutAUuidSerialIsFoundByItsPort) {
  auto dev = plug(at({4, 2}, "MVI-0042"));
  auto key = usb_device_key(UsbDevice(dev.host->usb_device()->info()));
  EXPECT_EQ(key, DeviceKey::location("1-4.2"));
  auto r = open(key, true);
  EXPECT_EQ(device_label(opened(r).usb), "Port 1-4.2");
}

struct FailureCase {
  std::string name;
  std::function<void(PluggedDevice&)> arrange;
  std::string message;
};

class OpenDeviceFailure : public OpenDeviceTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OpenDeviceFailure, EndsWithItsTextAndReleasesTheDevice) {
  auto dev = plug();
  GetParam().arrange(dev);
  auto r = open();
  EXPECT_EQ(failure(r), GetParam().message);
  // The transport was released (on the blocking pool, so a moment later).
  EXPECT_TRUE(released(dev));
}

std::string device_text(std::uint8_t status) {
  return marrowby_vi_client::protocol::system::SystemRequestError::device(status).message();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenDeviceFailure,
    ::testing::Values(
        FailureCase{"ShortVersions",
                    [](PluggedDevice& d) {
                      d.device->on(codes::GET_VERSIONS, [](vi::SimulatedVehicleInterface&, const vi::Request&) {
                        return vi::Reply::ok(vi::Bytes(9, 1));
                      });
                    },
                    "Failed to read the device's versions: The received frame was invalid"},
        FailureCase{"RefusedVersions",
                    [](PluggedDevice& d) {
                      d.with_state([](vi::DeviceRequests& s) { s.script(codes::GET_VERSIONS, vi::ScriptedAnswer::refuse(1)); });
                    },
                    "Failed to read the device's versions: " + device_text(1)},
        FailureCase{"SilentDevice", [](PluggedDevice& d) { d.device->set_silent(true); },
                    "Failed to read the device's versions: No response from the device within 2s"},
        FailureCase{"LayoutsOfElevenBytes",
                    [](PluggedDevice& d) {
                      d.device->on(codes::GET_ENDPOINTS, [](vi::SimulatedVehicleInterface&, const vi::Request&) {
                        return vi::Reply::ok(vi::Bytes(9, 1));
                      });
                    },
                    "Failed to read the device's request layouts: The received frame was invalid"},
        FailureCase{"RefusedLayouts",
                    [](PluggedDevice& d) {
                      d.with_state([](vi::DeviceRequests& s) { s.script(codes::GET_ENDPOINTS, vi::ScriptedAnswer::refuse(1)); });
                    },
                    "Failed to read the device's request layouts: " + device_text(1)},
        FailureCase{"SilentOnLastUpdate",
                    [](PluggedDevice& d) {
                      d.with_state([](vi::DeviceRequests& s) { s.script(codes::GET_LAST_UPDATE, vi::ScriptedAnswer::no_reply()); });
                    },
                    "Failed to read the device's request layouts: No response from the device within 2s"},
        FailureCase{"OpenRefusedForLackOfAccess",
                    [](PluggedDevice& d) {
                      d.host->usb_device()->fail_open(platform::usb::Error::make(platform::usb::Error::Kind::Access, "access denied", 13));
                    },
                    "This user may not open the vehicle interface (access denied (error 13)). On Linux, install the udev "
                    "rule that comes with the app, then unplug the interface and plug it in again"},
        FailureCase{"OpenFails",
                    [](PluggedDevice& d) {
                      d.host->usb_device()->fail_open(platform::usb::Error::make(platform::usb::Error::Kind::Busy, "resource busy"));
                    },
                    "resource busy"}),
    [](const auto& info) { return info.param.name; });

TEST_F(OpenDeviceTest, AFailedListingEndsWithItsText) {
  plug();
  bus->fail_listing(platform::usb::Error::make(platform::usb::Error::Kind::Io, "the bus is gone"));
  EXPECT_EQ(failure(open()), "the bus is gone");
}

TEST_F(OpenDeviceTest, ADeviceWithoutTheApplicationInterfaceIsNotFound) {
  auto info = testkit::usb_sim::simple_device(0x303A, 0x834E, {{0, 0, 0x02, 0x02, 0x00, {{0x82, 0x03, 8}}}});
  info.serial_number = kSerialA;
  bus->plug(info);
  auto r = open();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->is<OpenOutcome::NotFound>());
}

TEST_F(OpenDeviceTest, InterimFramesRestartTheReplyTimeOut) {
  auto dev = plug();
  dev.device->on(codes::GET_VERSIONS, [](vi::SimulatedVehicleInterface&, const vi::Request&) {
    return vi::Reply::ok({1, 0, 4, 0, 2, 0, 0, 0, 3, 0}).with_interim(4, 400ms);
  });
  auto e = env();
  // The whole answer takes 1.6 s; each frame comes well within the time-out of the one before.
  e.config.reply_timeout = 1s;
  auto r = run(open_device(e, std::nullopt, false));
  EXPECT_EQ(opened(r).firmware.version, "1.4.2");
}

TEST_F(OpenDeviceTest, TheLastUpdateIsAskedOnlyWhereItsLayoutMatchesAndARollbackIsLogged) {
  platform::log::testing::ScopedCapture cap;
  auto dev = plug();
  dev.with_state([](vi::DeviceRequests& d) { d.last_update[0] = 3; });
  {
    auto r = open();
    opened(r);
  }
  auto warn = cap->first("The device rolled back its last update");
  ASSERT_TRUE(warn);
  EXPECT_EQ(platform::log::testing::text_field(*warn, "rollback"), "Panicked");

  auto other = plug(at({2}, kSerialB));
  other.with_state([](vi::DeviceRequests& d) {
    std::erase_if(d.layouts, [](auto& e) { return e.first == codes::GET_LAST_UPDATE; });
  });
  auto r2 = open(usb_device_key(UsbDevice(other.host->usb_device()->info())));
  opened(r2);
  EXPECT_EQ(other.device->request_count(codes::GET_LAST_UPDATE), 0u);
  EXPECT_EQ(cap->count("The device rolled back its last update"), 1u);
}

TEST_F(OpenDeviceTest, ARefusedLastUpdateIsOnlyAWarning) {
  platform::log::testing::ScopedCapture cap;
  auto dev = plug();
  dev.with_state([](vi::DeviceRequests& d) { d.script(codes::GET_LAST_UPDATE, vi::ScriptedAnswer::refuse(1)); });
  auto r = open();
  opened(r);
  auto warn = cap->first("Couldn't read whether the device's last update rolled back");
  ASSERT_TRUE(warn);
  EXPECT_EQ(warn->target, "marrowby_vi_client::protocol::system");
  EXPECT_EQ(warn->level, platform::log::Level::Warn);
}

TEST_F(OpenDeviceTest, ARequestTheDeviceLaysOutDifferentlyIsNotSent) {
  platform::log::testing::ScopedCapture cap;
  auto dev = plug();
  dev.with_state([](vi::DeviceRequests& d) {
    for (auto& [code, id] : d.layouts) {
      if (code == codes::GET_STORE_USAGE || code == codes::GET_FIRMWARE_STATE) id ^= 1;
    }
  });
  auto r = open();
  auto& id = opened(r);
  EXPECT_TRUE(id.storage.is<StorageState::Unavailable>());
  EXPECT_EQ(id.recovery_firmware, RecoveryFirmwareState::unknown());
  EXPECT_EQ(dev.device->request_count(codes::GET_STORE_USAGE), 0u);
  EXPECT_EQ(dev.device->request_count(codes::GET_FIRMWARE_STATE), 0u);
  auto warn = cap->first("Could not read the device's firmware state");
  ASSERT_TRUE(warn);
  EXPECT_EQ(warn->target, "marrowby_vi_gui::device");
}

TEST_F(OpenDeviceTest, TheBootloaderOfferNeedsADifferentDigestAndTheMacComesFromTheSystemInfo) {
  auto dev = plug();
  std::array<std::uint8_t, 32> own{};
  dev.with_state([&](vi::DeviceRequests& d) { std::copy_n(d.boot_images.begin(), 32, own.begin()); });

  {
    auto same = open(std::nullopt, false, own);
    EXPECT_FALSE(opened(same).mac_address);
    EXPECT_EQ(dev.device->request_count(codes::GET_SYSTEM_INFO), 0u);
  }
  released(dev);

  auto other_digest = own;
  other_digest[0] ^= 0xFF;
  {
    auto differs = open(std::nullopt, false, other_digest);
    auto& id = opened(differs);
    ASSERT_TRUE(id.mac_address);
    EXPECT_EQ(id.mac_address->text(), "24:6f:28:1a:2b:3c");
  }
  released(dev);

  platform::log::testing::ScopedCapture cap;
  dev.with_state([](vi::DeviceRequests& d) { d.script(codes::GET_BOOT_IMAGES, vi::ScriptedAnswer::refuse(1)); });
  auto unreadable = open(std::nullopt, false, other_digest);
  EXPECT_FALSE(opened(unreadable).mac_address);
  EXPECT_EQ(cap->count("Could not read the device's bootloader"), 1u);
}

struct StateCase {
  std::string name;
  std::function<void(vi::DeviceRequests&)> arrange;
  RecoveryFirmwareState recovery;
  std::string storage;  // the StorageState variant, with a Failed text
};

class OpenDeviceStates : public OpenDeviceTest, public ::testing::WithParamInterface<StateCase> {};

std::string storage_text(const StorageState& s) {
  if (s.is<StorageState::Usage>()) return "Usage";
  if (s.is<StorageState::NoStore>()) return "NoStore";
  if (s.is<StorageState::Unavailable>()) return "Unavailable";
  return "Failed: " + s.get_if<StorageState::Failed>()->text;
}

TEST_P(OpenDeviceStates, MapsTheDevicesAnswers) {
  platform::log::testing::ScopedCapture cap;
  auto dev = plug();
  dev.with_state(GetParam().arrange);
  auto r = open();
  auto& id = opened(r);
  EXPECT_EQ(id.recovery_firmware, GetParam().recovery);
  EXPECT_EQ(id.firmware.running_recovery, GetParam().recovery == RecoveryFirmwareState::running());
  EXPECT_EQ(storage_text(id.storage), GetParam().storage);
  EXPECT_EQ(cap->count("Could not read the device's firmware state"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenDeviceStates,
    ::testing::Values(
        StateCase{"Unsupported", [](vi::DeviceRequests& d) { d.firmware_state_supported = false; },
                  RecoveryFirmwareState::unknown(), "Usage"},
        StateCase{"Missing",
                  [](vi::DeviceRequests& d) {
                    d.firmware_state = 1;
                    d.recovery_major = 0;
                  },
                  RecoveryFirmwareState::missing(), "Usage"},
        StateCase{"Running", [](vi::DeviceRequests& d) { d.firmware_state = 2; }, RecoveryFirmwareState::running(), "Usage"},
        StateCase{"NoStore", [](vi::DeviceRequests& d) { d.store.mounted = false; }, RecoveryFirmwareState::installed("1.0.0"),
                  "NoStore"},
        StateCase{"StoreUnsupported",
                  [](vi::DeviceRequests& d) { d.script(codes::GET_STORE_USAGE, vi::ScriptedAnswer::refuse(255)); },
                  RecoveryFirmwareState::installed("1.0.0"), "Unavailable"},
        StateCase{"StoreRefused",
                  [](vi::DeviceRequests& d) { d.script(codes::GET_STORE_USAGE, vi::ScriptedAnswer::refuse(8)); },
                  RecoveryFirmwareState::installed("1.0.0"),
                  "Failed: " + marrowby_vi_client::protocol::store::fmt_store_error(
                                   marrowby_vi_client::protocol::store::StoreError::device(8))}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace marrowby_vi_gui::device
