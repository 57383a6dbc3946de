/*
 * Sends the erase request over a connected transport, and supplies the two questions and the
 * failure check that go around it. In both questions button 0 goes ahead and button 1 cancels. A
 * failure that is_recovery_pending accepts leads to the second question, and going ahead there
 * sends the erase again with flags 1.
 */
#include "marrowby_vi_gui/device/storage_erase.hpp"

namespace marrowby_vi_gui::device {

using marrowby_vi_client::protocol::store::erase_storage;
using marrowby_vi_client::protocol::store::StoreStatus;

// Takes the transport by value, so the caller hands its client over for the whole run.
asio::awaitable<EraseOutcome> run_storage_erase(Transport client, EraseFlags flags, EraseTiming timing) {
  auto run = run_with_client<void, StoreError>(std::move(client),
                                               [flags, timing](Transport& t) { return erase_storage(t, flags, timing); });
  co_return co_await std::move(run);
}

ui::Question erase_question() {
  return {"erase-storage-confirm", ui::QuestionLevel::Critical, "Erase the vehicle interface's storage?",
          "Everything on the vehicle interface's storage is lost: tunes, stored ECU passwords, logs and datalogs. It "
          "restarts to erase it, which takes a few seconds.",
          {"Erase", "Cancel"}};
}

ui::Question erase_anyway_question() {
  return {"erase-storage-recovery", ui::QuestionLevel::Critical, "The ECU may need a recovery flash",
          "The last flash was cut off part way, so the ECU may not start until it's flashed again. The vehicle interface "
          "remembers that, and erasing forgets it. Recover the ECU first if you can.",
          {"Erase Anyway", "Cancel"}};
}

// A failure of another kind gives a null pointer at one of the two steps, and so false.
bool is_recovery_pending(const EraseFailure& failure) {
  const auto* store = failure.as_request();
  if (!store) return false;
  const auto* device = store->as_device();
  return device && device->status == StoreStatus::RecoveryPending;
}

}  // namespace marrowby_vi_gui::device
