// The typed System requests against the simulated vehicle interface over in-memory link halves.
#include "../sim_fixture.hpp"

#include "marrowby_vi_client/protocol/system/requests.hpp"

#include <platform/log/testing/capture.hpp>

using namespace protocol_test;
using namespace marrowby_vi_client::protocol;
using namespace marrowby_vi_client::protocol::system;
using platform::log::testing::ScopedCapture;
using platform::log::testing::text_field;

namespace {

// Tests reach the simulated device through the inherited transport and alter its behaviour with
// model(...), so a request runs from encoding to decoding. answer_raw is for replies that are
// wrong in their framing, where a scripted status and body would not do.
struct SystemRequestsTest : SimFixture {
  // Answers `code` with a payload given whole (even shorter than the reply head).
  void answer_raw(std::uint16_t code, Bytes payload) {
    // The handler holds its own copy of the payload, because it runs when a request arrives, after
    // answer_raw has returned.
    device_sim->on(code, [payload](sim::SimulatedVehicleInterface&, const sim::Request&) { return sim::Reply::payload(payload); });
  }
};

TEST_F(SystemRequestsTest, VersionsWithAndWithoutExtraBytes) {
  auto v = block_on(get_versions(*transport));
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (DeviceVersions{1, 4, 2, 3}));
  EXPECT_EQ(v->text(), "1.4.2");

  // 70000 doesn't fit in 16 bits: a patch number cut to two bytes would show as 1.4.4464. The four
  // tail bytes stand after the fixed record and must not disturb it.
  model([](sim::DeviceRequests& d) {
    d.version_patch = 70000;
    d.versions_tail = {9, 9, 9, 9};
  });
  EXPECT_EQ(block_on(get_versions(*transport))->text(), "1.4.70000");

  // The capture has to exist before the failing request, or its log event would be missed.
  ScopedCapture cap;
  // The first two bytes are the reply head. What follows reads as 1, 2 and 3 in little-endian
  // fields of 2, 2 and 4 bytes, but the lone last byte leaves the record too short, so no partial
  // version may come back.
  answer_raw(sim::codes::GET_VERSIONS, {0, 0, 1, 0, 2, 0, 3, 0, 0, 0, 4});  // 9 data bytes
  auto short_reply = block_on(get_versions(*transport));
  ASSERT_FALSE(short_reply);
  EXPECT_EQ(short_reply.error().message(), "The received frame was invalid");
  // The failure is both returned and logged, with the error text in the field "e".
  auto logged = cap->first("get_versions");
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->level, platform::log::Level::Error);
  EXPECT_EQ(logged->target, "marrowby_vi_client::protocol::system");
  EXPECT_EQ(text_field(*logged, "e"), "The received frame was invalid");
}

// Bytes beyond the fixed part of a record are kept in `rest`, not dropped and not treated as an
// error, so a device may send longer records than the client knows.
TEST_F(SystemRequestsTest, RecordsAreTakenOverWithWhatFollows) {
  model([](sim::DeviceRequests& d) {
    d.set_mac({0x24, 0x6F, 0x28, 0xAA, 0xBB, 0xCC});
    d.system_info_tail = {7, 8};
    d.boot_images_tail = {1};
  });
  auto info = block_on(get_system_info(*transport));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mac_address(), (std::array<std::uint8_t, 6>{0x24, 0x6F, 0x28, 0xAA, 0xBB, 0xCC}));
  // Index 57 is the last of the 58 fixed bytes. Together with `rest` starting at 7, it pins the
  // border between the record and its tail, where an off-by-one would show.
  EXPECT_EQ(info->bytes[57], 57);
  EXPECT_EQ(info->rest, (Bytes{7, 8}));

  auto boot = block_on(get_boot_images(*transport));
  ASSERT_TRUE(boot);
  EXPECT_EQ(boot->bootloader_digest()[0], 0xB0);
  // The same border check for the 64-byte boot record: byte 0 is 0xB0 and byte 63 is 0xB0 ^ 63, or
  // 0x8F.
  EXPECT_EQ(boot->bytes[63], 0xB0 ^ 63);
  EXPECT_EQ(boot->rest, (Bytes{1}));

  model([](sim::DeviceRequests& d) {
    d.firmware_state = 1;
    d.firmware_state_wait_ms = 750;
    d.recovery_major = 2;
    d.recovery_minor = 1;
    d.recovery_patch = 5;
  });
  auto state = block_on(read_firmware_state(*transport));
  ASSERT_TRUE(state);
  // Two layers are unwrapped here: the outer result says whether the request worked, and the inner
  // optional whether the device supports a firmware state.
  ASSERT_TRUE(*state);
  EXPECT_EQ(**state, (FirmwareState{1, 750, 0, FirmwareVersion{2, 1, 5}}));
}

TEST_F(SystemRequestsTest, ShortOrMalformedRecordsAreInvalidFrames) {
  struct Case {
    std::uint16_t code;
    Bytes payload;
    // Wrapping each call in a function that returns bool lets one table hold requests whose
    // results have different types.
    std::function<bool(Transport&)> fails_invalid;
  };
  // The order of the checks matters: error() is read only after the result is known to have
  // failed, and the transport error only after it is known to be there. A refusal by the device
  // would not pass.
  auto invalid = [](const auto& r) { return !r && r.error().as_transport() && *r.error().as_transport() == TransportError::invalid_frame(); };
  // These sizes include the two-byte reply head. So 59, 65 and 15 leave 57, 63 and 13 data bytes,
  // each one short of its record of 58, 64 and 14 bytes. `one` is shorter than the head itself.
  Bytes info59(59, 0), boot65(65, 0), state15(15, 0), state_bad(16, 0), one{0};
  // Byte 2 is the first after the head, the state. The payload has its full 16 bytes, so it is the
  // value 3 that must be rejected, not the length.
  state_bad[2] = 3;
  const Case cases[] = {
      {sim::codes::GET_SYSTEM_INFO, info59, [&](Transport& t) { return invalid(block_on(get_system_info(t))); }},
      {sim::codes::GET_BOOT_IMAGES, boot65, [&](Transport& t) { return invalid(block_on(get_boot_images(t))); }},
      {sim::codes::GET_FIRMWARE_STATE, state15, [&](Transport& t) { return invalid(block_on(get_firmware_state(t))); }},
      {sim::codes::GET_FIRMWARE_STATE, state_bad, [&](Transport& t) { return invalid(block_on(get_firmware_state(t))); }},
      {sim::codes::IDENTIFY, one, [&](Transport& t) { return invalid(block_on(identify_device(t))); }},
      {sim::codes::GET_VERSIONS, one, [&](Transport& t) { return invalid(block_on(get_versions(t))); }},
  };
  // The cases share one transport, so this also requires that an invalid reply leaves the link
  // usable for the next request.
  for (const auto& c : cases) {
    answer_raw(c.code, c.payload);
    EXPECT_TRUE(c.fails_invalid(*transport)) << c.code << " " << c.payload.size();
  }
}

TEST_F(SystemRequestsTest, RefusedReadsCarryTheCodeWithoutDetail) {
  // For a prepare request the body byte 0x01 would decode to a refusal detail. A plain read must
  // drop it and keep just the status.
  model([](sim::DeviceRequests& d) { d.script(sim::codes::GET_SYSTEM_INFO, sim::ScriptedAnswer::refuse(30, {0x01})); });
  auto r = block_on(get_system_info(*transport));
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().as_device());
  // 30 has no name in the client, so the name carries the number, and `raw` keeps it for callers.
  EXPECT_EQ(r.error().as_device()->code.name(), "Unknown(30)");
  EXPECT_EQ(r.error().as_device()->raw, 30);
  EXPECT_FALSE(r.error().as_device()->detail);

  // Firmware state: "unsupported" is an answer to the decoded read, an error to the raw one.
  model([](sim::DeviceRequests& d) { d.firmware_state_supported = false; });
  auto raw = block_on(get_firmware_state(*transport));
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().as_device()->code, DeviceErrorCode::Unsupported);
  auto decoded = block_on(read_firmware_state(*transport));
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(*decoded);
  // A refusal with another code must stay an error, even while the device still reports the state
  // as unsupported: the scripted answer comes before the modelled one. Turning each refusal into
  // an empty answer would hide a locked device.
  model([](sim::DeviceRequests& d) { d.script(sim::codes::GET_FIRMWARE_STATE, sim::ScriptedAnswer::refuse(254)); });
  EXPECT_EQ(block_on(read_firmware_state(*transport)).error().as_device()->code, DeviceErrorCode::Locked);
}

TEST_F(SystemRequestsTest, IdentifySendsItsArgument) {
  ASSERT_TRUE(block_on(identify_device(*transport)));
  EXPECT_EQ(model([](sim::DeviceRequests& d) { return d.identify_argument; }), 10);
  // The model shows what the device understood, and this shows what was sent: a body of the single
  // byte 10.
  EXPECT_EQ(device_sim->requests().back().body, (Bytes{10}));
  model([](sim::DeviceRequests& d) { d.script(sim::codes::IDENTIFY, sim::ScriptedAnswer::refuse(21)); });
  EXPECT_EQ(block_on(identify_device(*transport)).error().message(),
            "A connection over Wi-Fi can't do this, as anyone with the access point's password could. Connect over USB or Bluetooth");
}

TEST_F(SystemRequestsTest, LastUpdateLogsARollback) {
  ScopedCapture cap;
  // Without a rollback the request must stay silent, so the count below is taken before the model
  // is changed.
  ASSERT_EQ(block_on(get_last_update(*transport))->rollback, RollbackCause::None);
  EXPECT_EQ(cap->count("The device rolled back its last update"), 0u);
  // The 15 bytes read as cause 3 (Panicked), version 1, 4 and 2 in 2, 2 and 4 bytes, then 0, reset
  // reason 7, and a four-byte count: 12 + 2 * 256 = 524.
  model([](sim::DeviceRequests& d) { d.last_update = {3, 1, 0, 4, 0, 2, 0, 0, 0, 0, 7, 12, 2, 0, 0}; });
  auto last = block_on(get_last_update(*transport));
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, (LastUpdate{RollbackCause::Panicked, FirmwareVersion{1, 4, 2}, 0, 7, 524}));
  auto e = cap->first("The device rolled back its last update");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->level, platform::log::Level::Warn);
  EXPECT_EQ(text_field(*e, "rollback"), "Panicked");
  EXPECT_EQ(text_field(*e, "version"), "1.4.2");
  EXPECT_EQ(text_field(*e, "reset_reason"), "7");
  EXPECT_EQ(text_field(*e, "count"), "524");
  // Just the cause changes, and the other bytes stay valid. An unknown cause makes the whole
  // record invalid instead of passing through as a number.
  model([](sim::DeviceRequests& d) { d.last_update[0] = 7; });
  EXPECT_EQ(block_on(get_last_update(*transport)).error().message(), "The received frame was invalid");
}

// ---- restarts

TEST_F(SystemRequestsTest, RestartAgainstASilentDeviceSucceedsAfterItsWait) {
  // A restarting device may be gone before it can answer, so silence until the wait ends counts as
  // success. The 50 ms keeps the test short.
  model([](sim::DeviceRequests& d) { d.script(sim::codes::RESTART, sim::ScriptedAnswer::no_reply()); });
  auto r = block_on(restart_device(std::move(*transport), false, RestartTiming{std::chrono::milliseconds(50)}));
  EXPECT_TRUE(r);
  EXPECT_FALSE(*transport);  // consumed
  // Success alone would not prove that anything was sent, as silence gives the same result.
  EXPECT_EQ(sent(sim::codes::RESTART), 1u);
}

// The wait runs from the moment the restart is handed over: a write queue that stays full (a
// device that takes no more bytes) cannot hold the restart past it.
TEST_F(SystemRequestsTest, RestartWaitCoversAFullWriteQueue) {
  // Writes must stall before the first send, or the frames would drain and the queue would never
  // fill.
  device->stall_writes(true);
  // One frame stuck in the writer and eight queued behind it: the queue is full.
  std::vector<marrowby_vi_client::protocol::PendingRequest> queued;
  for (int i = 0; i < 9; ++i) {
    auto p = send(Bytes{0x00, 0x05});
    // All nine sends have to be accepted. The restart is then the tenth frame, and the first to
    // find no room.
    ASSERT_TRUE(p) << i;
    queued.push_back(std::move(*p));
  }
  // The flag is set by the coroutine while this thread polls it, so it is atomic, and shared
  // ownership keeps it alive for whichever finishes last.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The lambda captures nothing and takes what it needs as parameters. A coroutine's frame holds
  // its parameters but not the captures of its lambda, which could be gone once it resumes.
  auto restart = [](Transport t, std::shared_ptr<std::atomic<bool>> done) -> asio::awaitable<bool> {
    auto op = restart_device(std::move(t), false, RestartTiming{std::chrono::milliseconds(100)});
    auto r = co_await std::move(op);
    done->store(true);
    co_return r.has_value();
  };
  auto handle = spawn(restart(std::move(*transport), done));
  // The restart should end after about 100 ms. The 10 s is an upper bound for slow machines, not a
  // measure of the wait.
  EXPECT_TRUE(eventually([&] { return done->load(); }, 10s));
  if (!done->load()) device->stall_writes(false);  // let the old behaviour end the test
  auto joined = block_on(handle.join());
  ASSERT_TRUE(joined);
  // The caller sees success just as with a silent device, so a successful restart doesn't prove
  // that the request reached it.
  EXPECT_TRUE(*joined);
  EXPECT_EQ(sent(sim::codes::RESTART), 0u);  // it never got out
}

TEST_F(SystemRequestsTest, RestartIntoBootLeavesTheBus) {
  // With 20 s to spare, the device's answer has ample time to arrive before the wait could end the
  // call.
  auto r = block_on(restart_device(std::move(*transport), true, RestartTiming{std::chrono::seconds(20)}));
  EXPECT_TRUE(r);
  // The host may notice that the device left the bus a little after the reply, so this is polled,
  // while the device's own counter is read directly.
  EXPECT_TRUE(eventually([&] { return host->boot_restarts() == 1; }));
  EXPECT_EQ(model([](sim::DeviceRequests& d) { return d.boot_restarts; }), 1u);
}

TEST_F(SystemRequestsTest, RestartRefusedOrMalformedIsAnError) {
  model([](sim::DeviceRequests& d) { d.script(sim::codes::RESTART, sim::ScriptedAnswer::refuse(20)); });
  // A refusal that arrives within the wait must end the call as an error, although silence would
  // have been a success.
  auto refused = block_on(restart_device(std::move(*transport), false, RestartTiming{std::chrono::seconds(20)}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().as_device()->code, DeviceErrorCode::JobRunning);
  EXPECT_EQ(host->restarts(), 0u);
}

TEST_F(SystemRequestsTest, RestartWithAShortReplyIsInvalid) {
  // One byte is less than the reply head. A broken reply is not the same as no reply, so it must
  // not pass as a restart.
  answer_raw(sim::codes::RESTART, {0});
  auto r = block_on(restart_device(std::move(*transport), false, RestartTiming{std::chrono::seconds(20)}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "The received frame was invalid");
}

// ---- the update requests

TEST_F(SystemRequestsTest, PrepareUpdateSendsItsBodyAndReadsTheWindow) {
  // The returned 4 is the window that the device offers. An empty image gives CRC 0 and length 0,
  // so of the three values checked next just the flags differ from zero.
  ASSERT_EQ(block_on(prepare_update(*transport, {}, {}, update_flags::SIGNED)), 4);
  auto prepared = model([](sim::DeviceRequests& d) { return std::tuple(d.update.crc, d.update.length, d.update.flags); });
  EXPECT_EQ(prepared, std::tuple(0u, 0u, std::uint8_t{2}));
  const auto expected_body = prepare_update_body({}, {}, 2);
  EXPECT_EQ(device_sim->requests().back().body, Bytes(expected_body.begin(), expected_body.end()));

  // Status 0 accepts the request, so these bodies test how the window is read: a missing or zero
  // window counts as 1, since 0 would allow no block at all, and bytes after the first are
  // ignored.
  for (auto [body, window] : {std::pair(Bytes{0}, 1), std::pair(Bytes{}, 1), std::pair(Bytes{4}, 4), std::pair(Bytes{2, 9}, 2)}) {
    model([b = body](sim::DeviceRequests& d) { d.script(sim::codes::PREPARE_UPDATE, sim::ScriptedAnswer::refuse(0, b)); });
    EXPECT_EQ(block_on(prepare_update(*transport, {}, {}, 0)), window);
  }
}

TEST_F(SystemRequestsTest, PrepareUpdateRefusalIsDecodedAndLoggedOnce) {
  ScopedCapture cap;
  // For this request the body 0x01 decodes to SignedAndEncrypted. Its text is joined to that of
  // status 11 with a colon, whether or not the two fit together.
  model([](sim::DeviceRequests& d) { d.script(sim::codes::PREPARE_UPDATE, sim::ScriptedAnswer::refuse(11, {0x01})); });
  const Bytes image(300, 0x11);
  auto r = block_on(prepare_update(*transport, image, {}, 0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "The update read back from flash doesn't match what was written, so it wasn't activated: SIGNED can't be combined with ENCRYPTED");
  auto events = cap->with_message("The device refused the update: " + r.error().message());
  // The decoded error passes through several steps, and exactly one of them may log it.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(text_field(events[0], "request"), "System(PrepareUpdate)");
  EXPECT_EQ(text_field(events[0], "size"), "300");
  // The image is 300 bytes of 0x11 and has no update header, so the event leaves the version out
  // rather than giving a made-up one.
  EXPECT_EQ(events[0].field("version"), nullptr);

  // The device's own refusal of flags it doesn't know.
  auto flags = block_on(prepare_update(*transport, image, {}, 0x04));
  // The scripted refusal was used up by the first call, so this answer comes from the model's own
  // check of the flags.
  EXPECT_EQ(flags.error().message(),
            "The request data was malformed, or held a value the device doesn't know: the flags hold bits 0x04, which this firmware doesn't know");
}

TEST_F(SystemRequestsTest, FinaliseUpdateCutShortDetailKeepsTheCode) {
  ScopedCapture cap;
  // Tag 0 announces a CRC mismatch, but 0x85 has its top bit set, which promises another byte that
  // never comes. The detail is given up and status 5 survives.
  model([](sim::DeviceRequests& d) { d.script(sim::codes::FINALISE_UPDATE, sim::ScriptedAnswer::refuse(5, {0x00, 0x85})); });
  auto r = block_on(finalise_update(*transport));
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().as_device());
  EXPECT_EQ(r.error().as_device()->code, DeviceErrorCode::UpdateFinalisationIncorrectCrcOrHmac);
  EXPECT_FALSE(r.error().as_device()->detail);
  auto e = cap->first("The device refused the update: Attempt to finalise invalid crc or hmac");
  ASSERT_TRUE(e);
  EXPECT_EQ(text_field(*e, "request"), "System(FinaliseUpdate)");
  EXPECT_EQ(e->field("detail"), nullptr);

  // Nothing prepared on the device: its own refusal. Accepted: the body as it came.
  EXPECT_EQ(block_on(finalise_update(*transport)).error().as_device()->code, DeviceErrorCode::AttemptToWriteMissingUpdate);
  // Status 0 means accepted, and the caller gets the body without the reply head.
  model([](sim::DeviceRequests& d) { d.script(sim::codes::FINALISE_UPDATE, sim::ScriptedAnswer::refuse(0, {5, 6})); });
  EXPECT_EQ(block_on(finalise_update(*transport)), (Bytes{5, 6}));
}

}  // namespace
