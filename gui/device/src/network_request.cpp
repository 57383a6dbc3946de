/*
 * Runs one network settings request through the borrowed-client helper and overwrites the names
 * and passwords it carries when it ends, however it ends.
 */
#include "marrowby_vi_gui/device/network_request.hpp"

#include <marrowby_vi_client/wipe.hpp>

namespace marrowby_vi_gui::device {

using marrowby_vi_client::wipe;

using marrowby_vi_client::protocol::system::FieldChange;
using marrowby_vi_client::protocol::system::network_settings_request;

namespace {

void wipe_field(FieldChange& field) {
  if (auto* set = std::get_if<FieldChange::Set>(&field.value)) wipe(set->text);
}

}  // namespace

void wipe_request(NetworkRequest& request) {
  auto* write = std::get_if<NetworkRequest::Write>(&request.value);
  // Only a Write is searched for texts; for another kind of request the call does nothing.
  if (!write) return;
  auto& change = write->change;
  wipe_field(change.name);
  wipe_field(change.ap_password);
  if (change.join) {
    wipe(change.join->network_name);
    if (change.join->network_password) wipe(*change.join->network_password);
  }
}

asio::awaitable<NetworkOutcome> run_network_request(Transport client, NetworkRequest request) {
  // A destructor does the wiping, so a thrown error or a dropped coroutine is covered too. `run`
  // is declared later and so destroyed first, before the texts its lambda refers to are wiped.
  struct Wiped {
    NetworkRequest& request;
    ~Wiped() { wipe_request(request); }
  } wiped{request};
  auto run = run_with_client<NetworkSettings, NetworkSettingsError>(
      std::move(client), [&request](Transport& t) { return network_settings_request(t, request); });
  co_return co_await std::move(run);
}

}  // namespace marrowby_vi_gui::device
