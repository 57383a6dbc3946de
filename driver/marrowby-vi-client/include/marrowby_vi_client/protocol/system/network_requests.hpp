#pragma once
// The network-settings requests: read, change and reset the device's network settings. A
// change that breaks a limit is refused before anything is sent.
#include "marrowby_vi_client/protocol/system/network_settings.hpp"
#include "marrowby_vi_client/protocol/system/system_request_error.hpp"
#include "marrowby_vi_client/transport/transport.hpp"
#include "marrowby_vi_client/protocol/transport_error.hpp"

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <span>
#include <string>
#include <variant>

namespace marrowby_vi_client::protocol::system {

struct NetworkSettingsError {
  std::variant<SystemRequestError, NetworkNameError, NetworkPasswordError, NetworkSsidError> value;

  std::string message() const;
  // "System(..)", "Name(TooLong(30))", "Password(TooShort(7))", "Ssid(Empty)"; never a value.
  std::string log_form() const;
};

// The 203-byte record of a reply, decoded; InvalidFrame when it is short or a code character
// is outside the Crockford base32 alphabet.
tl::expected<NetworkSettings, TransportError> parse_network_settings(std::span<const std::uint8_t> record);

struct NetworkRequest {
  struct Read {};
  struct Write { NetworkChange change; };
  struct Reset {};
  std::variant<Read, Write, Reset> value;
};

// One network request: checks the change (for a write), checks the request's layout, sends it
// and decodes the settings the device reports afterwards.
asio::awaitable<tl::expected<NetworkSettings, NetworkSettingsError>> network_settings_request(transport::Transport& transport,
                                                                                              const NetworkRequest& request);

}  // namespace marrowby_vi_client::protocol::system
