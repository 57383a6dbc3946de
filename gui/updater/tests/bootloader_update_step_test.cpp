/*
 * Runs the bootloader step against the simulated board, once from an open connection and once with
 * the board already in boot mode, and checks the returned end, the reported phases, the flash and
 * the log. The fixture's run() gives the step a callback that appends to progress, and kinds()
 * boils that list down to its phases; both take the same mutex, so a test reading progress
 * directly must hold it too.
 */
#include "marrowby_vi_gui/updater/bootloader_update_step.hpp"

#include "board_fixture.hpp"

#include <mutex>

namespace updater_test {
namespace {

using marrowby_vi_gui::updater::BootloaderStepEnd;
using marrowby_vi_gui::updater::run_bootloader_step;
using K = reflash::ReflashProgress::Kind;

struct BootloaderStep : BoardFixture {
  std::mutex mutex;
  std::vector<reflash::ReflashProgress> progress;

  // Hides the inherited run that takes a coroutine, so the step goes through block_on. The call
  // inside block_on is looked up from BoardFixture and doesn't come back here.
  BootloaderStepEnd run(std::optional<marrowby_vi_client::transport::Transport> client, platform::log::SpanId span = 0) {
    auto report = [this](const reflash::ReflashProgress& p) {
      std::lock_guard lock(mutex);
      progress.push_back(p);
    };
    return block_on(run_bootloader_step(std::move(client), reflash::MacAddress{kBoardMac}, bootloader, report, env, span));
  }
  std::vector<K> kinds() {
    std::lock_guard lock(mutex);
    std::vector<K> out;
    for (auto& p : progress) {
      // Only neighbours are merged: Writing, Writing, Restarting becomes Writing, Restarting. A
      // phase that came back later would show up again, so the order stays testable.
      if (out.empty() || out.back() != p.kind) out.push_back(p.kind);
    }
    return out;
  }
};

TEST_F(BootloaderStep, WithAConnectionItRestartsIntoBootModeWritesAndReportsEveryPhase) {
  platform::log::Span span(platform::log::Level::Info, "marrowby_vi_gui::updater", "bootloader_update");
  auto end = run(connect(), span.id());
  EXPECT_FALSE(end.error) << end.error->message();
  EXPECT_EQ(end.mac.bytes, kBoardMac);
  EXPECT_EQ(kinds(), (std::vector<K>{K::RestartingIntoBoot, K::Writing, K::Restarting, K::Checking}));
  // The flasher's block counts arrive unchanged, the last one whole.
  {
    // last points into progress, so the lock is held until the final check on it. kinds() takes
    // the same non-recursive mutex and must not be called in this block.
    std::lock_guard lock(mutex);
    const reflash::ReflashProgress* last = nullptr;
    for (const auto& p : progress) {
      if (p.kind == K::Writing) last = &p;
    }
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->written, last->total);
    EXPECT_GT(last->total, 0u);
  }
  auto flash = board->flash();
  // Compares as many bytes as the image has, from the start of the flash; what follows the image
  // is not looked at.
  EXPECT_TRUE(std::equal(bootloader.bytes->begin(), bootloader.bytes->end(), flash.begin()));
  auto updated = capture->first("Bootloader updated");
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->parent, span.id());
}

TEST_F(BootloaderStep, WithoutAConnectionItPublishesNoPhaseOfItsOwnAndFailuresKeepTheMac) {
  // The board waits in its boot mode, whose loader refuses every block.
  board->boot_mode().faults.bad_checksum = true;
  {
    auto client = connect();
    auto restart = marrowby_vi_client::protocol::system::restart_device(std::move(client), true, env.restart_timing);
    ASSERT_TRUE(block_on(std::move(restart)));
  }
  ASSERT_TRUE(eventually([&] { return board->boot_mode().active(); }));
  auto end = run(std::nullopt);
  ASSERT_TRUE(end.error);
  EXPECT_EQ(end.mac.bytes, kBoardMac);
  auto k = kinds();
  ASSERT_FALSE(k.empty());
  EXPECT_NE(k.front(), K::RestartingIntoBoot);
  auto failed = capture->first("Bootloader update failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(platform::log::value_text(*failed->field("error")), end.error->message());
}

}  // namespace
}  // namespace updater_test
