#pragma once
// The update panel of the device page: where the device's firmware stands and the one next
// action (check, install, retry), drawn from the Updater's status on every render; and the
// device chooser at the foot of the device group.
#include "marrowby_vi_gui/updater/updater.hpp"

#include <marrowby_vi_gui/ui/window.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marrowby_vi_gui::updater {

// "Downloading", "Writing" or "Finishing", worded by the update under way: the word alone;
// "{word} recovery firmware {v}"; "{word} {v}"; or "{word} {v} ({step} of {steps})".
std::string step_label(std::string_view word, const std::optional<PendingUpdate>& pending);

// The label with the percentage (ui::percent_text) at the other end, the bar (`id`), then the keep-plugged-in note.
ui::Element render_progress_block(std::string id, float fraction, std::string label);

// "Keep the device plugged in and the app open until the update finishes."
ui::Element keep_plugged_in_note();

// The notes of the plan for "What's New", newest first; none when no release has notes.
std::optional<std::string> plan_release_notes(const std::vector<Release>& plan);

// The panel for the Updater's status (the page decides when it is shown).
ui::Element render_update_panel(const Updater& updater, ui::ViewContext<Updater>& cx);

// "device": one item per plugged-in interface ("{short id} (port {loc})" or "Port {loc}"), then
// "All devices"; disabled while the Updater may not switch devices.
ui::Element render_device_chooser(const Updater& updater, ui::ViewContext<Updater>& cx);

}  // namespace marrowby_vi_gui::updater
