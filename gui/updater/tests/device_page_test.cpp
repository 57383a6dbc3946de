// The device page and the update panel as data: a table of states, each with the texts, ids,
// enabled flags and colour roles the user must see.
#include "marrowby_vi_gui/updater/device_page.hpp"
#include "marrowby_vi_gui/updater/update_panel.hpp"

#include <marrowby_vi_gui/ui/percent_text.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace marrowby_vi_gui::updater {
namespace {

using namespace ui;
using S = UpdateStatus;
using C = DeviceConnection;

// The port ends up in the first group, so each port has its own serial: port 1 gives
// 1a2b3c01-0000-..., and the page shows just the 1a2b3c01.
std::string fmt_serial(std::uint8_t port) { return fmt::format("{:08x}-0000-4000-8000-000000000000", 0x1a2b3c00u + port); }

// Bus 1 with the chain {2, port} reads as "1-2.1" for port 1. Without a UUID the serial number
// stays unset and the page has to name the device by its port. Two calls with the same arguments
// describe the same device, which the chooser test relies on to find the connected one in the
// list.
UsbDevice usb(std::uint8_t port, bool with_uuid = true) {
  platform::usb::DeviceInfo info;
  info.vendor_id = 0x303A;
  info.bus_id = "1";
  info.port_chain = {2, port};
  if (with_uuid) info.serial_number = fmt_serial(port);
  return UsbDevice(std::move(info));
}

// The MAC address is what makes the page offer a bootloader update, so it is set only on request.
// The version and the UUID's first group make up the facts line, as in "1a2b3c01 · Firmware
// 1.3.0".
C::Connected connected_to(const UsbDevice& dev, bool bootloader = false) {
  C::Connected c;
  c.usb = dev;
  c.firmware.version = "1.3.0";
  c.firmware.hardware_revision = 2;
  if (bootloader) c.mac_address = MacAddress{{0x24, 0x6f, 0x28, 0x01, 0x02, 0x03}};
  return c;
}

// Leaving out the notes differs from giving some: a plan in which no release has notes gets no
// "firmware-notes" element.
Release release(std::string version, std::optional<std::string> notes = std::nullopt) {
  Release r;
  r.version = std::move(version);
  r.releaseNotes = std::move(notes);
  return r;
}

// The members depend on each other in the order of declaration: app refers to loop, window to app,
// and the entity lives in app. They are destroyed in reverse, so the entity handle goes first;
// keep that order when adding one.
class PageTest : public ::testing::Test {
 protected:
  // Moves the state into a new entity and renders the whole page from it. The handle stays in the
  // updater member after the return, so the entity is still there when a test clicks an element of
  // the returned tree. The next call replaces it.
  Element page(Updater state) {
    updater.emplace(app.new_entity(std::move(state)));
    ViewContext<Updater> cx(app, updater->downgrade(), window);
    return render_device_page(updater->read(), cx);
  }
  QueueUiLoop loop;
  App app{loop};
  Window window{app};
  std::optional<Entity<Updater>> updater;
};

// What one row of the table expects: texts that must be there, ids that must (or must not) be
// there, and the enabled flag or colour of a few elements.
struct Expect {
  std::vector<std::string> texts;
  std::vector<std::string> ids;
  // Things that must be missing are named by id; there is no such list for texts.
  std::vector<std::string> absent;
  // The ids here and in colors must exist as well, so a row needn't repeat them in ids.
  std::vector<std::pair<std::string, bool>> enabled;
  std::vector<std::pair<std::string, ColorRole>> colors;
};

// One row: set changes a default Updater, and whatever it leaves alone keeps its default. The name
// goes into every failure message, since all rows run inside one test.
struct PageCase {
  std::string name;
  std::function<void(Updater&)> set;
  Expect expect;
};

// Texts and ids use EXPECT, so one run lists everything a row misses. The later loops need ASSERT
// because they dereference the element; it returns from check alone, so the caller still goes on
// to its next row.
void check(const Element& tree, const Expect& e, const std::string& name) {
  for (const auto& t : e.texts) EXPECT_TRUE(contains_text(tree, t)) << name << ": no text \"" << t << "\"";
  for (const auto& id : e.ids) EXPECT_NE(find_by_id(tree, id), nullptr) << name << ": no id " << id;
  for (const auto& id : e.absent) EXPECT_EQ(find_by_id(tree, id), nullptr) << name << ": unexpected id " << id;
  for (const auto& [id, on] : e.enabled) {
    auto* el = find_by_id(tree, id);
    ASSERT_NE(el, nullptr) << name << ": " << id;
    EXPECT_EQ(el->enabled, on) << name << ": " << id;
  }
  for (const auto& [id, role] : e.colors) {
    auto* el = find_by_id(tree, id);
    ASSERT_NE(el, nullptr) << name << ": " << id;
    EXPECT_EQ(el->color, role) << name << ": " << id;
  }
}

TEST_F(PageTest, EachConnectionStateHasItsHeader) {
  const PageCase cases[] = {
      {"nothing plugged in", [](Updater&) {},
       {{"Not connected", "Connect", "Plug in your vehicle interface to get started.",
         "Connect a device to check for updates."},
        {"connect", "device-group", "firmware-group"},
        {"device", "update-panel", "network-group", "storage-group"},
        {{"connect", true}},
        {{"device-message", ColorRole::Muted}}}},
      {"one plugged in", [](Updater& u) { u.found_devices = {usb(1)}; },
       {{"A vehicle interface is plugged in. Connect to check its firmware."}, {"connect"}, {"device"}, {}, {}}},
      {"two plugged in", [](Updater& u) { u.found_devices = {usb(1), usb(2)}; },
       {{"Several vehicle interfaces are plugged in. Choose one to connect to, or all of them to update them "
         "together.",
         "1a2b3c01 (port 1-2.1)", "1a2b3c02 (port 1-2.2)", "All devices"},
        {"device"}, {}, {{"device", true}}, {}}},
      {"a stored message",
       [](Updater& u) { u.connection = C::NotConnected{"Could not open the device: Access denied"}; },
       {{"Could not open the device: Access denied"}, {}, {}, {}, {{"device-message", ColorRole::Danger}}}},
      {"connecting", [](Updater& u) { u.connection = C::Connecting{}; },
       {{"Connecting...", "Waiting for the device..."}, {}, {"connect", "update-panel"}, {}, {}}},
      {"connected",
       [](Updater& u) {
         // A single plugged-in device that is also the connected one leaves nothing to choose,
         // hence no "device" chooser in this row.
         u.found_devices = {usb(1)};
         u.connection = connected_to(usb(1));
       },
       {{"Connected", "1a2b3c01 · Firmware 1.3.0", "Identify", "Disconnect",
         "Disconnect to let other apps, such as J2534 software, use it.", "Check for Updates"},
        {"identify", "disconnect", "update-panel", "check-updates"},
        {"device", "connect", "bootloader-notice"},
        {{"identify", true}, {"disconnect", true}},
        {{"device-facts", ColorRole::Muted}}}},
      {"connected without a UUID, two plugged in",
       [](Updater& u) {
         // The connected device has no UUID, so both the facts line and its chooser entry fall
         // back to the port. The second device is there to bring up the chooser.
         u.found_devices = {usb(1, false), usb(2)};
         u.connection = connected_to(usb(1, false));
       },
       {{"Port 1-2.1 · Firmware 1.3.0", "Port 1-2.1"}, {"device"}, {}, {}, {}}},
      {"connected while writing",
       [](Updater& u) {
         u.found_devices = {usb(1), usb(2)};
         // The MAC address is set on purpose: the row shows that a running write hides the
         // bootloader notice even for a device that would get one. The chooser stays visible but
         // disabled.
         u.connection = connected_to(usb(1), true);
         u.status = S::Writing{0.5f};
       },
       {{"Writing", "50%"}, {"write-progress", "update-panel"}, {"bootloader-notice", "network-group", "storage-group"},
        {{"identify", false}, {"disconnect", false}, {"device", false}}, {}}},
      {"connected while a request runs",
       [](Updater& u) {
         // The status stays at its default, so busy alone must disable both buttons.
         u.connection = connected_to(usb(1));
         u.busy = true;
       },
       {{}, {}, {}, {{"identify", false}, {"disconnect", false}}, {}}},
      {"bootloader offered",
       [](Updater& u) {
         u.connection = connected_to(usb(1), true);
         // After a failed bootloader update the offer stays up and enabled, beside the panel's own
         // Retry.
         u.status = S::Failed{"Bootloader update failed: the chip did not answer"};
       },
       {{"Bootloader update available", "Update Bootloader", "✗ Bootloader update failed: the chip did not answer"},
        {"bootloader-notice", "update-bootloader", "retry"}, {}, {{"update-bootloader", true}}, {}}},
      {"waiting for the restart, more steps to come",
       [](Updater& u) {
         u.connection = C::WaitingForRestart{};
         // The text takes the second version, 1.4.0, which is the step being installed, and not
         // the first, 1.5.0. Step 1 of 3 leaves more to do, which adds the sentence about the next
         // update.
         u.pending_update = PendingUpdate::Firmware{"1.5.0", "1.4.0", 1, 3};
       },
       {{"Waiting for the device to restart...",
         "Restarting into 1.4.0. The next update starts once the device is back."},
        {}, {"update-panel"}, {}, {}}},
      {"waiting for the restart, the last step",
       [](Updater& u) {
         u.connection = C::WaitingForRestart{};
         // Step 3 of 3: nothing follows, so the text is just the restart into 1.5.0.
         u.pending_update = PendingUpdate::Firmware{"1.5.0", "1.5.0", 3, 3};
       },
       {{"Restarting into 1.5.0..."}, {}, {}, {}, {}}},
      {"failed while not connected", [](Updater& u) { u.status = S::Failed{"Device disconnected"}; },
       {{"✗ Device disconnected", "Retry"}, {"update-panel", "retry"}, {}, {}, {{"update-failed", ColorRole::Danger}}}},
      {"updated while not connected",
       [](Updater& u) { u.status = S::Updated{UpdateOutcome{"1.4.0", std::nullopt}}; },
       {{"✓ Updated to 1.4.0"}, {"update-outcome"}, {"connect-a-device"}, {}, {{"update-outcome", ColorRole::Success}}}},
      {"idle while not connected shows no panel", [](Updater& u) { u.status = S::Idle{}; },
       {{"Connect a device to check for updates."}, {}, {"update-panel"}, {}, {}}},
  };
  // Every row starts from a fresh Updater, so no state carries over from the row before.
  for (const auto& c : cases) {
    Updater u;
    c.set(u);
    check(page(std::move(u)), c.expect, c.name);
  }
}

TEST_F(PageTest, AllDevicesModeCountsThePluggedInAndSelectsAllDevices) {
  // None and two: the all-devices view has to show up even with nothing plugged in.
  for (std::size_t n : {0u, 2u}) {
    Updater u;
    // Ports count from 1, so two devices sit at 1-2.1 and 1-2.2.
    for (std::size_t i = 0; i < n; ++i) u.found_devices.push_back(usb(static_cast<std::uint8_t>(i + 1)));
    u.all_devices = AllDevicesMode{};
    // The page doesn't build this view itself but calls render and places the result. A stub with
    // an id of its own is enough to find out where it lands.
    u.all_devices->render = [](Window&) { return column({text("Update 2 Devices")}).with_id("all-devices-view"); };
    auto tree = page(std::move(u));
    // The Firmware Update group holds the all-devices view, not the panel.
    EXPECT_NE(find_by_id(*find_by_id(tree, "firmware-group"), "all-devices-view"), nullptr);
    EXPECT_EQ(find_by_id(tree, "update-panel"), nullptr);
    EXPECT_TRUE(contains_text(tree, "All devices"));
    EXPECT_EQ(find_by_id(tree, "plugged-in")->text, fmt::format("{} plugged in", n));
    const Element* chooser = find_by_id(tree, "device");
    ASSERT_NE(chooser, nullptr);
    // The options are the devices followed by "All devices", so its index equals the number of
    // devices: 0 with none, 2 with two.
    EXPECT_EQ(chooser->selected_index(), static_cast<int>(n));
    EXPECT_EQ(chooser->options().back(), "All devices");
    // The dot is muted with none plugged in.
    const Element* header = &find_by_id(tree, "device-group")->children[0];
    // The dot is reached by position, as the first child three levels below the header. Wrapping
    // or reordering the header's elements means changing this path.
    EXPECT_EQ(header->children[0].children[0].children[0].color, n ? ColorRole::Success : ColorRole::Muted);
  }
}

TEST_F(PageTest, TheChooserSelectsTheConnectedDeviceOrNothing) {
  Updater u;
  u.found_devices = {usb(1), usb(2)};
  u.connection = connected_to(usb(2));
  auto tree = page(std::move(u));
  // The index counts in found_devices, from 0: the device on port 2 is the second entry, so 1.
  EXPECT_EQ(find_by_id(tree, "device")->selected_index(), 1);

  // The connected device, on port 2, is no longer among those found (ports 1 and 3). The chooser
  // must then select nothing, -1, and not point at a neighbour.
  Updater gone;
  gone.found_devices = {usb(1), usb(3)};
  gone.connection = connected_to(usb(2));
  EXPECT_EQ(find_by_id(page(std::move(gone)), "device")->selected_index(), -1);
}

// A row for the panel alone. Status and pending update are plain data here, as the connection is
// the same for all rows; without a pending update the labels carry no version.
struct PanelCase {
  std::string name;
  S status;
  std::optional<PendingUpdate> pending;
  Expect expect;
};

TEST_F(PageTest, EachStatusHasItsPanel) {
  // Used by the row that offers recovery firmware; the plain "up to date" row has none and checks
  // that the button is missing.
  auto recovery = RecoveryRelease{"2.1.0", 2, {}, std::nullopt};
  const PanelCase cases[] = {
      {"idle", S::Idle{}, {}, {{"Check for Updates"}, {"check-updates"}, {}, {}, {}}},
      {"checking", S::Checking{}, {}, {{"Checking for updates..."}, {}, {"check-updates"}, {}, {}}},
      {"up to date", S::UpToDate{}, {}, {{"✓ Up to date", "Check Again"}, {"check-updates"}, {"update-recovery"}, {}, {}}},
      {"up to date and newer", S::UpToDate{"1.2.0", recovery}, {},
       {{"This device runs newer firmware than Beta (1.2.0), and will update once Beta passes it.",
         "Recovery firmware 2.1.0 is available", "Update Recovery Firmware"},
        {"update-recovery"}, {}, {}, {}}},
      {"one release", S::UpdateAvailable{{release("1.4.0")}}, {},
       {{"Version 1.4.0 is available", "Install Update"}, {"start-update"}, {"firmware-notes"}, {}, {}}},
      {"three releases", S::UpdateAvailable{{release("1.2.0", "a"), release("1.3.0"), release("1.4.0")}}, {},
       {{"Version 1.4.0 is available",
         "It takes 3 updates: 1.2.0, then 1.3.0, then 1.4.0. The device restarts after each, and the next one starts "
         "by itself.",
         "Install Updates", "What's New"},
        {"start-update", "firmware-notes"}, {}, {}, {}}},
      {"downloading a step", S::Downloading{0.4567f}, PendingUpdate::Firmware{"1.5.0", "1.4.0", 2, 3},
       {{"Downloading 1.4.0 (2 of 3)", "46%", "Keep the device plugged in and the app open until the update finishes."},
        {"download-progress"}, {}, {}, {{"download-progress-percent", ColorRole::Muted}}}},
      {"writing one step", S::Writing{0.125f}, PendingUpdate::Firmware{"1.4.0", "1.4.0", 1, 1},
       {{"Writing 1.4.0", "12%"}, {"write-progress"}, {}, {}, {}}},
      {"writing recovery", S::Writing{0.375f}, PendingUpdate::Recovery{"2.1.0"},
       {{"Writing recovery firmware 2.1.0", "38%"}, {}, {}, {}, {}}},
      {"finalizing", S::Finalizing{}, {}, {{"Finalizing update..."}, {}, {"write-progress"}, {}, {}}},
      {"finishing", S::Finishing{12}, PendingUpdate::Firmware{"1.4.0", "1.4.0", 1, 1},
       {{"Finishing 1.4.0 (12 s)..."}, {}, {}, {}, {}}},
      {"finishing, no seconds", S::Finishing{0}, {}, {{"Finishing"}, {}, {}, {}, {}}},
      {"updated both", S::Updated{UpdateOutcome{"1.4.0", "2.1.0"}}, {},
       {{"✓ Updated to 1.4.0, and its recovery firmware to 2.1.0",
         "Disconnected, so other apps, such as J2534 software, can use it. Connect again to check for updates."},
        {}, {}, {}, {}}},
      {"updated recovery", S::Updated{UpdateOutcome{std::nullopt, "2.1.0"}}, {},
       {{"✓ Recovery firmware updated to 2.1.0"}, {}, {}, {}, {}}},
      {"unavailable", S::Unavailable{"This release is not for this device's hardware."}, {},
       {{"This release is not for this device's hardware.", "Check Again"}, {"check-updates"}, {}, {},
        {{"update-unavailable", ColorRole::Warning}}}},
      {"bootloader restarting", S::Bootloader{BootloaderStep::RestartingIntoBootMode{}}, {},
       {{"Restarting into boot mode...", "Keep the device plugged in and the app open until the update finishes."},
        {}, {}, {}, {}}},
      {"bootloader writing", S::Bootloader{BootloaderStep::Writing{3, 4}}, {},
       {{"Writing the bootloader", "75%"}, {"bootloader-progress"}, {}, {}, {}}},
      {"bootloader writing nothing", S::Bootloader{BootloaderStep::Writing{0, 0}}, {}, {{"0%"}, {}, {}, {}, {}}},
      {"bootloader checking", S::Bootloader{BootloaderStep::Checking{}}, {}, {{"Checking the bootloader..."}, {}, {}, {}, {}}},
      {"failed", S::Failed{"Could not check for updates: no network"}, {},
       {{"✗ Could not check for updates: no network", "Retry"}, {"retry"}, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    Updater u;
    // The text for a device with newer firmware names the channel, "newer firmware than Beta
    // (1.2.0)", so the channel has to be fixed.
    u.settings.channel = UpdateChannel::Beta;
    u.connection = connected_to(usb(1));
    u.status = c.status;
    u.pending_update = c.pending;
    // The same steps as page(), but rendering just the panel, so the root of the tree is the panel
    // itself and its id can be checked directly.
    updater.emplace(app.new_entity(std::move(u)));
    ViewContext<Updater> cx(app, updater->downgrade(), window);
    auto panel = render_update_panel(updater->read(), cx);
    EXPECT_EQ(panel.id, "update-panel") << c.name;
    check(panel, c.expect, c.name);
  }
}

// 0.125 and 0.375 are exact in binary, so 12.5 and 37.5 are true ties and go to the even
// neighbours, 12 and 38. The text is capped at 999%, not 100%, so 1.5 reads "150%"; negative
// fractions and NaN read "0%".
TEST(UpdatePanelParts, PercentagesRoundHalfToEvenAndStayInBounds) {
  const std::pair<float, std::string> cases[] = {
      {0.4567f, "46%"}, {0.125f, "12%"}, {0.375f, "38%"}, {0.0f, "0%"}, {1.0f, "100%"}, {1.5f, "150%"},
      {-0.2f, "0%"}, {std::numeric_limits<float>::quiet_NaN(), "0%"}, {std::numeric_limits<float>::infinity(), "999%"},
      {1e30f, "999%"}, {-std::numeric_limits<float>::infinity(), "0%"}};
  for (const auto& [f, t] : cases) EXPECT_EQ(percent_text(f), t) << f;
  // The bar stays within 0..1 whatever the fraction.
  EXPECT_EQ(find_by_id(render_progress_block("write-progress", 1.5f, "Writing"), "write-progress")->progress(), 1.0);
  // The bar is clamped separately from the text: a fraction of 1.5 fills it to 1.0 although
  // percent_text gives "150%", and -1 leaves it empty.
  EXPECT_EQ(find_by_id(render_progress_block("write-progress", -1.0f, "Writing"), "write-progress")->progress(), 0.0);
}

TEST(UpdatePanelParts, StepLabelsAndTheNotesOfAPlan) {
  // With no pending update the label is the bare verb.
  EXPECT_EQ(step_label("Downloading", std::nullopt), "Downloading");
  // A recovery update may lack a version; the label then ends after "firmware", with no trailing
  // space.
  EXPECT_EQ(step_label("Writing", PendingUpdate::Recovery{std::nullopt}), "Writing recovery firmware");
  // The count appears only when there are several steps: 1 of 1 is left out, 2 of 3 is shown. The
  // version is the step's own, so the next case says 1.3.0 and not 1.4.0.
  EXPECT_EQ(step_label("Writing", PendingUpdate::Firmware{"1.4.0", "1.4.0", 1, 1}), "Writing 1.4.0");
  EXPECT_EQ(step_label("Downloading", PendingUpdate::Firmware{"1.4.0", "1.3.0", 2, 3}), "Downloading 1.3.0 (2 of 3)");

  // No notes at all give nullopt rather than an empty text.
  EXPECT_EQ(plan_release_notes({release("1.3.0"), release("1.4.0")}), std::nullopt);
  // Notes from a single release stand without a heading, even though the plan has two releases.
  EXPECT_EQ(plan_release_notes({release("1.3.0", "Fixes"), release("1.4.0")}), "Fixes");
  // From two sets of notes on, each gets a version heading. The plan runs oldest first but the
  // notes newest first, and 1.3.0, which has none, is skipped without an empty section.
  EXPECT_EQ(plan_release_notes({release("1.2.0", "A"), release("1.3.0"), release("1.4.0", "C")}),
            "## 1.4.0\n\nC\n\n## 1.2.0\n\nA");
}

TEST_F(PageTest, WhatsNewOpensTheNotesOfThePlanWithoutALink) {
  Updater u;
  u.connection = connected_to(usb(1));
  // Both releases have notes, so the dialog must combine them, while its title names only the last
  // version of the plan, 1.4.0.
  u.status = S::UpdateAvailable{{release("1.3.0", "A"), release("1.4.0", "B")}};
  auto tree = page(std::move(u));
  // Calls the handler directly, after page() has returned. It works on the entity and the window
  // kept by the fixture, and the dialog is then rendered from that same window.
  find_by_id(tree, "firmware-notes")->on_click();
  auto d = window.render_dialog();
  // Stops here if the click opened nothing, since the lines below dereference the dialog.
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(contains_text(*d, "Firmware 1.4.0"));
  EXPECT_EQ(find_by_id(*d, "release-notes-text")->text, "## 1.4.0\n\nB\n\n## 1.3.0\n\nA");
  EXPECT_EQ(find_by_id(*d, "release-notes-link"), nullptr);
}

}  // namespace
}  // namespace marrowby_vi_gui::updater
