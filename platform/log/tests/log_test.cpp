#include "platform/error.hpp"
#include "platform/log/log.hpp"
#include "platform/log/testing/capture.hpp"
#include "platform/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace platform::log;
using platform::log::testing::ScopedCapture;
using platform::log::testing::text_field;

namespace {

TEST(Log, EventsCarryLevelTargetMessageAndTypedFields) {
  ScopedCapture cap;
  MVI_WARN("marrowby_vi_client::transport", "No pending request for response, discarding",
           {"request_id", std::uint8_t{42}}, {"inner", false}, {"ratio", 0.5}, {"name", "x"}, {"delta", -3});
  auto e = cap->first("No pending request for response, discarding");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->level, Level::Warn);
  EXPECT_EQ(e->target, "marrowby_vi_client::transport");
  EXPECT_EQ(std::get<std::uint64_t>(*e->field("request_id")), 42u);
  EXPECT_EQ(std::get<bool>(*e->field("inner")), false);
  EXPECT_EQ(std::get<std::int64_t>(*e->field("delta")), -3);
  EXPECT_EQ(text_field(*e, "ratio"), "0.5");
  EXPECT_EQ(text_field(*e, "name"), "x");
  EXPECT_EQ(e->field("absent"), nullptr);
  EXPECT_NE(e->location.line(), 0u);
}

TEST(Log, NothingIsBuiltWithoutASubscriber) {
  int evaluated = 0;
  auto expensive = [&] {
    ++evaluated;
    return std::string("x");
  };
  MVI_INFO("t", "m", {"f", expensive()});
  EXPECT_EQ(evaluated, 0);
  Span s(Level::Info, "t", "span");
  EXPECT_EQ(s.id(), 0u);
  ScopedCapture cap(Level::Info);
  MVI_DEBUG("t", "below the level", {"f", expensive()});
  EXPECT_EQ(evaluated, 0);
  MVI_INFO("t", "m", {"f", expensive()});
  EXPECT_EQ(evaluated, 1);
}

TEST(Log, SpansNestOnTheirThreadAndTakeAnExplicitParentAcrossThreads) {
  ScopedCapture cap;
  SpanId outer_id;
  {
    Span outer(Level::Info, "marrowby_vi_gui::updater", "firmware_update", {{"step", 1}});
    outer_id = outer.id();
    ASSERT_NE(outer_id, 0u);
    auto entered = outer.enter();
    MVI_INFO("marrowby_vi_gui::updater", "inside");
    std::thread([&] {
      MVI_INFO("marrowby_vi_gui::updater", "other thread, no parent");
      MVI_LOG(Level::Info, "marrowby_vi_gui::updater", "other thread, explicit");
      event(Level::Info, "marrowby_vi_gui::updater", "explicit parent", {}, outer_id);
    }).join();
    outer.record({"to", "1.2.0"});
  }
  EXPECT_EQ(cap->first("inside")->parent, outer_id);
  EXPECT_EQ(cap->first("other thread, no parent")->parent, 0u);
  EXPECT_EQ(cap->first("explicit parent")->parent, outer_id);
  auto ended = cap->spans_ended();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].name, "firmware_update");
  ASSERT_NE(ended[0].field("to"), nullptr);
  EXPECT_EQ(value_text(*ended[0].field("to")), "1.2.0");
  MVI_INFO("t", "after");
  EXPECT_EQ(cap->first("after")->parent, 0u);
}

TEST(Log, EventsFromRuntimeThreadsNameTheirThread) {
  ScopedCapture cap;
  auto rt = platform::runtime::Runtime::start({.io_threads = 2}).value();
  rt->spawn([]() -> asio::awaitable<void> {
      MVI_INFO("t", "from the runtime");
      co_return;
    }())
      .join_blocking();
  EXPECT_EQ(cap->first("from the runtime")->thread_name, "marrowby-vi-io");
}

TEST(Log, ARemovedSubscriberHearsNothingMore) {
  auto cap = std::make_shared<platform::log::testing::Capture>();
  {
    auto handle = add_subscriber(cap);
    MVI_INFO("t", "one");
  }
  MVI_INFO("t", "two");
  EXPECT_EQ(cap->count("one"), 1u);
  EXPECT_EQ(cap->count("two"), 0u);
}

struct Inner {
  std::string message() const { return "The connection to the device closed"; }
  std::string log_form() const { return "Closed"; }
};

TEST(ErrorScheme, AWrappingErrorAddsItsCause) {
  static_assert(platform::error::Error<Inner>);
  EXPECT_EQ(platform::error::with_cause("Could not open the device", Inner{}),
            "Could not open the device: The connection to the device closed");
}

}  // namespace
