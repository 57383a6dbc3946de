#pragma once
// The network settings request as the app runs it: one task that borrows the device's client,
// reads, changes or resets the device's network settings, and hands the client back with the
// settings the device reports afterwards or the reason there are none.
#include "marrowby_vi_gui/device/lent_client.hpp"

#include <marrowby_vi_client/protocol/system/network_requests.hpp>

#include <asio/awaitable.hpp>

namespace marrowby_vi_gui::device {

using marrowby_vi_client::protocol::system::NetworkRequest;
using marrowby_vi_client::protocol::system::NetworkSettings;
using marrowby_vi_client::protocol::system::NetworkSettingsError;

using NetworkFailure = RequestFailure<NetworkSettingsError>;
using NetworkOutcome = LentOutcome<NetworkSettings, NetworkSettingsError>;

// A change is checked before anything is sent; the client comes back on every path. The
// request's texts (names and passwords) are wiped once the request is over.
asio::awaitable<NetworkOutcome> run_network_request(Transport client, NetworkRequest request);

// Overwrites the texts a request carries, then empties them.
void wipe_request(NetworkRequest& request);

}  // namespace marrowby_vi_gui::device
