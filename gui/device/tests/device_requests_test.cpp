// The editor's and the erase's operations end to end: a stand-in holder of the device, the
// simulated vehicle interface on the simulated USB bus, the UI loop drained by the test.
#include "page_fixture.hpp"

#include <marrowby_vi_gui/telemetry/pipeline.hpp>
#include <opentelemetry_faro/exporter/payload.hpp>
#include <platform/log/testing/capture.hpp>

#include <mutex>

using namespace device_test;
using platform::log::testing::ScopedCapture;
using platform::log::testing::text_field;

namespace {

using Fixture = PageFixture;

bool shows(const ui::Element& tree, std::string_view text) { return ui::contains_text(tree, text); }

// connect() alone causes the one read counted at the end. Its reply fills editor().settings, and
// the rendered form and its inputs take their values from there.
TEST_F(Fixture, AConnectionReadsTheSettingsAndTheFormShowsThem) {
  connect();
  ASSERT_TRUE(editor().settings);
  EXPECT_EQ(editor().settings->name, "MVI-7K2Q");
  EXPECT_FALSE(editor().network_saved);
  auto tree = render();
  EXPECT_TRUE(shows(tree, "Name (default)"));
  EXPECT_TRUE(shows(tree, "Running its access point"));
  // The code is the part of the device's name after "MVI-".
  EXPECT_EQ(ui::find_by_id(tree, "network-code")->text, "7K2Q");
  EXPECT_EQ(editor().inputs.name->read().text, "MVI-7K2Q");
  EXPECT_EQ(sent(vi::codes::GET_NETWORK_SETTINGS), 1u);
}

// Changes everything but the name, then follows the save through the request's bytes, the device's
// stored values, the editor's state and the rendered notice.
TEST_F(Fixture, ASaveChangesTheModeTheAccessPointPasswordAndTheNetworkToJoin) {
  connect();
  render();
  type(editor().inputs.ap_password, " new ap pass ");
  act([](Page& p, ui::Context<Page>& cx) { choose_wifi_mode(p, cx, 1); });
  render();
  type(editor().inputs.network_name, "Workshop");
  type(editor().inputs.network_password, "shop-secret");
  // Taken before the save, so the check below can tell that the save moved it by exactly one.
  const auto generation = editor().generation;
  act([](Page& p, ui::Context<Page>& cx) { save_network_settings(p, cx); });
  settle();
  EXPECT_EQ(sent(vi::codes::SET_NETWORK_SETTINGS), 1u);
  // The save is still the last request here, so the settings the editor shows afterwards come from
  // the save's own reply and not from a further read.
  const auto body = device->requests().back().body;
  ASSERT_EQ(body.size(), 193u);
  // The first byte has a bit for each changed value, 14 here. The name wasn't changed, and the
  // device must keep its own.
  EXPECT_EQ(body[0], 2 | 4 | 8);  // access point password, mode, network
  model([](vi::DeviceRequests& d) {
    EXPECT_EQ(d.network.ap_password, " new ap pass ");  // never trimmed
    EXPECT_EQ(d.network.wifi_mode, 1);
    EXPECT_EQ(d.network.network, "Workshop");
    EXPECT_EQ(d.network.network_password, "shop-secret");
    EXPECT_EQ(d.network.name, "MVI-7K2Q");
  });
  ASSERT_TRUE(editor().settings);
  EXPECT_EQ(editor().settings->network, "Workshop");
  EXPECT_EQ(editor().generation, generation + 1);
  EXPECT_TRUE(editor().network_saved);
  // A request borrows the page's client while it runs. Idle with the client back means the next
  // request can start.
  EXPECT_FALSE(page.read().busy);
  EXPECT_TRUE(page.read().client.has_value());
  auto tree = render();
  EXPECT_TRUE(shows(tree, "Saved. The device goes by these from its next start."));
  EXPECT_TRUE(ui::find_by_id(tree, "network-restart"));
  // New settings make new inputs: they show the device's values.
  EXPECT_EQ(editor().inputs.network_name->read().text, "Workshop");
}

// The typed name differs from the device's only by blanks at its ends. Those are trimmed before
// the comparison, unlike a password's, so no change is left to send.
TEST_F(Fixture, NothingChangedSendsNothing) {
  connect();
  render();
  type(editor().inputs.name, "  MVI-7K2Q\t");
  act([](Page& p, ui::Context<Page>& cx) { save_network_settings(p, cx); });
  settle();
  EXPECT_EQ(editor().message, "Nothing to save: nothing was changed.");
  EXPECT_EQ(sent(vi::codes::SET_NETWORK_SETTINGS), 0u);
  EXPECT_TRUE(shows(render(), "\u2717 Nothing to save: nothing was changed."));
}

// One value that must be refused. The input is picked by the keys "name", "ap", "network" and
// "password"; a key outside these would type nothing and leave the valid values in place.
struct RuleCase {
  const char* input;  // which input
  std::string text;
  const char* message;
};

// Each case first fills the form with acceptable values and then spoils a single one, so the
// message can be put down to that value.
TEST_F(Fixture, EachValueRuleIsRefusedInWordsWithNothingSent) {
  connect();
  // The name, access point password and network name lengths sit one past their limits: 30 against
  // 29, 7 against 8, 64 against 63 and 33 against 32.
  const RuleCase cases[] = {
      {"name", std::string(30, 'n'), "The name is 30 bytes, and a board's name is at most 29"},
      {"name", "tab\there", "The name has a character that isn't printable ASCII"},
      {"ap", "short12", "The password is 7 characters, and Wi-Fi needs at least 8"},
      {"ap", std::string(64, 'p'), "The password is 64 characters, and Wi-Fi takes at most 63"},
      {"ap", "pass\u00e9word", "The password has a character that isn't printable ASCII, as Wi-Fi needs"},
      {"network", std::string(33, 's'), "The network's name is 33 bytes, and Wi-Fi takes at most 32"},
      {"password", "short", "The password is 5 characters, and Wi-Fi needs at least 8"},
  };
  for (const auto& c : cases) {
    render();
    act([](Page& p, ui::Context<Page>& cx) { choose_wifi_mode(p, cx, 1); });
    // Refers to the editor's present inputs, so it's taken anew in each pass, after the render.
    const auto& in = editor().inputs;
    type(in.name, "MVI-7K2Q");
    type(in.ap_password, "marrowby-7k2q");
    type(in.network_password, "");
    type(in.network_name, "Workshop");
    if (std::string_view(c.input) == "name") type(in.name, c.text);
    if (std::string_view(c.input) == "ap") type(in.ap_password, c.text);
    if (std::string_view(c.input) == "network") type(in.network_name, c.text);
    if (std::string_view(c.input) == "password") type(in.network_password, c.text);
    act([](Page& p, ui::Context<Page>& cx) { save_network_settings(p, cx); });
    settle();
    EXPECT_EQ(editor().message, c.message) << c.text;
    // A refused value must not cost the connection.
    EXPECT_TRUE(page.read().client.has_value());
  }
  // Counted once after the loop, which covers all seven cases.
  EXPECT_EQ(sent(vi::codes::SET_NETWORK_SETTINGS), 0u);
}

TEST_F(Fixture, ResetToDefaultsSendsAResetAndShowsTheSavedNotice) {
  model([](vi::DeviceRequests& d) {
    // Set before connecting, so the first read brings "Bench" and the default name seen later can
    // come only from the reset.
    d.network.name = "Bench";
    d.network.name_is_default = false;
  });
  connect();
  act([](Page& p, ui::Context<Page>& cx) { reset_network_settings(p, cx); });
  settle();
  EXPECT_EQ(sent(vi::codes::RESET_NETWORK_SETTINGS), 1u);
  // A reset carries no values from the form.
  EXPECT_EQ(device->requests().back().body.size(), 0u);
  EXPECT_EQ(editor().settings->name, "MVI-7K2Q");
  EXPECT_TRUE(editor().network_saved);
}

// Goes from a save through the restart to a second connection, since saved settings take effect
// only when the device starts again.
TEST_F(Fixture, RestartNowAndTheDeviceReturnsWithTheNewSettingsReadAgain) {
  connect();
  render();
  act([](Page& p, ui::Context<Page>& cx) { choose_wifi_mode(p, cx, 1); });
  render();
  type(editor().inputs.network_name, "Workshop");
  act([](Page& p, ui::Context<Page>& cx) { save_network_settings(p, cx); });
  settle();
  ASSERT_TRUE(editor().network_saved);
  auto tree = render();
  auto restart = ui::find_by_id(tree, "network-restart");
  ASSERT_TRUE(restart);
  // Clicks the rendered notice's own button, which also tests its wiring. The wait is counted
  // within the click, while the restart itself is seen only later, by polling.
  restart->on_click();
  EXPECT_EQ(page.read().waits, 1u);
  ASSERT_TRUE(poll_until([&] { return host->restarts() == 1; }));
  connect();
  // One read for each connection. The second replaces the editor's state, which also takes the
  // saved notice away.
  EXPECT_EQ(sent(vi::codes::GET_NETWORK_SETTINGS), 2u);
  EXPECT_FALSE(editor().network_saved);
  ASSERT_TRUE(editor().settings);
  // The join shows that the mode and network saved before the restart are now in force.
  EXPECT_EQ(editor().settings->wifi_state, WifiState::Joined);
  EXPECT_TRUE(shows(render(), "On Workshop at 192.168.4.2"));
}

TEST_F(Fixture, OlderFirmwareThatRefusesTheRequestShowsItsTextAndNoSave) {
  // Replaces the handler before connect(), because connecting is what sends the read.
  device->on(vi::codes::GET_NETWORK_SETTINGS, [](vi::SimulatedVehicleInterface&, const vi::Request&) {
    return vi::Reply::error(vi::UNHANDLED_STATUS);
  });
  connect();
  EXPECT_FALSE(editor().settings);
  auto tree = render();
  EXPECT_TRUE(shows(tree, "\u2717 The device doesn't support this request. Its firmware may be older than this client, or "
                          "built without this module"));
  // With no settings read there is nothing to compare a change with, so the form offers no save.
  EXPECT_FALSE(ui::find_by_id(tree, "network-save"));
  EXPECT_TRUE(page.read().client.has_value());
}

TEST_F(Fixture, ALayoutMismatchSendsNothing) {
  model([](vi::DeviceRequests& d) {
    // Changes the layout value of the save request alone. The connection and its read still work,
    // and the mismatch is found before the save goes out.
    for (auto& [code, fp] : d.layouts) {
      if (code == vi::codes::SET_NETWORK_SETTINGS) fp = 0x12345678;
    }
  });
  connect();
  render();
  type(editor().inputs.name, "Garage");
  act([](Page& p, ui::Context<Page>& cx) { save_network_settings(p, cx); });
  settle();
  EXPECT_EQ(sent(vi::codes::SET_NETWORK_SETTINGS), 0u);
  ASSERT_TRUE(editor().message);
  EXPECT_NE(editor().message->find("lays out"), std::string::npos) << *editor().message;
}

// Device A's record, with its passwords, is never shown for device B, whatever B's read does.
struct SwitchCase {
  const char* what;
  std::function<void(vi::DeviceRequests&)> b_setup;
  bool b_read_ok;
};

TEST_F(Fixture, SwitchingToAnotherDeviceNeverShowsTheFirstDevicesRecord) {
  const SwitchCase cases[] = {
      {"B's read succeeds", [](vi::DeviceRequests& d) { d.network.name = "Device-B"; }, true},
      {"B's read is refused",
       [](vi::DeviceRequests& d) { d.script(vi::codes::GET_NETWORK_SETTINGS, vi::ScriptedAnswer::refuse(21)); }, false},
      {"B's read fails", [](vi::DeviceRequests& d) { d.script(vi::codes::GET_NETWORK_SETTINGS, vi::ScriptedAnswer::no_reply()); },
       false},
  };
  for (const auto& c : cases) {
    model([](vi::DeviceRequests& d) { d.network.name = "Device-A"; });
    connect(DeviceKey::location("1-1"));
    ASSERT_EQ(editor().settings->name, "Device-A");
    render();
    // Typed but not saved, so the test also covers text that exists only in A's inputs.
    type(editor().inputs.ap_password, "typed-for-A");
    // A goes; B comes (the same simulated device under another locator).
    act([](Page& p, ui::Context<Page>&) {
      p.client.reset();
      p.connected = false;
    });
    // Set up after A has been read, so the scripted answer goes to B's read. It's used up there,
    // and A can be read normally in the next case.
    model(c.b_setup);
    {
      // A short reply wait, so a silent read fails quickly.
      auto opened = open();
      opened.timeout = 200ms;
      // The locator is what makes this another device to the page. Client, locator and connected
      // are all in place before the read starts, as it works from them.
      act([&](Page& p, ui::Context<Page>& cx) {
        p.client.emplace(std::move(opened));
        p.locator = DeviceKey::location("1-2");
        p.connected = true;
        read_network_settings_after_connect(p, cx);
      });
    }
    // While B's read runs, and after it: nothing of A.
    for (int pass = 0; pass < 2; ++pass) {
      auto tree = render();
      EXPECT_FALSE(shows(tree, "Device-A")) << c.what;
      // A form without settings may have no inputs, which is as good as inputs without A's text.
      if (editor().inputs.ap_password) {
        EXPECT_NE(editor().inputs.ap_password->read().text, "typed-for-A") << c.what;
      }
      if (pass == 0) settle();
    }
    EXPECT_EQ(editor().settings.has_value(), c.b_read_ok) << c.what;
    if (c.b_read_ok) {
      EXPECT_EQ(editor().settings->name, "Device-B");
    }
    // Leaves the page without a connection, so the next case can connect as A again.
    act([](Page& p, ui::Context<Page>&) {
      p.client.reset();
      p.connected = false;
    });
  }
}

TEST_F(Fixture, AResultForADeviceThatWasReplacedIsNotShownForTheNewOne) {
  model([](vi::DeviceRequests& d) { d.network.name = "Device-A"; });
  connect(DeviceKey::location("1-1"));
  // A's save is under way when B takes its place.
  device->set_reply_delay(100ms);
  render();
  type(editor().inputs.name, "Renamed-A");
  // The save takes the client first and the device is swapped in the same step, so the loop can't
  // deliver the save's reply in between.
  act([](Page& p, ui::Context<Page>& cx) {
    save_network_settings(p, cx);
    p.connected = false;
    p.locator = DeviceKey::location("1-2");
    p.connected = true;
    // B's read finds the client lent out: it is dropped unsent, and the editor forgets A.
    read_network_settings_after_connect(p, cx);
    // Checked before the loop runs again, so it's the switch itself that clears A's settings and
    // not some later reply.
    EXPECT_FALSE(p.network.settings);
  });
  // B refuses its own read once the client is back.
  model([](vi::DeviceRequests& d) { d.script(vi::codes::GET_NETWORK_SETTINGS, vi::ScriptedAnswer::refuse(21)); });
  // The first read was A's on connecting, and the second is B's, sent once the save has given the
  // client back. Busy is waited for too, because a request is counted before the page has handled
  // its reply.
  ASSERT_TRUE(loop.drain_until([&] { return sent(vi::codes::GET_NETWORK_SETTINGS) == 2 && !page.read().busy; }));
  loop.drain();
  device->set_reply_delay(0ms);
  // A's save did go out. Only its result is kept from the page that now stands for B.
  EXPECT_EQ(sent(vi::codes::SET_NETWORK_SETTINGS), 1u);
  auto tree = render();
  EXPECT_FALSE(shows(tree, "Renamed-A"));
  EXPECT_FALSE(shows(tree, "Device-A"));
  EXPECT_FALSE(editor().settings);
  EXPECT_TRUE(shows(tree, "\u2717 A connection over Wi-Fi can't do this, as anyone with the access point's password could. "
                          "Connect over USB or Bluetooth"));
}

// Keeps the text of every payload the telemetry route would send.
class PayloadTexts final : public opentelemetry_faro::exporter::PayloadSender {
 public:
  tl::expected<void, opentelemetry_faro::exporter::CollectorError> send_payload(
      const opentelemetry_faro::exporter::TelemetryPayload& payload) override {
    auto text = opentelemetry_faro::exporter::write_telemetry_payload(payload);
    // Taken after the payload is written out, so it guards just the list, which may be filled from
    // a thread other than the test's.
    std::lock_guard lock(mutex_);
    if (text) texts_.push_back(*text);
    return {};
  }
  std::string all() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& t : texts_) out += t;
    return out;
  }

 private:
  // Mutable because all() is const and locks it too.
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

// Puts recognisable secrets through a save and a refused change, then searches the captured
// events, the ended spans and the exported payloads for them.
TEST_F(Fixture, NothingSecretReachesAnyEventSpanOrPayload) {
  std::atomic<bool> usage{true};
  auto sender = std::make_shared<PayloadTexts>();
  telemetry::PipelineConfig config;
  // Hands the pipeline the test's own sender, so the payload texts can be read back at the end.
  config.make_sender = [&] { return std::static_pointer_cast<opentelemetry_faro::exporter::PayloadSender>(sender); };
  // Reports each variable as unset, so the environment of the machine running the test can't
  // change the pipeline.
  config.env = [](const char*) { return std::optional<std::string>(); };
  // An hour keeps timed batches out of the test; the flushes below do the sending.
  config.adjust_batches = [](opentelemetry_faro::sdk::BatchConfig& c) { c.scheduled_delay = std::chrono::hours(1); };
  config.usage_data = &usage;
  auto pipeline = telemetry::build_pipeline("0123456789abcdef0123456789abcdef", std::move(config));
  auto route = telemetry::install_routing_scoped(pipeline.routing);
  ScopedCapture capture;
  connect();
  render();
  type(editor().inputs.ap_password, "ap-secret-1234");
  type(editor().inputs.name, "Name-Secret");
  act([](Page& p, ui::Context<Page>& cx) { choose_wifi_mode(p, cx, 1); });
  render();
  type(editor().inputs.network_name, "Ssid-Secret");
  type(editor().inputs.network_password, "net-secret-5678");
  act([](Page& p, ui::Context<Page>& cx) { save_network_settings(p, cx); });
  settle();
  // A refused change too: its text must not carry the value.
  type(editor().inputs.ap_password, "bad\u00e9secret");
  act([](Page& p, ui::Context<Page>& cx) { save_network_settings(p, cx); });
  settle();
  // One event is from the read on connecting and one from the save, while the refused change is
  // counted as the failure below. Asserting these first matters, as a search for secrets would
  // also pass if nothing had been captured.
  ASSERT_EQ(capture->count("Network settings"), 2u);
  ASSERT_EQ(capture->count("Network settings request failed"), 1u);
  // Mostly the beginnings of the typed values, so a shortened copy is found as well. The last one
  // isn't typed in this test at all.
  const std::string secrets[] = {"ap-secret", "Name-Secret", "Ssid-Secret", "net-secret", "bad\u00e9", "marrowby-7k2q"};
  // Searches the values of the fields as text; the message is searched apart from it.
  auto check = [&](const std::string& where, const platform::log::Fields& fields) {
    for (const auto& f : fields) {
      const auto v = platform::log::value_text(f.value);
      for (const auto& s : secrets) EXPECT_EQ(v.find(s), std::string::npos) << where << " " << f.name << "=" << v;
    }
  };
  for (const auto& e : capture->events()) {
    for (const auto& s : secrets) EXPECT_EQ(e.message.find(s), std::string::npos) << e.message;
    check(e.message, e.fields);
  }
  for (const auto& s : capture->spans_ended()) check(s.name, s.fields);
  // Both providers must be flushed before the payloads are read, or the batches would still be
  // waiting for their hour.
  ASSERT_TRUE(pipeline.providers.tracer_provider->force_flush().has_value());
  ASSERT_TRUE(pipeline.providers.logger_provider->force_flush().has_value());
  const auto payloads = sender->all();
  // Shows that the events did reach the payloads, without which the search after it would prove
  // nothing.
  EXPECT_NE(payloads.find("Network settings request failed"), std::string::npos);
  for (const auto& s : secrets) EXPECT_EQ(payloads.find(s), std::string::npos) << s;
  route.reset();
  // The first event is the read on connecting, hence "false" for changed and the access point mode
  // that was in force before the save.
  const auto ev = capture->first("Network settings");
  EXPECT_EQ(text_field(*ev, "changed"), "false");
  EXPECT_EQ(text_field(*ev, "wifi_mode"), "AccessPoint");
  EXPECT_EQ(text_field(*ev, "wifi_state"), "AccessPoint");
  EXPECT_EQ(ev->target, "marrowby_vi_gui::updater::network");
  EXPECT_EQ(editor().message, "The password has a character that isn't printable ASCII, as Wi-Fi needs");
}

// ---- the storage erase

TEST_F(Fixture, CancelSendsNothing) {
  connect();
  // The script holds the index of the button to press for each question in turn, so 1 is Cancel.
  questions.script = {1};
  act([](Page& p, ui::Context<Page>& cx) { confirm_storage_erase(p, cx); });
  loop.drain();
  ASSERT_EQ(questions.asked.size(), 1u);
  EXPECT_EQ(questions.asked[0].message, "Erase the vehicle interface's storage?");
  EXPECT_EQ(questions.asked[0].level, ui::QuestionLevel::Critical);
  EXPECT_EQ(questions.asked[0].buttons, (std::vector<std::string>{"Erase", "Cancel"}));
  questions.script = {std::nullopt};  // closed without a button
  act([](Page& p, ui::Context<Page>& cx) { confirm_storage_erase(p, cx); });
  loop.drain();
  EXPECT_EQ(sent(vi::codes::ERASE_STORAGE), 0u);
  EXPECT_TRUE(page.read().client.has_value());
}

// The setup decides how the device answers the erase, or whether it answers at all.
struct AcceptCase {
  const char* what;
  std::function<void(vi::SimulatedVehicleInterface&)> setup;
};

// A device that restarts to erase may go before it replies, so silence and a lost connection are
// taken the same way as status 0.
TEST_F(Fixture, AnAcceptedEraseLeadsToTheRestartNoticeAndTheWait) {
  const AcceptCase cases[] = {
      {"status 0", [](vi::SimulatedVehicleInterface&) {}},
      {"silence",
       [](vi::SimulatedVehicleInterface& d) {
         d.with_state<vi::DeviceRequests>([](vi::DeviceRequests& m) { m.script(vi::codes::ERASE_STORAGE, vi::ScriptedAnswer::no_reply()); });
       }},
      {"a dropped connection",
       [](vi::SimulatedVehicleInterface& d) {
         d.on(vi::codes::ERASE_STORAGE, [](vi::SimulatedVehicleInterface& dev, const vi::Request&) {
           dev.drop_link();
           return vi::Reply::none();
         });
       }},
  };
  ScopedCapture capture;
  unsigned waits = 0;
  for (const auto& c : cases) {
    connect();
    // Comes after connect(), so the requests made on connecting are answered as usual.
    c.setup(*device);
    questions.script = {0};
    act([](Page& p, ui::Context<Page>& cx) { confirm_storage_erase(p, cx); });
    loop.drain();
    settle();
    // The page's count runs on across the cases, so the expected one grows with it: 1, 2, 3.
    EXPECT_EQ(page.read().waits, ++waits) << c.what;
    // The client isn't given back, because the device behind it is restarting.
    EXPECT_FALSE(page.read().client.has_value()) << c.what;
    ASSERT_FALSE(notifications().empty());
    EXPECT_EQ(notifications().back(), "The vehicle interface is restarting to erase its storage.") << c.what;
    EXPECT_EQ(device->requests().back().body, (vi::Bytes{0})) << c.what;
    // Undoes a handler replaced by the case, or the next case would meet it too.
    vi::install_request_handlers(*device);
    // Dropping the link took the device off the bus, and in this case the test has to bring it
    // back.
    if (std::string_view(c.what) == "a dropped connection") host->plug_back();
    // The next connect() needs the device to be listed again.
    ASSERT_TRUE(poll_until([&] { return !run(usb::list_usb_devices(usb_context))->empty(); }));
  }
  EXPECT_EQ(text_field(*capture->first("Erasing the device's storage"), "flags"), "0");
}

// The first erase goes with flags 0 and is refused, which brings up the second question. Accepting
// that sends flags 1, and only then does the device restart.
TEST_F(Fixture, CodeSixteenAsksAgainAndErasesAnywayWithFlagsOne) {
  model([](vi::DeviceRequests& d) { d.store.recovery_pending = true; });
  connect();
  questions.script = {0, 0};
  act([](Page& p, ui::Context<Page>& cx) { confirm_storage_erase(p, cx); });
  loop.drain();
  // Waiting for idle alone could end before the second question has been asked.
  ASSERT_TRUE(loop.drain_until([&] { return questions.asked.size() == 2 && !page.read().busy; }));
  settle();
  EXPECT_EQ(questions.asked[1].message, "The ECU may need a recovery flash");
  EXPECT_EQ(questions.asked[1].buttons, (std::vector<std::string>{"Erase Anyway", "Cancel"}));
  ASSERT_EQ(sent(vi::codes::ERASE_STORAGE), 2u);
  EXPECT_EQ(device->requests().back().body, (vi::Bytes{1}));
  EXPECT_EQ(page.read().waits, 1u);
  ASSERT_TRUE(poll_until([&] { return host->restarts() == 1; }));
  // The erase is polled for separately, since it may finish later than the restart is counted.
  EXPECT_TRUE(poll_until([&] { return model([](vi::DeviceRequests& d) { return d.store.erases_done; }) == 1u; }));
}

// The one erase request is the refused one. Cancelling the second question sends nothing more and
// keeps the client and the connection.
TEST_F(Fixture, CodeSixteenThenCancelLeavesTheDeviceAsItWas) {
  model([](vi::DeviceRequests& d) { d.store.recovery_pending = true; });
  connect();
  questions.script = {0, 1};
  act([](Page& p, ui::Context<Page>& cx) { confirm_storage_erase(p, cx); });
  ASSERT_TRUE(loop.drain_until([&] { return questions.asked.size() == 2; }));
  // Lets the page handle the Cancel before the requests are counted.
  loop.drain();
  EXPECT_EQ(sent(vi::codes::ERASE_STORAGE), 1u);
  EXPECT_TRUE(page.read().client.has_value());
  EXPECT_TRUE(page.read().connected);
}

TEST_F(Fixture, AnotherRefusalKeepsTheDeviceConnectedWithItsText) {
  model([](vi::DeviceRequests& d) { d.store.job_running = true; });
  connect();
  // Called directly, which skips the question and leaves just the handling of the refusal to test.
  act([](Page& p, ui::Context<Page>& cx) { erase_storage(p, cx, EraseFlags{0}); });
  settle();
  ASSERT_FALSE(notifications().empty());
  EXPECT_EQ(notifications().back(), "Could not erase the storage: A job is running. Cancel it, or wait for it to end, first");
  EXPECT_TRUE(page.read().client.has_value());
  // No restart is coming after a refusal, so the page must not start waiting for one.
  EXPECT_EQ(page.read().waits, 0u);
  // The connection still works.
  act([](Page& p, ui::Context<Page>& cx) { reset_network_settings(p, cx); });
  settle();
  EXPECT_EQ(sent(vi::codes::RESET_NETWORK_SETTINGS), 1u);
}

// As with the save, the mismatch is in one request's layout only, so the page connects and the
// erase is stopped before sending.
TEST_F(Fixture, AnEraseLayoutMismatchSendsNothing) {
  model([](vi::DeviceRequests& d) {
    for (auto& [code, fp] : d.layouts) {
      if (code == vi::codes::ERASE_STORAGE) fp = 0x01020304;
    }
  });
  connect();
  act([](Page& p, ui::Context<Page>& cx) { erase_storage(p, cx, EraseFlags{0}); });
  settle();
  EXPECT_EQ(sent(vi::codes::ERASE_STORAGE), 0u);
  ASSERT_FALSE(notifications().empty());
  EXPECT_NE(notifications().back().find("Could not erase the storage: The device's firmware lays out"), std::string::npos);
  EXPECT_TRUE(page.read().client.has_value());
}

// Covers the two states that keep the device from an erase: a request of the page's own, and an
// update.
TEST_F(Fixture, NoEraseWhileANetworkRequestRunsOrAnUpdateHoldsTheDevice) {
  connect();
  // Long enough for the reset to be still running when the erase is tried.
  device->set_reply_delay(50ms);
  act([](Page& p, ui::Context<Page>& cx) {
    reset_network_settings(p, cx);
    EXPECT_TRUE(p.busy);
    erase_storage(p, cx, EraseFlags{0});
  });
  settle();
  act([](Page& p, ui::Context<Page>& cx) {
    // Set by hand, with no real update running, so the flag alone must stop both calls.
    p.updating = true;
    erase_storage(p, cx, EraseFlags{0});
    request_network_settings(p, cx, NetworkRequest{NetworkRequest::Read{}});
    // A call that is turned away must not mark the page busy, as no reply would come to clear it.
    EXPECT_FALSE(p.busy);
  });
  loop.drain();
  EXPECT_EQ(sent(vi::codes::ERASE_STORAGE), 0u);
  // This is the read from connecting; the one asked for during the update was not sent.
  EXPECT_EQ(sent(vi::codes::GET_NETWORK_SETTINGS), 1u);
}

}  // namespace
