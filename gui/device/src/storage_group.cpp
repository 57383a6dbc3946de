/*
 * Builds the storage group, a status line with the erase button beside it, and words the storage
 * usage in whole MiB.
 */
#include "marrowby_vi_gui/device/storage_group.hpp"

#include <fmt/format.h>

namespace marrowby_vi_gui::device {

// Rounds to the nearest MiB, a half going up: 1572864 bytes is 1 MiB with 524288 left over, giving
// 2. Testing the remainder avoids the overflow that adding half a MiB first could cause.
std::uint64_t mib_rounded(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1u << 20;
  return bytes / kMiB + (bytes % kMiB >= kMiB / 2 ? 1 : 0);
}

std::string storage_usage_text(std::uint16_t files, std::uint64_t free_bytes, std::uint64_t total_bytes) {
  return fmt::format("{} {} \u00b7 {} MiB free of {} MiB", files, files == 1 ? "file" : "files", mib_rounded(free_bytes),
                     mib_rounded(total_bytes));
}

// An unreadable storage changes only the button's style; just busy disables it.
ui::Element storage_group(ui::Element status, bool readable, bool busy, std::function<void()> on_erase) {
  auto erase = ui::button("erase-storage", "Erase Storage\u2026", std::move(on_erase))
                   .with_tooltip("Erase everything on the vehicle interface's storage")
                   .with_style(readable ? BUTTON_STYLE_B : BUTTON_STYLE_C)
                   .with_enabled(!busy);
  auto line = ui::row({std::move(status).with_id("storage-status").with_wrap().with_fill(), std::move(erase)}).with_spacing(8);
  return ui::titled_group("storage", "Storage", {std::move(line)});
}

}  // namespace marrowby_vi_gui::device
