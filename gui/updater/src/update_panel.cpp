/*
 * Draws the update panel and the device chooser from the Updater's current state.
 * render_update_panel picks one view for the status alternative at hand, and the clicks go back
 * through listeners into Updater methods, whose changes the next draw reads. Nothing is stored
 * here between draws, so whatever a click needs is copied into its listener when the element is
 * built.
 */
#include "marrowby_vi_gui/updater/update_panel.hpp"

#include <marrowby_vi_gui/device/device_label.hpp>
#include <marrowby_vi_gui/ui/page_elements.hpp>
#include <marrowby_vi_gui/ui/percent_text.hpp>
#include <marrowby_vi_gui/ui/release_notes.hpp>

#include <fmt/format.h>

namespace marrowby_vi_gui::updater {
namespace {

using namespace ui;
using S = UpdateStatus;

constexpr int kGap = 8;       // 0.5 rem
constexpr int kWideGap = 12;  // 0.75 rem

Element check_button(std::string label, ViewContext<Updater>& cx) {
  return button("check-updates", std::move(label),
                cx.listener([](Updater& u, Updater::Cx& c) { u.check_for_updates(c); }));
}

Element up_to_date(const S::UpToDate& s, const Updater& u, ViewContext<Updater>& cx) {
  auto out = column({ends_row(text("✓ Up to date").with_color(ColorRole::Success), check_button("Check Again", cx))})
                 .with_spacing(kGap);
  // This block and the recovery block below do not depend on each other; one, both or neither may
  // follow the headline.
  if (s.latest) {
    const auto channel = channel_label(u.channel());
    out.children.push_back(muted_text(fmt::format(
        "This device runs newer firmware than {} ({}), and will update once {} passes it.", channel, *s.latest,
        channel)));
  }
  if (s.recovery) {
    // The release is copied into the listener, since the status that holds it may have been
    // replaced by the time of the click.
    auto start = cx.listener([release = *s.recovery](Updater& up, Updater::Cx& c) {
      up.update_recovery_firmware(RecoveryTarget::Release{release}, c);
    });
    out.children.push_back(
        column({text(fmt::format("Recovery firmware {} is available", s.recovery->version)).with_weight(500).with_wrap(),
                muted_text("The device starts its recovery firmware when an update can't start, or when its button "
                           "is held for 5 seconds. Updating it doesn't restart the device."),
                row({button("update-recovery", "Update Recovery Firmware", std::move(start)), stretch()})})
            .with_spacing(kWideGap));
  }
  return out;
}

Element update_available(const S::UpdateAvailable& s, ViewContext<Updater>& cx) {
  const auto n = s.releases.size();
  // The plan lists the releases in the order they are installed, so the last one is where the
  // device ends up and what the headline names. An empty plan gives an empty name instead of
  // calling back() on an empty vector.
  const std::string target = n ? s.releases.back().version : std::string();
  auto headline = text(fmt::format("Version {} is available", target)).with_weight(500).with_wrap().with_id("update-headline");
  auto notes = plan_release_notes(s.releases);
  auto out = column({notes ? ends_row(std::move(headline), show_release_notes("firmware-notes",
                                                                              fmt::format("Firmware {}", target),
                                                                              *notes, cx.window()))
                           : row({std::move(headline), stretch()})})
                 .with_spacing(kWideGap);
  // Releases 1.1, 1.2 and 1.3 give "It takes 3 updates: 1.1, then 1.2, then 1.3."
  if (n >= 2) {
    std::vector<std::string> versions;
    for (const auto& r : s.releases) versions.push_back(r.version);
    out.children.push_back(muted_text(
        fmt::format("It takes {} updates: {}. The device restarts after each, and the next one starts by itself.", n,
                    fmt::join(versions, ", then "))));
  }
  // Starts with zero steps done. The later steps of the same plan need no click:
  // Updater::on_check_result starts them after each restart, once its new check leads to the same
  // target. The listener holds its own copy of the plan.
  auto install = cx.listener([plan = s.releases](Updater& u, Updater::Cx& c) { u.start_plan_step(plan, 0, c); });
  out.children.push_back(
      row({button("start-update", n == 1 ? "Install Update" : "Install Updates", std::move(install))
               .with_style(ButtonStyle::Primary),
           stretch()}));
  return out;
}

Element with_note(Element first) { return column({std::move(first), keep_plugged_in_note()}).with_spacing(kGap); }

Element bootloader(const S::Bootloader& s) {
  const auto& step = s.step;
  // Returns early because the progress block already ends with the keep-plugged-in note, which
  // with_note adds to the other steps.
  if (step.is<BootloaderStep::Writing>()) {
    return render_progress_block("bootloader-progress", step.fraction(), "Writing the bootloader");
  }
  // The text for Checking, and also for a step kind that the two tests below do not know.
  const char* what = "Checking the bootloader...";
  if (step.is<BootloaderStep::RestartingIntoBootMode>()) what = "Restarting into boot mode...";
  if (step.is<BootloaderStep::Restarting>()) what = "Restarting...";
  return with_note(text(what));
}

}  // namespace

// Puts the pending update behind a word. "Writing" with current 1.2 as step 2 of 3 gives "Writing
// 1.2 (2 of 3)"; a plan of one step gives just "Writing 1.2", and no pending update gives the bare
// word.
std::string step_label(std::string_view word, const std::optional<PendingUpdate>& pending) {
  if (!pending) return std::string(word);
  if (auto* r = pending->recovery()) {
    // The version is unset while a look-up still has to find the release; the label gains it with
    // a later progress message.
    if (!r->version) return fmt::format("{} recovery firmware", word);
    return fmt::format("{} recovery firmware {}", word, *r->version);
  }
  // Whatever is not a recovery update is taken to be a firmware run and dereferenced unchecked, so
  // a third kind of pending update would need its own branch above.
  const auto& f = *pending->firmware();
  if (f.steps <= 1) return fmt::format("{} {}", word, f.current);
  return fmt::format("{} {} ({} of {})", word, f.current, f.step, f.steps);
}

Element keep_plugged_in_note() {
  return muted_text("Keep the device plugged in and the app open until the update finishes.");
}

// The ids of the parts are built from the given one: "write-progress" also yields
// "write-progress-percent" and "write-progress-label".
Element render_progress_block(std::string id, float fraction, std::string label) {
  auto percent = text(percent_text(fraction)).with_color(ColorRole::Muted).with_id(id + "-percent");
  // The entries of a braced list are evaluated from left to right, so the label reads `id` before
  // the progress bar takes it by move. With the two swapped, the label would be built from a
  // moved-from string.
  return column({ends_row(text(std::move(label)).with_wrap().with_id(id + "-label"), std::move(percent)),
                 progress_bar(std::move(id), static_cast<double>(fraction)), keep_plugged_in_note()})
      .with_spacing(kGap);
}

// Joins the notes of a whole plan into one text, last step first. No notes at all gives an empty
// optional, and the panel then shows the headline without a notes link.
std::optional<std::string> plan_release_notes(const std::vector<Release>& plan) {
  // Points into `plan`, so the pointers hold only while the vector is unchanged; releases without
  // notes are left out.
  std::vector<const Release*> with_notes;
  for (auto it = plan.rbegin(); it != plan.rend(); ++it) {
    if (it->releaseNotes) with_notes.push_back(&*it);
  }
  if (with_notes.empty()) return std::nullopt;
  // Notes that stand alone are returned as they are, without a version heading.
  if (with_notes.size() == 1) return *with_notes.front()->releaseNotes;
  std::string body;
  // For steps 1.1 (with notes), 1.2 (without) and 1.3 (with notes) the text is a "## 1.3" section
  // followed by a "## 1.1" section, with a blank line between them.
  for (const auto* r : with_notes) {
    if (!body.empty()) body += "\n\n";
    body += fmt::format("## {}\n\n{}", r->version, *r->releaseNotes);
  }
  return body;
}

Element render_update_panel(const Updater& u, ViewContext<Updater>& cx) {
  const auto& status = u.status;
  Element panel = std::visit(
      [&](const auto& s) -> Element {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, S::Idle>) {
          return row({check_button("Check for Updates", cx), stretch()});
        } else if constexpr (std::is_same_v<T, S::Checking>) {
          return busy_line("Checking for updates...");
        } else if constexpr (std::is_same_v<T, S::UpToDate>) {
          return up_to_date(s, u, cx);
        } else if constexpr (std::is_same_v<T, S::UpdateAvailable>) {
          return update_available(s, cx);
        } else if constexpr (std::is_same_v<T, S::Downloading>) {
          return render_progress_block("download-progress", s.progress, step_label("Downloading", u.pending_update));
        } else if constexpr (std::is_same_v<T, S::Writing>) {
          return render_progress_block("write-progress", s.progress, step_label("Writing", u.pending_update));
        } else if constexpr (std::is_same_v<T, S::Finalizing>) {
          return with_note(text("Finalizing update..."));
        } else if constexpr (std::is_same_v<T, S::Finishing>) {
          auto label = step_label("Finishing", u.pending_update);
          // With 12 seconds left the label reads like "Finishing 1.2 (12 s)..."; at zero the
          // countdown is left out.
          if (s.seconds_left != 0) label = fmt::format("{} ({} s)...", label, s.seconds_left);
          return with_note(text(std::move(label)).with_wrap());
        } else if constexpr (std::is_same_v<T, S::Updated>) {
          // The note below holds because the Updater disconnects the device when it sets this
          // status at the end of an update; the two have to change together.
          return column({text(s.outcome.text()).with_color(ColorRole::Success).with_wrap().with_id("update-outcome"),
                         muted_text("Disconnected, so other apps, such as J2534 software, can use it. Connect again "
                                    "to check for updates.")})
              .with_spacing(kGap);
        } else if constexpr (std::is_same_v<T, S::Unavailable>) {
          return column({text(s.reason).with_color(ColorRole::Warning).with_wrap().with_id("update-unavailable"),
                         row({check_button("Check Again", cx), stretch()})})
              .with_spacing(kGap);
        } else if constexpr (std::is_same_v<T, S::Bootloader>) {
          return bootloader(s);
        } else {
          // Makes the build fail when a new status alternative has no branch above, instead of
          // drawing it as a failure.
          static_assert(std::is_same_v<T, S::Failed>);
          return column({text("✗ " + s.message).with_color(ColorRole::Danger).with_wrap().with_id("update-failed"),
                         row({button("retry", "Retry",
                                     cx.listener([](Updater& up, Updater::Cx& c) { up.retry_device(c); })),
                              stretch()})})
              .with_spacing(kWideGap);
        }
      },
      status.value);
  // The outer id is the same for every status, whichever branch built the view.
  return std::move(panel).with_id("update-panel");
}

Element render_device_chooser(const Updater& u, ViewContext<Updater>& cx) {
  std::vector<std::string> items;
  // What each item picks, fixed as drawn: a listing that arrives before the click changes
  // found_devices, not the meaning of an item.
  std::vector<std::optional<DeviceKey>> picks;
  int selected = -1;
  const auto* connected = u.connected();
  // `items` and `picks` grow together, so an index into one is valid in the other.
  for (std::size_t i = 0; i < u.found_devices.size(); ++i) {
    const auto& dev = u.found_devices[i];
    const auto location = marrowby_vi_client::transport::usb::port_location_text(dev);
    auto id = device::short_device_id(dev);
    items.push_back(id ? fmt::format("{} (port {})", *id, location) : fmt::format("Port {}", location));
    picks.emplace_back(marrowby_vi_client::transport::usb::usb_device_key(dev));
    // The first listed device that matches the connected one is selected and later matches are
    // passed over. Without a match `selected` stays -1.
    if (connected && selected < 0 &&
        marrowby_vi_client::transport::usb::matches_device_key(
            dev, marrowby_vi_client::transport::usb::usb_device_key(connected->usb))) {
      selected = static_cast<int>(i);
    }
  }
  items.emplace_back("All devices");
  picks.emplace_back(std::nullopt);
  // "All devices" stands right behind the last device, so with three devices it has index 3. It
  // wins over a match found in the loop.
  if (u.all_devices) selected = static_cast<int>(u.found_devices.size());
  auto choose = cx.listener<int>([picks = std::move(picks)](Updater& up, Updater::Cx& c, int index) {
    // An index outside the list picks nothing. The empty key stored for "All devices" is a valid
    // pick, which select_device tells apart from a device.
    if (index >= 0 && static_cast<std::size_t>(index) < picks.size()) up.select_device(picks[index], c);
  });
  return drop_down("device", std::move(items), selected, std::move(choose)).with_enabled(u.can_switch_device());
}

}  // namespace marrowby_vi_gui::updater
