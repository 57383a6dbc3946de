#pragma once
// Erasing the device's storage: the task that borrows the client for the erase request, and
// the two questions the user answers first (the second only when the device remembers an
// unfinished ECU flash, which the erase forgets).
#include "marrowby_vi_gui/device/lent_client.hpp"

#include <marrowby_vi_client/protocol/store/requests.hpp>
#include <marrowby_vi_gui/ui/question.hpp>

#include <asio/awaitable.hpp>

namespace marrowby_vi_gui::device {

using marrowby_vi_client::protocol::store::EraseFlags;
using marrowby_vi_client::protocol::store::EraseTiming;
using marrowby_vi_client::protocol::store::StoreError;

using EraseFailure = RequestFailure<StoreError>;
using EraseOutcome = LentOutcome<void, StoreError>;

// Sends the erase and waits for the device's answer for `timing.reply_wait`. Taken (status 0,
// no answer in time, the link closing as it restarts): the client comes back shut down. Any
// failure: it comes back unchanged and open.
asio::awaitable<EraseOutcome> run_storage_erase(Transport client, EraseFlags flags, EraseTiming timing = {});

// The confirmation before any erase; its first button erases.
ui::Question erase_question();
// Asked after the device refused because the last ECU flash was cut off; its first button
// erases anyway.
ui::Question erase_anyway_question();

// True for the refusal that the second question answers.
bool is_recovery_pending(const EraseFailure& failure);

}  // namespace marrowby_vi_gui::device
