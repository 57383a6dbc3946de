// The typed requests end to end: the simulated vehicle interface on the simulated USB bus,
// opened as the app opens it.
#include "../transport/usb/sim_fixture.hpp"

#include "marrowby_vi_client/protocol/exchange.hpp"
#include "marrowby_vi_client/protocol/layouts.hpp"
#include "marrowby_vi_client/protocol/system/network_requests.hpp"
#include "marrowby_vi_client/protocol/system/requests.hpp"

#include <platform/log/testing/capture.hpp>
#include <testkit/usb_sim/vehicle_interface_host.hpp>
#include <testkit/vehicle_interface/handlers/device_requests.hpp>

#include <cstring>
#include <deque>

using namespace usb_test;
using namespace marrowby_vi_client::protocol;
using namespace marrowby_vi_client::protocol::system;
using marrowby_vi_client::transport::Transport;
using platform::log::testing::ScopedCapture;
using platform::log::testing::text_field;
namespace vi = testkit::vehicle_interface;

namespace {

constexpr std::size_t kBlock = 3840;

class UsbEndToEnd : public SimUsb {
 protected:
  std::shared_ptr<vi::SimulatedVehicleInterface> device = vi::SimulatedVehicleInterface::create(rt->executor());
  std::shared_ptr<testkit::usb_sim::VehicleInterfaceHost> host;
  std::optional<Transport> transport;

  void SetUp() override {
    vi::install_request_handlers(*device);
    host = testkit::usb_sim::VehicleInterfaceHost::plug(bus, device);
  }
  void TearDown() override {
    if (transport && *transport) run(marrowby_vi_client::transport::shutdown_transport(*transport));
    transport.reset();
  }

  void open() {
    auto listed = run(list_usb_devices(usb));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    auto opened = run(open_usb_transport(usb, listed->at(0), quick_config()));
    ASSERT_TRUE(opened) << opened.error().message();
    transport.emplace(std::move(*opened));
    transport->timeout = std::chrono::seconds(20);
  }

  template <class F>
  auto model(F&& f) {
    return device->with_state<vi::DeviceRequests>(std::forward<F>(f));
  }

  // The block loop the updater runs: up to `window` blocks in flight, replies awaited in order;
  // a refused block is decoded and logged, and ends the writing.
  static asio::awaitable<tl::expected<void, SystemRequestError>> write_blocks(Transport& t, const Bytes& image, std::size_t window) {
    struct InFlight {
      PendingRequest pending;
      std::uint32_t offset;
    };
    std::deque<InFlight> ring;
    std::size_t next = 0;
    const auto code = codes::WriteUpdateBlock.bytes();
    for (;;) {
      while (ring.size() < window && next * kBlock < image.size()) {
        const auto offset = static_cast<std::uint32_t>(next * kBlock);
        const std::uint8_t offset_bytes[4] = {static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                                              static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 24)};
        const auto block = std::span<const std::uint8_t>(image).subspan(offset, std::min(kBlock, image.size() - offset));
        const ByteSlice pieces[] = {code, offset_bytes, block};
        auto send = protocol_send_vectored(t, pieces);
        auto pending = co_await std::move(send);
        if (!pending) co_return tl::unexpected(SystemRequestError::transport(pending.error()));
        ring.push_back(InFlight{std::move(*pending), offset});
        ++next;
      }
      if (ring.empty()) co_return tl::expected<void, SystemRequestError>{};
      InFlight oldest = std::move(ring.front());
      ring.pop_front();
      auto recv = recv_routed_frame(oldest.pending);
      auto reply = co_await std::move(recv);
      if (!reply) co_return tl::unexpected(SystemRequestError::transport(reply.error()));
      if (reply->size() < 2) co_return tl::unexpected(SystemRequestError::transport(TransportError::invalid_frame()));
      if ((*reply)[0] != 0) {
        auto error = decode_device_reply((*reply)[0], std::span<const std::uint8_t>(*reply).subspan(2));
        const auto block = std::span<const std::uint8_t>(image).subspan(oldest.offset, std::min(kBlock, image.size() - oldest.offset));
        log_update_refused(UpdateRequest{UpdateRequest::WriteBlock{oldest.offset, block}}, error);
        co_return tl::unexpected(std::move(error));
      }
    }
  }

  static Bytes signed_image(std::size_t size) {
    Bytes image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 31 + 7);
    std::memcpy(image.data(), "EFU2", 4);
    const std::uint8_t version[8] = {1, 0, 5, 0, 3, 0, 0, 0};  // 1.5.3
    std::memcpy(image.data() + 8, version, 8);
    return image;
  }
};

TEST_F(UsbEndToEnd, LayoutsIdentityIdentifyAndNetworkSettings) {
  open();
  auto versions = run(get_versions(*transport));
  ASSERT_TRUE(versions) << versions.error().message();
  EXPECT_EQ(versions->text(), "1.4.2");
  ASSERT_TRUE(run(read_request_layouts(*transport)));
  ASSERT_TRUE(transport->layouts());
  EXPECT_EQ(transport->layouts()->at(codes::Identify), layout::IDENTIFY);
  auto info = run(get_system_info(*transport));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mac_address(), model([](vi::DeviceRequests& d) { return d.mac(); }));
  auto boot = run(get_boot_images(*transport));
  ASSERT_TRUE(boot);
  auto state = run(read_firmware_state(*transport));
  ASSERT_TRUE(state && *state);
  EXPECT_EQ((*state)->state, 0);

  ASSERT_TRUE(run(identify_device(*transport)));
  EXPECT_EQ(model([](vi::DeviceRequests& d) { return d.identify_count; }), 1u);

  auto read = run(network_settings_request(*transport, {NetworkRequest::Read{}}));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->name, "MVI-7K2Q");
  NetworkChange change;
  change.name = FieldChange{FieldChange::Set{"Bay 3"}};
  change.ap_password = FieldChange{FieldChange::Set{"a-long-passphrase"}};
  auto changed = run(network_settings_request(*transport, {NetworkRequest::Write{change}}));
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->name, "Bay 3");
  EXPECT_EQ(changed->ap_password, std::optional<std::string>("a-long-passphrase"));
  EXPECT_EQ(run(network_settings_request(*transport, {NetworkRequest::Read{}}))->name, "Bay 3");

  // A device whose firmware lays the write out differently gets none.
  transport->replace_layouts(RequestLayouts{{codes::SetNetworkSettings, 0x1}});
  auto refused = run(network_settings_request(*transport, {NetworkRequest::Write{change}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().log_form(), "System(Transport(LayoutMismatch(System(SetNetworkSettings))))");
  EXPECT_EQ(device->request_count(vi::codes::SET_NETWORK_SETTINGS), 1u);
}

TEST_F(UsbEndToEnd, FirmwareWriteWithOneRefusedBlockThenAWholeOne) {
  open();
  const Bytes image = signed_image(5 * kBlock + 100);
  ScopedCapture cap;

  auto window = run(prepare_update(*transport, image, {}, update_flags::SIGNED));
  ASSERT_TRUE(window) << window.error().message();
  EXPECT_EQ(*window, 4);
  // The device refuses the first block: the image is for board revision 4, the board is 3.
  model([](vi::DeviceRequests& d) { d.refuse_block(0, vi::ScriptedAnswer::refuse(13, {0x01, 0x04, 0x03})); });
  auto failed = run(write_blocks(*transport, image, *window));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "The update is for another board revision: the image is for board revision 4, and this board is revision 3");
  auto logged = cap->with_message("The device refused the update: " + failed.error().message());
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, platform::log::Level::Warn);
  EXPECT_EQ(text_field(logged[0], "request"), "System(WriteUpdateBlock)");
  EXPECT_EQ(text_field(logged[0], "code"), "UpdateWrongHardware");
  EXPECT_EQ(text_field(logged[0], "detail"), "WriteUpdateBlock(WrongHardware { image: 4, board: 3 })");
  EXPECT_EQ(text_field(logged[0], "offset"), "0");
  EXPECT_EQ(text_field(logged[0], "size"), "3840");
  EXPECT_EQ(text_field(logged[0], "version"), "1.5.3");

  // Written whole: pipelined blocks, then FinaliseUpdate checks the CRC and the length.
  model([](vi::DeviceRequests& d) { d.update.window = 3; });
  window = run(prepare_update(*transport, image, {}, update_flags::SIGNED));
  ASSERT_EQ(window, 3);
  auto written = run(write_blocks(*transport, image, *window));
  ASSERT_TRUE(written) << written.error().message();
  auto finalised = run(finalise_update(*transport));
  ASSERT_TRUE(finalised) << finalised.error().message();
  EXPECT_EQ(model([](vi::DeviceRequests& d) { return d.update.finalised; }), image);
  EXPECT_EQ(model([](vi::DeviceRequests& d) { return d.update.blocks_written; }), 6u);
}

TEST_F(UsbEndToEnd, FinaliseChecksTheImage) {
  open();
  Bytes image = signed_image(2 * kBlock);
  ASSERT_TRUE(run(prepare_update(*transport, image, {}, 0)));
  // One block short of the announced length.
  const Bytes first(image.begin(), image.begin() + kBlock);
  ASSERT_TRUE(run(write_blocks(*transport, first, 2)));
  auto truncated = run(finalise_update(*transport));
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().log_form(),
            "Device { code: UpdateFinalisationIncorrectCrcOrHmac, raw: 5, detail: FinaliseUpdate(Truncated { received: 3840, length: 7680 }) }");
  // Whole, but not the bytes PrepareUpdate announced.
  ASSERT_TRUE(run(prepare_update(*transport, image, {}, 0)));
  image[5000] ^= 0xFF;
  ASSERT_TRUE(run(write_blocks(*transport, image, 2)));
  auto mismatch = run(finalise_update(*transport));
  ASSERT_FALSE(mismatch);
  ASSERT_TRUE(mismatch.error().as_device()->detail);
  EXPECT_NE(mismatch.error().message().find("the image's CRC-32 is 0x"), std::string::npos) << mismatch.error().message();
}

TEST_F(UsbEndToEnd, ARestartLeavesTheBusAndTheDeviceComesBack) {
  open();
  auto restarted = run(restart_device(std::move(*transport), false, RestartTiming{std::chrono::seconds(20)}));
  ASSERT_TRUE(restarted) << restarted.error().message();
  EXPECT_TRUE(eventually([&] { return host->restarts() == 1 && host->usb_device()->attached(); }));
  open();
  EXPECT_TRUE(run(get_versions(*transport)));
}

}  // namespace
