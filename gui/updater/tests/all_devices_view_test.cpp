// The all-devices view as data: one render per entry state, read back as texts, ids, enabled
// flags and colour roles.
#include "marrowby_vi_gui/updater/all_devices_view.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace marrowby_vi_gui::all_devices {
namespace {

using namespace ui;
using updater::InstallProgress;
using marrowby_vi_releases::update::Release;

// Bus "1" and the port list make up the port label: ports {4, 2} are shown as "Port 1-4.2". Pass
// std::nullopt as the serial to get a row known only by its port.
UsbDevice device(std::optional<std::string> serial, std::vector<std::uint8_t> ports = {1}) {
  UsbDevice d;
  d.vendor_id = 0x303A;
  d.product_id = 0x834E;
  d.bus_id = "1";
  d.port_chain = std::move(ports);
  d.serial_number = std::move(serial);
  return d;
}

// Only the version is filled in, because the state lines tested here name nothing else of a
// release.
Release release(std::string version) {
  Release r;
  r.version = std::move(version);
  return r;
}

RecoveryRelease recovery(std::string version) {
  RecoveryRelease r;
  r.version = std::move(version);
  return r;
}

// A well-formed UUID; its row is labelled with the first eight characters, "6ba7b810".
const std::string kSerial = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

// The members are declared in the order they need each other: the app takes the loop, the window
// and the entity take the app. They are destroyed in reverse, so keep the order. The list gets an
// empty environment and is built directly, so it stays as the tests set it.
struct ViewFixture : ::testing::Test {
  QueueUiLoop loop;
  App app{loop};
  Window window{app};
  Entity<AllDevices> entity = app.new_entity(AllDevices(AllDevicesEnv{}, UpdateChannel::Stable));

  // The context ends with this call, but the returned tree is still clicked later, so its handlers
  // must not lean on the context.
  Element render() {
    ViewContext<AllDevices> cx(app, entity.downgrade(), window);
    return render_all_devices_updates(entity.read(), cx);
  }
  // Changes the list without a notify. A tree rendered earlier does not follow, so render again to
  // see the change, or keep the old tree to test a stale click.
  void set(std::function<void(AllDevices&)> f) {
    entity.update([&](AllDevices& a, Context<AllDevices>&) { f(a); });
  }
  // Replaces the whole list, so the entry always has index 0 and its ids end in "-0".
  void one_entry(DeviceEntryState state, std::optional<std::string> firmware = "1.2.0") {
    set([&](AllDevices& a) { a.devices = {DeviceEntry{device(kSerial), firmware, std::move(state)}}; });
  }
};

// The state line is the second child of the row's column.
const Element& state_line(const Element& tree, std::size_t index = 0) {
  // Row ids are built from the position in the list, not from the serial number, so they move when
  // entries are added or removed in front.
  const Element* row = find_by_id(tree, "device-" + std::to_string(index));
  EXPECT_NE(row, nullptr);
  return row->children.at(1);
}

// The name becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores, and it must be unique within the suite.
struct LineCase {
  const char* name;
  DeviceEntryState state;
  UpdateChannel channel;
  std::string text;
  ColorRole color;
};

class StateLine : public ViewFixture, public ::testing::WithParamInterface<LineCase> {};

TEST_P(StateLine, ShowsTheStateInItsWordsAndColour) {
  const auto& c = GetParam();
  set([&](AllDevices& a) { a.channel = c.channel; });
  one_entry(c.state);
  auto tree = render();
  const auto& line = state_line(tree);
  // These states give a single text element. Downloading and writing give a column with a bar in
  // the same place and are tested by ProgressRow.
  EXPECT_EQ(line.kind, Kind::Text);
  EXPECT_EQ(line.text, c.text);
  EXPECT_EQ(line.color, c.color);
}

// In a plan the last release is the one announced and the earlier ones follow "through": 1.2.0,
// 1.3.0, 1.4.0 reads "Version 1.4.0 is available, through 1.2.0 and 1.3.0". When a plan and a
// recovery release are both there, as in two_releases, the line names the plan only. The step
// count is written only when there is more than one step, so 1 of 1 has no brackets and 2 of 3
// has.
INSTANTIATE_TEST_SUITE_P(
    EveryState, StateLine,
    ::testing::Values(
        LineCase{"checking", Checking{}, UpdateChannel::Stable, "Checking for updates...", ColorRole::Text},
        LineCase{"up_to_date", UpToDate{}, UpdateChannel::Stable, "✓ Up to date", ColorRole::Success},
        LineCase{"newer_than", UpToDate{"1.4.0"}, UpdateChannel::Beta, "✓ Up to date, and newer than Beta (1.4.0)",
                 ColorRole::Success},
        LineCase{"one_release", UpdateAvailable{UpdatePlan{release("1.4.0")}, std::nullopt}, UpdateChannel::Stable,
                 "Version 1.4.0 is available", ColorRole::Info},
        LineCase{"two_releases", UpdateAvailable{UpdatePlan{release("a"), release("b")}, recovery("2.0.0")},
                 UpdateChannel::Stable, "Version b is available, through a", ColorRole::Info},
        LineCase{"three_releases", UpdateAvailable{UpdatePlan{release("1.2.0"), release("1.3.0"), release("1.4.0")}, {}},
                 UpdateChannel::Stable, "Version 1.4.0 is available, through 1.2.0 and 1.3.0", ColorRole::Info},
        LineCase{"recovery_only", UpdateAvailable{std::nullopt, recovery("2.1.0")}, UpdateChannel::Stable,
                 "Recovery firmware 2.1.0 is available", ColorRole::Info},
        LineCase{"unavailable", Unavailable{"This release is not for this device's hardware."}, UpdateChannel::Stable,
                 "This release is not for this device's hardware.", ColorRole::Warning},
        LineCase{"finalizing_one", Updating{"1.4.0", InstallProgress::finalizing(), 1, 1}, UpdateChannel::Stable, "Finalizing 1.4.0...",
                 ColorRole::Text},
        LineCase{"finalizing_steps", Updating{"1.4.0", InstallProgress::finalizing(), 2, 3}, UpdateChannel::Stable,
                 "Finalizing 1.4.0 (2 of 3)...", ColorRole::Text},
        LineCase{"restarting", Restarting{"1.4.0"}, UpdateChannel::Stable, "Restarting into 1.4.0...", ColorRole::Text},
        LineCase{"finishing", Finishing{"1.4.0"}, UpdateChannel::Stable, "Finishing 1.4.0...", ColorRole::Text},
        LineCase{"updated", Updated{{"1.4.0", std::nullopt}}, UpdateChannel::Stable, "✓ Updated to 1.4.0",
                 ColorRole::Success},
        LineCase{"updated_both", Updated{{"1.4.0", "2.1.0"}}, UpdateChannel::Stable,
                 "✓ Updated to 1.4.0, and its recovery firmware to 2.1.0", ColorRole::Success},
        LineCase{"updated_recovery", Updated{{std::nullopt, "2.1.0"}}, UpdateChannel::Stable,
                 "✓ Recovery firmware updated to 2.1.0", ColorRole::Success},
        LineCase{"failed", Failed{"Update failed: The device was unplugged"}, UpdateChannel::Stable,
                 "✗ Update failed: The device was unplugged", ColorRole::Danger}),
    [](const auto& info) { return std::string(info.param.name); });

// Label, percent and bar are expected separately because the text and the bar have different upper
// bounds.
struct ProgressCase {
  const char* name;
  Updating state;
  std::string label;
  std::string percent;
  double bar;
};

class ProgressRow : public ViewFixture, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressRow, ShowsLabelPercentAndItsOwnBar) {
  const auto& c = GetParam();
  one_entry(c.state);
  auto tree = render();
  const auto& block = state_line(tree);
  // Stops the test if the line is not a column, since the lookups below index into its children.
  ASSERT_EQ(block.kind, Kind::Column);
  const auto& head = block.children.at(0);
  EXPECT_EQ(head.children.front().text, c.label);
  EXPECT_EQ(head.children.front().size, TextSize::Small);
  EXPECT_EQ(head.children.back().text, c.percent);
  EXPECT_EQ(head.children.back().color, ColorRole::Muted);
  const Element* bar = find_by_id(tree, "device-progress-0");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->kind, Kind::ProgressBar);
  // The expected values are float literals widened to double, just as the progress itself starts
  // as a float. A plain 0.4567 would differ from 0.4567f by far more than this comparison allows.
  EXPECT_DOUBLE_EQ(bar->progress(), c.bar);
}

INSTANTIATE_TEST_SUITE_P(
    DownloadAndWrite, ProgressRow,
    ::testing::Values(ProgressCase{"one_step", {"1.4.0", InstallProgress::writing(0.4567f), 1, 1}, "Writing 1.4.0", "46%", 0.4567f},
                      ProgressCase{"of_steps", {"1.4.0", InstallProgress::downloading(0.125f), 2, 3}, "Downloading 1.4.0 (2 of 3)", "12%",
                                   0.125f},
                      ProgressCase{"half_to_even", {"1.3.0", InstallProgress::downloading(0.375f), 1, 2}, "Downloading 1.3.0 (1 of 2)",
                                   "38%", 0.375f},
                      ProgressCase{"above_one", {"1.4.0", InstallProgress::writing(1.5f), 1, 1}, "Writing 1.4.0", "150%", 1.0},
                      ProgressCase{"recovery", {"recovery firmware 2.1.0", InstallProgress::writing(0.0f), 1, 1},
                                   "Writing recovery firmware 2.1.0", "0%", 0.0},
                      // The update panel's bounds: never negative, never wider than 999%.
                      ProgressCase{"negative", {"1.4.0", InstallProgress::writing(-0.2f), 1, 1}, "Writing 1.4.0", "0%", 0.0},
                      ProgressCase{"tenfold", {"1.4.0", InstallProgress::writing(10.0f), 1, 1}, "Writing 1.4.0", "999%", 1.0},
                      ProgressCase{"infinite", {"1.4.0", InstallProgress::writing(std::numeric_limits<float>::infinity()), 1, 1},
                                   "Writing 1.4.0", "999%", 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewFixture, LayoutsGoSearchingThenErrorThenEmptyThenRows) {
  set([](AllDevices& a) {
    // Both are set on purpose: while a listing runs, the error of the previous one stays hidden.
    a.listing = true;
    a.error = "Could not look for devices: no bus";
  });
  auto tree = render();
  // Compares the complete list of texts, so an error shown beside the search message would fail
  // here.
  EXPECT_EQ(all_texts(tree), std::vector<std::string>{"Looking for devices..."});

  set([](AllDevices& a) { a.listing = false; });
  tree = render();
  EXPECT_TRUE(contains_text(tree, "✗ Could not look for devices: no bus"));
  const Element* retry = find_by_id(tree, "check-all");
  ASSERT_NE(retry, nullptr);
  // The same "check-all" button reads "Retry" after a failed listing and "Check Again" under a
  // list of devices.
  EXPECT_EQ(retry->text, "Retry");
  EXPECT_TRUE(retry->enabled);

  set([](AllDevices& a) { a.error.reset(); });
  tree = render();
  EXPECT_EQ(all_texts(tree), std::vector<std::string>{"No vehicle interface is plugged in."});
  EXPECT_EQ(tree.children.at(0).color, ColorRole::Muted);
}

TEST_F(ViewFixture, RowShowsLabelAndFirmwareOnlyWhenKnown) {
  set([](AllDevices& a) {
    // One row for each way to name a device: a UUID serial gives the short label, any other serial
    // falls back to bus and ports. The second row also has no firmware version.
    a.devices = {DeviceEntry{device(kSerial), "1.2.0", UpToDate{}},
                 DeviceEntry{device("not-a-uuid", {4, 2}), std::nullopt, Checking{}}};
  });
  auto tree = render();
  const auto& head0 = find_by_id(tree, "device-0")->children.at(0);
  EXPECT_EQ(head0.children.front().text, "6ba7b810");
  EXPECT_EQ(head0.children.front().size, TextSize::Small);
  EXPECT_EQ(head0.children.back().text, "Firmware 1.2.0");
  EXPECT_EQ(head0.children.back().color, ColorRole::Muted);
  const auto& head1 = find_by_id(tree, "device-1")->children.at(0);
  EXPECT_EQ(head1.children.front().text, "Port 1-4.2");
  // Looks for the bare word, so a "Firmware" label with nothing after it would fail too.
  EXPECT_FALSE(contains_text(find_by_id(tree, "device-1")->children.at(0), "Firmware"));
}

TEST_F(ViewFixture, TwoRowsDownloadingHaveTheirOwnBars) {
  set([](AllDevices& a) {
    // The counter is kept in step with the two updating entries by hand, as nothing here runs an
    // update.
    a.updates_running = 2;
    a.devices = {DeviceEntry{device(kSerial), "1.2.0", Updating{"1.4.0", InstallProgress::downloading(0.2f), 1, 1}},
                 DeviceEntry{device(std::nullopt, {2}), "1.3.0", Updating{"1.4.0", InstallProgress::downloading(0.7f), 1, 1}}};
  });
  auto tree = render();
  ASSERT_NE(find_by_id(tree, "device-progress-0"), nullptr);
  ASSERT_NE(find_by_id(tree, "device-progress-1"), nullptr);
  // The second bar must show its own 0.7 and not the first row's 0.2. The value is cast back to
  // float because it began as 0.7f.
  EXPECT_FLOAT_EQ(static_cast<float>(find_by_id(tree, "device-progress-1")->progress()), 0.7f);
}

// The counter is given apart from the states, since the footer looks at both: at the states for
// the number of updates on offer, at the counter for whether any are running.
struct FooterCase {
  const char* name;
  std::vector<DeviceEntryState> states;
  std::uint64_t running;
  std::optional<std::string> update_label;  // none: no "update-all"
  bool check_again;
  bool note;
};

class Footer : public ViewFixture, public ::testing::WithParamInterface<FooterCase> {};

TEST_P(Footer, OffersWhatMayStartNow) {
  const auto& c = GetParam();
  set([&](AllDevices& a) {
    a.updates_running = c.running;
    std::uint8_t port = 1;
    // The devices have no serial number, so each gets a port of its own, counted from 1, to stay
    // distinct.
    for (const auto& s : c.states) a.devices.push_back(DeviceEntry{device(std::nullopt, {port++}), "1.0.0", s});
  });
  auto tree = render();
  const Element* update = find_by_id(tree, "update-all");
  // Compares presence both ways: a missing button fails, and so does one that appears when the
  // case expects none.
  EXPECT_EQ(update != nullptr, c.update_label.has_value());
  if (update && c.update_label) {
    EXPECT_EQ(update->text, *c.update_label);
    EXPECT_EQ(update->style(), ButtonStyle::Primary);
    EXPECT_TRUE(update->enabled);
  }
  const Element* again = find_by_id(tree, "check-all");
  EXPECT_EQ(again != nullptr, c.check_again);
  if (again) {
    EXPECT_EQ(again->text, "Check Again");
    EXPECT_EQ(again->style(), ButtonStyle::Secondary);
  }
  if (update && again) {
    // The update-all button stands first in the row.
    const auto& footer = tree.children.back();
    EXPECT_EQ(footer.children.at(0).id, "update-all");
    EXPECT_EQ(footer.children.at(1).id, "check-all");
  }
  EXPECT_EQ(contains_text(tree, "Keep the devices plugged in and the app open until every update finishes. Each "
                                "device restarts after each update."),
            c.note);
}

DeviceEntryState avail() { return UpdateAvailable{UpdatePlan{release("1.4.0")}, std::nullopt}; }

// The label counts only entries with an update, so three of five gives "Update 3 Devices", and one
// gives the singular. A single entry still being checked hides both buttons, even with an update
// on offer beside it, because the count is not final yet. A running update hides them too and
// brings up the note to keep the devices plugged in.
INSTANTIATE_TEST_SUITE_P(
    Counts, Footer,
    ::testing::Values(
        FooterCase{"one", {avail(), UpToDate{}}, 0, "Update 1 Device", true, false},
        FooterCase{"three_and_two_current", {avail(), avail(), UpToDate{}, avail(), UpToDate{}}, 0, "Update 3 Devices",
                   true, false},
        FooterCase{"twelve", std::vector<DeviceEntryState>(12, avail()), 0, "Update 12 Devices", true, false},
        FooterCase{"none", {UpToDate{}, Failed{"x"}}, 0, std::nullopt, true, false},
        FooterCase{"still_checking", {avail(), Checking{}}, 0, std::nullopt, false, false},
        FooterCase{"running", {Updating{"1.4.0", InstallProgress::downloading(0), 1, 1}, avail()}, 1, std::nullopt, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewFixture, AClickOnAGoneListDoesNothing) {
  one_entry(avail());
  ViewContext<AllDevices> cx(app, entity.downgrade(), window);
  auto tree = render_all_devices_updates(entity.read(), cx);
  // Assigning drops the only strong handle to the first list. The tree and its handlers were built
  // from a weak one, so the clicks below must notice that the list is gone.
  entity = app.new_entity(AllDevices(AllDevicesEnv{}, UpdateChannel::Stable));  // the old one is released
  find_by_id(tree, "update-all")->on_click();
  find_by_id(tree, "check-all")->on_click();
  SUCCEED();
}

TEST_F(ViewFixture, AClickAfterACheckStartedAgainStartsNothing) {
  one_entry(avail());
  auto tree = render();
  set([](AllDevices& a) { a.devices.push_back(DeviceEntry{device(std::nullopt, {9}), std::nullopt, Checking{}}); });
  find_by_id(tree, "update-all")->on_click();
  EXPECT_EQ(entity.read().updates_running, 0u);
  EXPECT_TRUE(std::holds_alternative<UpdateAvailable>(entity.read().devices[0].state));
}

}  // namespace
}  // namespace marrowby_vi_gui::all_devices
