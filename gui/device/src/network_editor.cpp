/*
 * Carries the network settings through one cycle: a request starts for a device, its result is
 * stored, and a save is planned from the difference between the stored record and the inputs. The
 * inputs live in the editor between these steps, and once they are dropped no save can be planned
 * until the form has made them again. A stored result raises the generation, which makes the
 * existing inputs stale. A record or input given up here has its texts overwritten first.
 */
#include "marrowby_vi_gui/device/network_editor.hpp"

#include <marrowby_vi_client/wipe.hpp>

#include <fmt/format.h>

namespace marrowby_vi_gui::device {

using marrowby_vi_client::wipe;

using marrowby_vi_client::protocol::system::FieldChange;
using marrowby_vi_client::protocol::system::NetworkJoin;

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of the UTF-8 sequence at `at` and its length; a malformed sequence reads as
// one byte that is no white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  // The lead byte's top bits give the length: 0xE3 starts a three-byte sequence, while a stray
  // continuation byte such as 0x80 gives 0 and reads as malformed.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || at + n > s.size()) return {0xFFFD, 1};
  // The mask keeps the lead byte's payload: for E3 80 80 it is 0x7F >> 3 = 0x0F, which leaves 3,
  // and two steps of six bits give 0x3000.
  char32_t c = n == 1 ? b : b & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    const auto cb = static_cast<unsigned char>(s[at + i]);
    if ((cb & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (cb & 0x3F);
  }
  return {c, n};
}

// The text is overwritten inside the entity before the handle goes, since after the reset the
// editor can no longer reach it. An input that was never made is skipped.
void wipe_input(std::optional<Input>& input) {
  if (!input) return;
  input->update([](ui::TextInputState& s, ui::Context<ui::TextInputState>&) { wipe(s.text); });
  input.reset();
}

void drop_inputs(NetworkInputs& inputs) {
  wipe_input(inputs.name);
  wipe_input(inputs.ap_password);
  wipe_input(inputs.network_name);
  wipe_input(inputs.network_password);
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [c, n] = decode_at(text, begin);
    if (!is_white_space(c)) break;
    begin += n;
  }
  std::size_t end = text.size();
  // Stopping at `begin` means a text of nothing but white space comes out empty.
  while (end > begin) {
    // Back to the start of the last sequence.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    auto [c, n] = decode_at(text, start);
    if (start + n != end) break;  // malformed: keep it
    if (!is_white_space(c)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string read_trimmed_input(const Input& input) { return trim_white_space(input.read().text); }

void wipe_settings(NetworkSettings& s) {
  wipe(s.name);
  if (s.ap_password) wipe(*s.ap_password);
  if (s.network) wipe(*s.network);
  if (s.network_password) wipe(*s.network_password);
}

void begin_network_request(NetworkEditor& editor, const std::optional<DeviceKey>& locator) {
  // Two empty keys count as the same device. A further request for the same device leaves the
  // settings, the typing and the saved flag as they are.
  if (editor.device != locator) {
    if (editor.settings) wipe_settings(*editor.settings);
    editor.settings.reset();
    editor.network_saved = false;
    editor.chosen_mode.reset();
    drop_inputs(editor.inputs);
  }
  editor.device = locator;
  editor.message.reset();
}

std::optional<SavePlan> plan_network_save(const NetworkEditor& editor) {
  if (!editor.settings || !editor.inputs.made()) return std::nullopt;
  const auto& stored = *editor.settings;
  const auto& in = editor.inputs;
  const std::string name = read_trimmed_input(*in.name);
  const std::string network = in.network_name ? read_trimmed_input(*in.network_name) : std::string();
  // A Wi-Fi password may begin or end with a space: passwords are never trimmed.
  const std::string ap_password = in.ap_password ? in.ap_password->read().text : std::string();
  const std::string network_password = in.network_password ? in.network_password->read().text : std::string();

  NetworkChange change;
  const WifiMode mode = editor.chosen_mode.value_or(stored.wifi_mode);
  // The network fields count only in Station mode, so text left in them is ignored when the access
  // point is chosen. An empty network name sends no join either, even with a password typed.
  if (mode == WifiMode::Station && !network.empty()) {
    std::optional<std::string> password;
    if (!network_password.empty()) password = network_password;
    const bool same_network = stored.network && trim_white_space(*stored.network) == network;
    // An empty password field becomes none, so clearing it for a stored network that has a
    // password still sends a join, now without one.
    if (!same_network || stored.network_password != password) change.join = NetworkJoin{network, password};
  }
  // An emptied name or access point password leaves the stored one alone; a Save can't clear
  // either of them.
  if (!name.empty() && name != trim_white_space(stored.name)) change.name.value = FieldChange::Set{name};
  if (!ap_password.empty() && stored.ap_password != ap_password) change.ap_password.value = FieldChange::Set{ap_password};
  if (mode != stored.wifi_mode) change.wifi_mode = mode;

  const bool nothing = std::holds_alternative<FieldChange::Unchanged>(change.name.value) &&
                       std::holds_alternative<FieldChange::Unchanged>(change.ap_password.value) && !change.join &&
                       !change.wifi_mode;
  if (nothing) return SavePlan{NothingToSave{}};
  return SavePlan{std::move(change)};
}

void store_network_settings(NetworkEditor& editor, NetworkSettings settings, bool changed) {
  // The mode is copied out first, because the record is moved from below.
  editor.chosen_mode = settings.wifi_mode;
  if (editor.settings) wipe_settings(*editor.settings);
  editor.settings = std::move(settings);
  ++editor.generation;
  // A plain read leaves the flag as it was instead of clearing it.
  if (changed) editor.network_saved = true;
}

std::string network_mode_label(const NetworkSettings& s) {
  const std::string network = s.network ? *s.network : std::string("the network");
  switch (s.wifi_state) {
    case WifiState::AccessPoint: return "Running its access point";
    case WifiState::Joining: return fmt::format("Joining {}", network);
    case WifiState::Joined:
      if (s.address) {
        const auto& a = *s.address;
        return fmt::format("On {} at {}.{}.{}.{}", network, a[0], a[1], a[2], a[3]);
      }
      return fmt::format("On {}", network);
    case WifiState::FellBack: return fmt::format("Couldn't join {}, so running its access point too", network);
    // Off leaves the switch and shares the final return with a value outside the listed states.
    case WifiState::Off: break;
  }
  return "Off";
}

}  // namespace marrowby_vi_gui::device
