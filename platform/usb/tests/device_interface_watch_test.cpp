// The configuration manager's device interface reports turned into hotplug notices, with the
// system replaced by a table of nodes and a listing.
#include "platform/usb/device_interface_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>

using namespace platform::usb;
using Action = DeviceInterfaceEvent::Action;

namespace {

// Ends each well-formed link, with its own # separator. It is no part of the instance id, and a
// link without it gives none.
const std::string kGuid = "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// One row: a symbolic link and the instance id it must give, or nullopt where the link must be
// refused.
struct LinkCase {
  std::string link;
  std::optional<std::string> instance_id;
};

class InterfaceLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(InterfaceLinks, NameTheirDeviceInstance) {
  EXPECT_EQ(instance_id_from_interface_link(GetParam().link), GetParam().instance_id) << GetParam().link;
}

// An accepted link loses its prefix and GUID, and each # left between its parts becomes a
// backslash, with letter case kept: usb#vid_046d&pid_c077#5&3a2b&0&1 gives
// usb\vid_046d&pid_c077\5&3a2b&0&1. Exactly three parts are needed and the middle one may not be
// empty, so a link lacking the last part, or with one # too many, is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, InterfaceLinks,
    ::testing::Values(
        LinkCase{"\\\\?\\USB#VID_303A&PID_834E#3F2504E0-4F89-11D3-9A0C-0305E82C3301" + kGuid,
                 "USB\\VID_303A&PID_834E\\3F2504E0-4F89-11D3-9A0C-0305E82C3301"},
        LinkCase{"\\\\?\\usb#vid_046d&pid_c077#5&3a2b&0&1" + kGuid, "usb\\vid_046d&pid_c077\\5&3a2b&0&1"},
        LinkCase{"\\??\\USB#VID_303A&PID_834E#ABC" + kGuid, "USB\\VID_303A&PID_834E\\ABC"},
        LinkCase{"USB#VID_303A&PID_834E#ABC" + kGuid, "USB\\VID_303A&PID_834E\\ABC"},
        LinkCase{"\\\\?\\USB#VID_303A&PID_834E#ABC", std::nullopt},  // no class GUID
        LinkCase{"\\\\?\\USB#VID_303A&PID_834E" + kGuid, std::nullopt},
        LinkCase{"\\\\?\\USB#VID_303A&PID_834E#A#B" + kGuid, std::nullopt},
        LinkCase{"\\\\?\\USB##ABC" + kGuid, std::nullopt},
        LinkCase{"X\\\\?\\USB#VID_303A&PID_834E#ABC" + kGuid, std::nullopt},  // a "\" past the prefix
        LinkCase{"", std::nullopt}));

// A system of nodes (instance id to DEVINST, removed ones included) and a listing.
struct FakeSystem {
  std::map<std::string, std::uint32_t> nodes;
  std::vector<DeviceInfo> listing;
  bool listing_fails = false;
  // Counts the listing calls, failed ones included, so a test can show that none was made.
  int lists = 0;

  // Both functions capture this, so the FakeSystem must outlive the Env and any watch built from
  // it. Changes made to the fields later are seen through an Env that already exists.
  DeviceInterfaceWatch::Env env() {
    return {[this](const std::string& id) -> std::optional<std::uint32_t> {
              auto it = nodes.find(id);
              if (it == nodes.end()) return std::nullopt;
              return it->second;
            },
            [this]() -> tl::expected<std::vector<DeviceInfo>, Error> {
              ++lists;
              if (listing_fails) return tl::unexpected(Error::make(Error::Kind::Io, "listing failed"));
              return listing;
            }};
  }
};

// Only the node number and serial vary, so two records made from the same arguments compare equal.
DeviceInfo record(std::uint32_t instance_id, std::string serial) {
  DeviceInfo d;
  d.vendor_id = 0x303A;
  d.product_id = 0x834E;
  d.instance_id = instance_id;
  d.serial_number = std::move(serial);
  return d;
}

// Builds the link that resolves to a key of nodes: link("AAA") names USB\VID_303A&PID_834E\AAA.
std::string link(const std::string& serial) { return "\\\\?\\USB#VID_303A&PID_834E#" + serial + kGuid; }

TEST(DeviceInterfaceWatch, AnArrivalIsTheListedRecordOfItsNodeAndARemovalNamesTheNode) {
  FakeSystem sys;
  sys.nodes = {{"USB\\VID_303A&PID_834E\\AAA", 21}, {"USB\\VID_303A&PID_834E\\BBB", 22}};
  sys.listing = {record(21, "AAA"), record(22, "BBB")};
  auto env = sys.env();

  // BBB resolves to node 22, and the listing's record numbered 22 becomes the notice's device,
  // serial and all.
  auto arrived = DeviceInterfaceWatch::translate(env, {Action::Arrival, link("BBB")});
  ASSERT_TRUE(arrived);
  EXPECT_EQ(arrived->kind, HotplugNotice::Kind::Arrived);
  EXPECT_EQ(arrived->device, record(22, "BBB"));

  const int lists_before = sys.lists;
  auto left = DeviceInterfaceWatch::translate(env, {Action::Removal, link("AAA")});
  ASSERT_TRUE(left);
  EXPECT_EQ(left->kind, HotplugNotice::Kind::Left);
  // Only the node number is checked: a device that has left can no longer be listed, so its other
  // fields have no source.
  EXPECT_EQ(left->device.instance_id, 21u);
  EXPECT_EQ(sys.lists, lists_before) << "a departure needs no listing";
}

TEST(DeviceInterfaceWatch, ReportsThatNameNoKnownDeviceGiveNothing) {
  FakeSystem sys;
  sys.nodes = {{"USB\\VID_303A&PID_834E\\AAA", 21}, {"USB\\VID_303A&PID_834E\\GONE", 23}};
  sys.listing = {record(21, "AAA")};
  auto env = sys.env();
  // Each expectation stops at a different step: a link that does not parse, an id with no node, a
  // node absent from the listing and, last, a listing that fails.
  EXPECT_FALSE(DeviceInterfaceWatch::translate(env, {Action::Arrival, "not a link"}));
  EXPECT_FALSE(DeviceInterfaceWatch::translate(env, {Action::Removal, link("UNKNOWN")}));
  EXPECT_FALSE(DeviceInterfaceWatch::translate(env, {Action::Arrival, link("GONE")})) << "left before the listing";
  // AAA has both a node and a record, so the failed listing alone accounts for the empty result.
  sys.listing_fails = true;
  EXPECT_FALSE(DeviceInterfaceWatch::translate(env, {Action::Arrival, link("AAA")}));
}

TEST(DeviceInterfaceWatch, NotifiesInTheOrderTheSystemReported) {
  FakeSystem sys;
  sys.nodes = {{"USB\\VID_303A&PID_834E\\AAA", 21}, {"USB\\VID_303A&PID_834E\\BBB", 22}};
  sys.listing = {record(21, "AAA"), record(22, "BBB")};
  // Needs no lock: the callback fills it, and the test reads it only after the watch has been
  // destroyed.
  std::vector<HotplugNotice> seen;
  std::promise<void> all_seen;
  {
    DeviceInterfaceWatch watch(sys.env(), [&](HotplugNotice n) {
      seen.push_back(std::move(n));
      // Five reports are posted, but "ignored" does not parse and gives no notice, so the fourth
      // notice is the last one expected.
      if (seen.size() == 4) all_seen.set_value();
    });
    std::thread system([&] {
      watch.post({Action::Arrival, link("AAA")});
      watch.post({Action::Arrival, "ignored"});
      watch.post({Action::Removal, link("AAA")});
      watch.post({Action::Arrival, link("BBB")});
      watch.post({Action::Removal, link("BBB")});
    });
    system.join();
    // The long limit turns a lost notice into a failure instead of a hang.
    ASSERT_EQ(all_seen.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  }
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].kind, HotplugNotice::Kind::Arrived);
  EXPECT_EQ(seen[0].device.instance_id, 21u);
  EXPECT_EQ(seen[1].kind, HotplugNotice::Kind::Left);
  EXPECT_EQ(seen[1].device.instance_id, 21u);
  EXPECT_EQ(seen[2].kind, HotplugNotice::Kind::Arrived);
  EXPECT_EQ(seen[2].device.instance_id, 22u);
  EXPECT_EQ(seen[3].kind, HotplugNotice::Kind::Left);
}

TEST(DeviceInterfaceWatch, EndsCleanlyWithReportsStillQueued) {
  FakeSystem sys;
  std::promise<void> first;
  std::promise<void> release;
  auto released = release.get_future().share();
  int notified = 0;
  sys.nodes = {{"USB\\VID_303A&PID_834E\\AAA", 21}};
  {
    // The first callback blocks until released, which holds the other reports in the queue. This
    // works only because post does not run the callback itself; otherwise the posting loop below
    // would never finish.
    DeviceInterfaceWatch watch(sys.env(), [&](HotplugNotice) {
      if (++notified == 1) {
        first.set_value();
        released.wait();
      }
    });
    // Removals need no listing, so the node table alone is enough to make every report
    // translatable.
    for (int i = 0; i < 5; ++i) watch.post({Action::Removal, link("AAA")});
    ASSERT_EQ(first.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The callback is let go before the scope closes, so that ending the watch does not have to
    // wait on a callback that cannot return.
    std::thread let_go([&] { release.set_value(); });
    let_go.join();
  }  // the watch ends here, with up to four reports never translated
  // How many reports get through depends on timing, so only the bounds are checked: the first
  // callback has surely run, and five reports give at most five notices.
  EXPECT_GE(notified, 1);
  EXPECT_LE(notified, 5);
}

}  // namespace
