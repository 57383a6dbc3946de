#pragma once
// Vehicle interfaces on the simulated USB bus and a release bucket on the loopback HTTPS
// server, with the all-devices mode's waits in milliseconds.
#include "marrowby_vi_gui/updater/all_devices.hpp"

#include <marrowby_vi_client/transport/usb/open.hpp>
#include <marrowby_vi_releases/digest.hpp>
#include <testkit/https_server.hpp>
#include <testkit/usb_sim/sim_devices.hpp>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace all_devices_test {

namespace vi = testkit::vehicle_interface;
using namespace marrowby_vi_gui;
using namespace marrowby_vi_gui::all_devices;
using testkit::usb_sim::VehicleInterfaceHost;
using testkit::usb_sim::VehicleInterfaceUsb;

using Plugged = testkit::usb_sim::PluggedDevice;

// The waits a silent device's rows wait out are short; those only a hang would reach are long,
// so a run on a loaded machine is never cut by them.
inline RestartConfig quick_config() {
  RestartConfig c;
  c.identify_limit = std::chrono::milliseconds(2000);  // a silent device's rows wait it out
  c.restart_window = std::chrono::seconds(30);
  c.poll_interval = std::chrono::milliseconds(5);
  c.settle_delay = std::chrono::milliseconds(5);
  c.finish.deadline = std::chrono::seconds(30);
  c.finish.shortest_poll = std::chrono::milliseconds(2);
  c.finish.longest_poll = std::chrono::milliseconds(10);
  c.reply_timeout = std::chrono::seconds(30);
  c.restart_reply_wait = std::chrono::milliseconds(200);
  c.usb_link.cancel_wait = std::chrono::milliseconds(100);
  c.usb_link.release_flush_wait = std::chrono::milliseconds(100);
  c.usb_link.flush_read_timeout = std::chrono::milliseconds(2);
  c.usb_link.flush_max_time = std::chrono::milliseconds(50);
  return c;
}

// A firmware image the simulated device boots as `version`: "EFU2", then the version at
// bytes 8-15 (major u16, minor u16, patch u32, little-endian).
inline std::string image_of(std::uint16_t major, std::uint16_t minor, std::uint32_t patch, std::size_t size) {
  std::string img(size, '\0');
  std::memcpy(img.data(), "EFU2", 4);
  auto put = [&](std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) img[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(8, major, 2);
  put(10, minor, 2);
  put(12, patch, 4);
  for (std::size_t i = 16; i < size; ++i) img[i] = static_cast<char>((i * 31) & 0xFF);
  return img;
}

class SimWorld : public testkit::usb_sim::SimDevices {
 public:
  SimWorld() : SimDevices(3) {}
  // The runtime stops before the server and the client below go, so no task reaches them.
  ~SimWorld() { stop(); }
  testkit::TestCa ca;
  testkit::HttpsServer server{ca};
  std::shared_ptr<platform::http::Client> http =
      platform::http::Client::create({.extra_ca_file = ca.ca_file().string()});
  std::uint8_t next_port = 1;

  // A vehicle interface running `version`, with a UUID serial made from its port.
  Plugged plug(std::uint16_t major, std::uint16_t minor, std::uint32_t patch, std::optional<std::string> serial = {}) {
    VehicleInterfaceUsb u;
    u.port_chain = {next_port};
    u.serial_number = serial ? *serial : fmt_serial(next_port);
    // Off the bus as long as a board takes to restart and enumerate again: the restart's
    // listing polls see it gone (a 20 ms absence could fall between two polls on a busy host).
    u.restart_time = std::chrono::milliseconds(300);
    ++next_port;
    Plugged p = SimDevices::plug(std::move(u));
    p.with_state([&](vi::DeviceRequests& d) {
      d.version_major = major;
      d.version_minor = minor;
      d.version_patch = patch;
      d.protocol_version = 1;
    });
    return p;
  }
  static std::string fmt_serial(std::uint8_t n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-9dad-11d1-80b4-00c04fd430c8", 0x6ba7b800u + n);
    return buf;
  }

  // Publishes `version` on the stable channel with its image on the server.
  // With `requires_firmware`, a device below it first installs the release at `bridge_path`.
  void publish(std::uint16_t major, std::uint16_t minor, std::uint32_t patch, std::size_t size = 16 * 1024,
               std::string channel_path = "marrowby-vi/manifest.json", std::string requires_firmware = "",
               std::string bridge_path = "") {
    auto version = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    auto img = image_of(major, minor, patch, size);
    auto image_path = "images/" + version + ".bin";
    server.put(image_path, img, "application/octet-stream");
    nlohmann::ordered_json j;
    j["schemaVersion"] = 3;
    j["version"] = version;
    j["protocolVersion"] = 1;
    j["hardwareRevision"] = 3;
    if (!requires_firmware.empty()) {
      j["requires"] = {{"firmware", requires_firmware}};
      j["bridge"] = server.url(bridge_path);
    }
    j["image"] = {{"href", server.url(image_path)},
                  {"sha256", marrowby_vi_releases::sha256_hex(std::span(
                                 reinterpret_cast<const std::uint8_t*>(img.data()), img.size()))}};
    j["releasedAt"] = "2026-12-01";
    server.put(channel_path, j.dump());
  }

  // The factory manifest: recovery firmware `version` for board 3, its image on the server.
  void publish_recovery(const std::string& version, std::size_t size = 8 * 1024) {
    std::string img(size, '\x5a');
    auto image_path = "images/recovery-" + version + ".bin";
    server.put(image_path, img, "application/octet-stream");
    nlohmann::ordered_json j;
    j["schemaVersion"] = 1;
    j["version"] = version;
    j["hardwareRevision"] = 3;
    j["image"] = {{"href", server.url(image_path)},
                  {"sha256", marrowby_vi_releases::sha256_hex(std::span(
                                 reinterpret_cast<const std::uint8_t*>(img.data()), img.size()))}};
    server.put("marrowby-vi/factory/manifest.json", j.dump());
  }

  AllDevicesEnv env(RestartConfig config = quick_config()) {
    return AllDevicesEnv{RuntimeHandle(*rt), usb, http, server.base_url(), config};
  }
};

}  // namespace all_devices_test

namespace marrowby_vi_gui::all_devices {
// Failures print their texts.
inline void PrintTo(const Failed& f, std::ostream* os) { *os << "Failed(\"" << f.message << "\")"; }
}  // namespace marrowby_vi_gui::all_devices
