#include "marrowby_vi_gui/updater/all_devices_view.hpp"

#include "marrowby_vi_gui/device/device_label.hpp"

#include <marrowby_vi_gui/ui/percent_text.hpp>

#include <fmt/format.h>

namespace marrowby_vi_gui::all_devices {

using namespace ui;

namespace {

// Gaps in logical pixels of a 16-pixel rem.
constexpr int GAP_QUARTER = 4, GAP_HALF = 8, GAP_THREE_QUARTERS = 12, GAP_ONE = 16;

Element ends_apart(Element left, Element right) {
  return row({std::move(left), stretch(), std::move(right)});
}

std::string available_text(const UpdateAvailable& a) {
  if (!a.plan || a.plan->empty()) {
    if (a.recovery) return fmt::format("Recovery firmware {} is available", a.recovery->version);
    return "An update is available";
  }
  const auto& plan = *a.plan;
  if (plan.size() == 1) return fmt::format("Version {} is available", plan.front().version);
  std::string through;
  for (std::size_t i = 0; i + 1 < plan.size(); ++i) {
    if (i > 0) through += " and ";
    through += plan[i].version;
  }
  return fmt::format("Version {} is available, through {}", plan.back().version, through);
}

std::string step_label(std::string_view word, const Updating& u) {
  if (u.steps == 1) return fmt::format("{} {}", word, u.to);
  return fmt::format("{} {} ({} of {})", word, u.to, u.step, u.steps);
}

Element render_updating(const Updating& u, std::size_t index) {
  const auto& stage = updater::stage_info(u.status.stage);
  if (!stage.has_fraction) return text(step_label(stage.label, u) + "...").with_wrap();
  float fraction = u.status.fraction;
  std::string_view word = stage.label;
  return column({ends_apart(text(step_label(word, u)).with_size(TextSize::Small).with_wrap(),
                            text(percent_text(fraction)).with_color(ColorRole::Muted)),
                 progress_bar(fmt::format("device-progress-{}", index), fraction)})
      .with_spacing(GAP_QUARTER);
}

Element state_line(const AllDevices& all, const DeviceEntry& entry, std::size_t index) {
  return std::visit(
      [&](const auto& s) -> Element {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Checking>) {
          return text("Checking for updates...").with_wrap();
        } else if constexpr (std::is_same_v<S, UpToDate>) {
          if (!s.newer_than) return text("✓ Up to date").with_color(ColorRole::Success).with_wrap();
          return text(fmt::format("✓ Up to date, and newer than {} ({})", channel_label(all.channel), *s.newer_than))
              .with_color(ColorRole::Success).with_wrap();
        } else if constexpr (std::is_same_v<S, UpdateAvailable>) {
          return text(available_text(s)).with_color(ColorRole::Info).with_wrap();
        } else if constexpr (std::is_same_v<S, Unavailable>) {
          return text(s.reason).with_color(ColorRole::Warning).with_wrap();
        } else if constexpr (std::is_same_v<S, Updating>) {
          return render_updating(s, index);
        } else if constexpr (std::is_same_v<S, Restarting>) {
          return text(fmt::format("Restarting into {}...", s.version)).with_wrap();
        } else if constexpr (std::is_same_v<S, Finishing>) {
          return text(fmt::format("Finishing {}...", s.version)).with_wrap();
        } else if constexpr (std::is_same_v<S, Updated>) {
          return text(s.outcome.text()).with_color(ColorRole::Success).with_wrap();
        } else {
          return text(fmt::format("✗ {}", s.message)).with_color(ColorRole::Danger).with_wrap();
        }
      },
      entry.state);
}

Element device_row(const AllDevices& all, const DeviceEntry& entry, std::size_t index) {
  Element firmware = entry.firmware ? text(fmt::format("Firmware {}", *entry.firmware)).with_color(ColorRole::Muted)
                                    : stretch();
  return column({ends_apart(text(device::device_label(entry.usb)).with_size(TextSize::Small), std::move(firmware)),
                 state_line(all, entry, index)})
      .with_id(fmt::format("device-{}", index))
      .with_spacing(GAP_QUARTER);
}

Element check_all_button(std::string label, ViewContext<AllDevices>& cx) {
  return button("check-all", std::move(label), cx.listener([](AllDevices& a, Context<AllDevices>& c) {
    check_all_devices(a, c);
  }));
}

std::optional<Element> footer(const AllDevices& all, ViewContext<AllDevices>& cx) {
  if (all.updates_running != 0) {
    return text("Keep the devices plugged in and the app open until every update finishes. Each device restarts "
                "after each update.")
        .with_color(ColorRole::Muted)
        .with_wrap();
  }
  if (all.any_checking()) return std::nullopt;
  auto buttons = row().with_spacing(GAP_HALF);
  auto count = all.updates_available();
  if (count >= 1) {
    auto label = count == 1 ? std::string("Update 1 Device") : fmt::format("Update {} Devices", count);
    buttons = add_update_all_button(std::move(buttons), std::move(label), cx);
  }
  buttons.children.push_back(check_all_button("Check Again", cx));
  buttons.children.push_back(stretch());
  return buttons;
}

}  // namespace

void check_all_devices(AllDevices& all, Context<AllDevices>& cx) { all.check_again(cx); }

Element add_update_all_button(Element row_element, std::string label, ViewContext<AllDevices>& cx) {
  row_element.children.push_back(
      button("update-all", std::move(label),
             cx.listener([](AllDevices& a, Context<AllDevices>& c) { a.update_all(c); }))
          .with_style(ButtonStyle::Primary));
  return row_element;
}

Element render_all_devices_updates(const AllDevices& all, ViewContext<AllDevices>& cx) {
  if (all.listing) return column({text("Looking for devices...")}).with_id("all-devices");
  if (all.error) {
    return column({text(fmt::format("✗ {}", *all.error)).with_color(ColorRole::Danger).with_wrap(),
                   row({check_all_button("Retry", cx), stretch()})})
        .with_id("all-devices")
        .with_spacing(GAP_THREE_QUARTERS);
  }
  if (all.devices.empty()) {
    return column({text("No vehicle interface is plugged in.").with_color(ColorRole::Muted)}).with_id("all-devices");
  }
  auto list = column().with_id("all-devices").with_spacing(GAP_ONE);
  for (std::size_t i = 0; i < all.devices.size(); ++i) list.children.push_back(device_row(all, all.devices[i], i));
  if (auto f = footer(all, cx)) list.children.push_back(std::move(*f));
  return list;
}

Element AllDevices::render(ViewContext<AllDevices>& cx) const { return render_all_devices_updates(*this, cx); }

}  // namespace marrowby_vi_gui::all_devices
