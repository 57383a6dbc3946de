#pragma once
// The network settings editor's state, which the Updater holds as its `network` field, and
// the plain steps of its operations: what a Save sends, what is cleared when a request starts
// for another device, how a request's outcome is stored, and the Wi-Fi state in words.
#include "marrowby_vi_gui/device/network_request.hpp"

#include <marrowby_vi_client/transport/usb/usb_device.hpp>
#include <marrowby_vi_gui/ui/entity.hpp>
#include <marrowby_vi_gui/ui/element.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace marrowby_vi_gui::device {

using marrowby_vi_client::protocol::system::NetworkChange;
using marrowby_vi_client::protocol::system::WifiMode;
using marrowby_vi_client::protocol::system::WifiState;
using marrowby_vi_client::transport::usb::DeviceKey;

using Input = ui::Entity<ui::TextInputState>;

// The form's four text inputs, made by the form for one generation of the stored settings.
struct NetworkInputs {
  std::optional<Input> name;
  std::optional<Input> ap_password;
  std::optional<Input> network_name;
  std::optional<Input> network_password;
  std::uint64_t generation = 0;  // the generation they were made for

  bool made() const { return name.has_value(); }
};

struct NetworkEditor {
  std::optional<NetworkSettings> settings;  // none until a request succeeded
  std::optional<std::string> message;       // the last error, or the nothing-to-save notice
  std::optional<DeviceKey> device;          // the device the last request was started for
  std::uint64_t generation = 0;             // raised each time a request's settings are stored
  // The render makes the inputs when they are missing or stale; typing lives in them.
  mutable NetworkInputs inputs;
  bool network_saved = false;
  std::optional<WifiMode> chosen_mode;
};

inline constexpr std::string_view NOTHING_TO_SAVE = "Nothing to save: nothing was changed.";

// Starting a request for `locator`: a request for another device than the one whose settings
// are held first forgets them (with their passwords), the saved flag and the inputs, so one
// device's settings are never shown or saved for another. Then `device` is `locator` and the
// message is cleared.
void begin_network_request(NetworkEditor& editor, const std::optional<DeviceKey>& locator);

// What a Save sends, worked out from the inputs and the stored settings.
struct NothingToSave {};
using SavePlan = std::variant<NothingToSave, NetworkChange>;
// None when no settings are stored or the inputs were never made. Names are compared trimmed;
// passwords are taken exactly as typed.
std::optional<SavePlan> plan_network_save(const NetworkEditor& editor);

// Stores a successful request's settings: the chosen mode follows them, the generation moves
// on (so the form makes its inputs afresh), and a change or reset sets `network_saved`.
void store_network_settings(NetworkEditor& editor, NetworkSettings settings, bool changed);

// The device's Wi-Fi state in words, for the form.
std::string network_mode_label(const NetworkSettings& settings);

// The text of an input with white space (the Unicode White_Space set) cut from both ends.
std::string read_trimmed_input(const Input& input);
std::string trim_white_space(std::string_view text);

// Overwrites the passwords and names of a record before it is let go.
void wipe_settings(NetworkSettings& settings);

}  // namespace marrowby_vi_gui::device
