#pragma once
// Finding vehicle interfaces on USB and opening one: the device, its application interface,
// the two bulk endpoints and the flush of data left from an earlier connection.
#include "marrowby_vi_client/transport/usb/usb_device.hpp"
#include "marrowby_vi_client/transport/usb/usb_error.hpp"
#include "marrowby_vi_client/transport/transport.hpp"
#include "marrowby_vi_client/transport/usb/usb_link.hpp"

#include <platform/usb/context.hpp>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <memory>
#include <vector>

namespace marrowby_vi_client::transport::usb {

// Every vehicle interface (vendor 0x303A, product 0x834E) in the order the USB layer lists
// them. An empty list is a success.
asio::awaitable<tl::expected<std::vector<UsbDevice>, platform::usb::Error>> list_usb_devices(
    const platform::usb::UsbContext& usb);

// The opened link: both halves, each holding a share of the claimed interface.
struct UsbLink {
  std::unique_ptr<UsbReader> reader;
  std::unique_ptr<UsbWriter> writer;
};

// Opens `dev`, claims the first interface of the active configuration (any alternate
// setting) with the given class, subclass and protocol, opens its first endpoint as bulk OUT
// and its second as bulk IN, and drains stale IN data (bounded by the config).
asio::awaitable<tl::expected<UsbLink, UsbError>> open_usb_link(const platform::usb::UsbContext& usb, UsbDevice dev,
                                                               std::uint8_t class_code, std::uint8_t subclass,
                                                               std::uint8_t protocol, UsbLinkConfig config = {});

// open_usb_link, then the transport over the link, its read and write tasks running.
asio::awaitable<tl::expected<Transport, UsbError>> open_usb_device(const platform::usb::UsbContext& usb, UsbDevice dev,
                                                                   std::uint8_t class_code, std::uint8_t subclass,
                                                                   std::uint8_t protocol, UsbLinkConfig config = {});

// Opens `dev` as a vehicle interface: its application interface is 0xFF/0x00/0x00.
asio::awaitable<tl::expected<Transport, UsbError>> open_usb_transport(const platform::usb::UsbContext& usb, UsbDevice dev,
                                                                      UsbLinkConfig config = {});

// Releases a link's halves on the runtime's blocking pool (their release blocks).
void release_on_blocking_pool(platform::runtime::Runtime& rt, UsbLink link);

}  // namespace marrowby_vi_client::transport::usb
