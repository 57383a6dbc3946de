#pragma once
// The device page's "Storage" group: how full the device's storage is, or that it can't be
// read, and the button that erases it.
#include "marrowby_vi_gui/device/device_requests.hpp"
#include "marrowby_vi_gui/device/network_form.hpp"

#include <marrowby_vi_gui/ui/element.hpp>
#include <marrowby_vi_gui/ui/window.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace marrowby_vi_gui::device {

// Bytes in whole MiB, rounded half up; no sum that could overflow.
std::uint64_t mib_rounded(std::uint64_t bytes);
// "3 files · 2 MiB free of 4 MiB"
std::string storage_usage_text(std::uint16_t files, std::uint64_t free_bytes, std::uint64_t total_bytes);

inline constexpr std::string_view NO_STORE_TEXT =
    "The vehicle interface's storage can't be read, so it can't keep tunes or logs. Erasing it formats it again, which "
    "usually fixes this.";

// The group "storage" titled "Storage": one status line and the "erase-storage" button.
ui::Element storage_group(ui::Element status, bool readable, bool busy, std::function<void()> on_erase);

// The group for a storage state (Usage, NoStore, Failed); none for Unavailable.
template <class Storage>
std::optional<ui::Element> render_storage_group(const Storage& storage, bool busy, std::function<void()> on_erase) {
  using S = Storage;
  struct Visit {
    bool busy;
    std::function<void()>& on_erase;
    std::optional<ui::Element> operator()(const typename S::Usage& u) const {
      auto line = ui::text(storage_usage_text(u.usage.files(), u.usage.free_bytes(), u.usage.total_bytes()))
                      .with_size(ui::TextSize::Small)
                      .with_color(ui::ColorRole::Muted);
      return storage_group(std::move(line), true, busy, std::move(on_erase));
    }
    std::optional<ui::Element> operator()(const typename S::NoStore&) const {
      auto line = ui::text(std::string(NO_STORE_TEXT)).with_size(ui::TextSize::Small).with_color(ui::ColorRole::Danger).with_wrap();
      return storage_group(std::move(line), false, busy, std::move(on_erase));
    }
    std::optional<ui::Element> operator()(const typename S::Failed& f) const {
      auto line = ui::text("\u2717 Couldn't read the storage: " + f.text)
                      .with_size(ui::TextSize::Small)
                      .with_color(ui::ColorRole::Danger)
                      .with_wrap();
      return storage_group(std::move(line), false, busy, std::move(on_erase));
    }
    std::optional<ui::Element> operator()(const typename S::Unavailable&) const { return std::nullopt; }
  };
  return std::visit(Visit{busy, on_erase}, storage.value);
}

}  // namespace marrowby_vi_gui::device
