/*
 * Checks the pieces that telemetry is set up from, then the process-wide set-up itself. The
 * earlier tests call the builders directly: id texts, session ids, the meta record, the resource,
 * and a pipeline over a fake sender. Where environment variables matter, a lookup function over a
 * map answers for them, so a test decides what each name holds. The last test drives
 * init_telemetry and shutdown_telemetry, whose state belongs to the whole process, so it needs a
 * process in which nothing has set telemetry up before.
 */
#include "fake_collector.hpp"
#include "marrowby_vi_gui/settings.hpp"
#include "marrowby_vi_gui/telemetry/panic.hpp"
#include "marrowby_vi_gui/telemetry/pipeline.hpp"
#include "marrowby_vi_gui/telemetry/telemetry.hpp"
#include "platform/log/testing/capture.hpp"
#include "platform/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <map>

namespace marrowby_vi_gui::telemetry {
namespace {

using opentelemetry_faro::otlp::AnyValue;

// The accepted spellings are 32 bare digits, the hyphenated form, that form in braces, and that
// form after urn:uuid: in either case; they all come out hyphenated and in lower case. The rejects
// sit close to them: 31 digits, a g as the last digit, one hyphen missing, an opening brace
// without its partner.
TEST(InstallationIdText, UuidFormsAndEverythingElse) {
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {"0123456789ABCDEF0123456789abcdef", "01234567-89ab-cdef-0123-456789abcdef"},
      {"01234567-89ab-cdef-0123-456789ABCDEF", "01234567-89ab-cdef-0123-456789abcdef"},
      {"{01234567-89ab-cdef-0123-456789abcdef}", "01234567-89ab-cdef-0123-456789abcdef"},
      {"urn:uuid:01234567-89ab-cdef-0123-456789abcdef", "01234567-89ab-cdef-0123-456789abcdef"},
      {"URN:UUID:01234567-89ab-cdef-0123-456789abcdef", "01234567-89ab-cdef-0123-456789abcdef"},
      {"ABC", "unknown"},
      {"", "unknown"},
      {std::nullopt, "unknown"},
      {"0123456789abcdef0123456789abcde", "unknown"},
      {"0123456789abcdef0123456789abcdeg", "unknown"},
      {"01234567-89ab-cdef-0123456789abcdef", "unknown"},
      {"0123456789ab-cdef-0123-456789abcdef", "unknown"},
      {"{01234567-89ab-cdef-0123-456789abcdef", "unknown"},
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(installation_id_text(id), text) << id.value_or("<none>");
  // A Settings without an id must fall back just as a missing text does.
  Settings settings;
  EXPECT_EQ(installation_id_text(settings), "unknown");
  settings.installation_id = "0123456789ABCDEF0123456789abcdef";
  EXPECT_EQ(installation_id_text(settings), "01234567-89ab-cdef-0123-456789abcdef");
  EXPECT_EQ(device_uuid_text("01234567-89AB-cdef-0123-456789abcdef"), "01234567-89ab-cdef-0123-456789abcdef");
  EXPECT_EQ(device_uuid_text("not a uuid"), "unknown");
}

TEST(Setup, SessionIdsAreFreshSixteenHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto id = make_session_id();
    ASSERT_EQ(id.size(), 16u);
    // Upper-case digits are not in the list, so they would fail here too.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  // A set drops repeats, so 50 entries after 50 inserts mean that no two ids were equal.
  EXPECT_EQ(seen.size(), 50u);
}

// The record is compared as one whole text, so the order of the keys is pinned along with the
// values. ABC comes out unchanged because make_meta writes the id it is given;
// installation_id_text is what would turn it into "unknown".
TEST(Setup, MetaRecordHoldsWhatTheCollectorIsTold) {
  auto m = make_meta("ABC", "00000000000000ff", OsFacts{"Windows", "10.0.22631"});
  opentelemetry_faro::exporter::TelemetryPayload p;
  p.meta = std::make_shared<const opentelemetry_faro::exporter::Meta>(m);
  EXPECT_EQ(*opentelemetry_faro::exporter::write_telemetry_payload(p),
            R"({"meta":{"sdk":{"name":"marrowby-vi-app","version":"0.5.1"},)"
            R"("app":{"name":"Marrowby Vehicle Interface","version":"0.5.1","environment":"production","installationId":"ABC"},)"
            R"("session":{"id":"00000000000000ff"},"os":{"name":"Windows","version":"10.0.22631"}}})");
  // The real facts differ from machine to machine, so only their presence can be checked.
  auto os = read_os_facts();
  EXPECT_FALSE(os.name.empty());
  EXPECT_FALSE(os.version.empty());
}

// The variable's service.name loses to the app's own name, while team, which the app does not set,
// comes through from the same variable.
TEST(Setup, ResourceIsTheDefaultOneWithTheServiceSet) {
  std::map<std::string, std::string> vars{{"OTEL_RESOURCE_ATTRIBUTES", "service.name=other,team=tools"}};
  auto r = app_resource([&](const char* n) -> std::optional<std::string> {
    auto it = vars.find(n);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  EXPECT_EQ(*r.get("service.name"), AnyValue("marrowby-vi-app"));
  EXPECT_EQ(*r.get("service.version"), AnyValue("0.5.1"));
  EXPECT_EQ(*r.get("team"), AnyValue("tools"));
  EXPECT_EQ(*r.get("telemetry.sdk.name"), AnyValue("opentelemetry"));
  EXPECT_EQ(r.get("os.type"), nullptr);
}

TEST(Setup, PipelineReadsTheStandardVariables) {
  std::map<std::string, std::string> vars{{"OTEL_BSP_SCHEDULE_DELAY", "2000"}, {"OTEL_BLRP_MAX_QUEUE_SIZE", "7"}};
  PipelineConfig config;
  config.make_sender = [] { return std::make_shared<testing::FakeSender>(); };
  config.env = [&](const char* n) -> std::optional<std::string> {
    auto it = vars.find(n);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  auto p = build_pipeline("id", config);
  // The casts reach config() through the base pointers and give null if another kind of processor
  // was installed, which the ASSERT below catches before either is used.
  auto* spans = dynamic_cast<opentelemetry_faro::sdk::BatchSpanProcessor*>(p.providers.tracer_provider->processors().at(0).get());
  auto* logs = dynamic_cast<opentelemetry_faro::sdk::BatchLogProcessor*>(p.providers.logger_provider->processors().at(0).get());
  ASSERT_TRUE(spans && logs);
  EXPECT_EQ(spans->config().scheduled_delay, std::chrono::milliseconds(2000));
  EXPECT_EQ(logs->config().max_queue_size, 7u);
  // No batch size was given, yet it is 7: a batch may not be larger than the queue it is taken
  // from.
  EXPECT_EQ(logs->config().max_export_batch_size, 7u);
  // The 2000 ms above was set for spans only, so the log delay keeps its own value.
  EXPECT_EQ(logs->config().scheduled_delay, std::chrono::milliseconds(1000));
  ASSERT_TRUE(p.meta_slot->get());
  EXPECT_EQ(p.meta_slot->get()->app.installation_id, "id");
}

// The process-wide set-up: runs once per test process (ctest runs each test on its own).
TEST(InitTelemetry, FillsTheSlotOnceAndReportsTaskPanics) {
  EXPECT_EQ(telemetry_providers(), nullptr);
  shutdown_telemetry();  // nothing to do yet

  std::atomic<int> previous_calls{0};
  // Installed ahead of init_telemetry, which must keep the hook it finds and call it after its own
  // report. The counter shows this further down.
  platform::runtime::set_panic_hook([&](const platform::runtime::PanicInfo&) { previous_calls++; });
  init_telemetry("0123456789abcdef0123456789abcdef", false);
  EXPECT_FALSE(usage_data_enabled.load());
  const auto* first = telemetry_providers();
  ASSERT_NE(first, nullptr);
  // A second call must leave the first providers in place, whatever its arguments.
  init_telemetry("other", true);
  EXPECT_EQ(telemetry_providers(), first);

  // A task that throws: the report runs, then the hook that was there before, and the app
  // goes on.
  platform::log::testing::ScopedCapture cap;
  {
    // The runtime lives only in this block, so it is gone before the counter and the captured log
    // are read.
    auto rt = platform::runtime::Runtime::start({2, 1}).value();
    auto job = rt->spawn_blocking([]() -> int { throw std::runtime_error("bad index"); });
    auto result = job.join_blocking();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is_panic());
  }
  EXPECT_EQ(previous_calls.load(), 1);
  auto e = cap->first("The app panicked");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->level, platform::log::Level::Error);
  EXPECT_EQ(e->target, "marrowby_vi_gui::telemetry");
  // Reported at the place the job was spawned from.
  const auto panic = platform::log::testing::text_field(*e, "panic");
  EXPECT_TRUE(panic.starts_with("panicked at ")) << panic;
  EXPECT_NE(panic.find("setup_test.cpp:"), std::string::npos) << panic;
  EXPECT_TRUE(panic.ends_with(":\nbad index")) << panic;

  shutdown_telemetry();
  // Reads through the pointer taken earlier, so shutdown_telemetry has to leave the providers
  // alive and only shut them down.
  EXPECT_TRUE(first->tracer_provider->is_shut_down());
  EXPECT_TRUE(first->logger_provider->is_shut_down());
  // The hook set at the top refers to previous_calls, a local of this test, so no hook may stay
  // behind when the test returns.
  platform::runtime::set_panic_hook(nullptr);
}

}  // namespace
}  // namespace marrowby_vi_gui::telemetry
