#include "marrowby_vi_gui/ui/entity.hpp"

#include <gtest/gtest.h>

namespace marrowby_vi_gui::ui {
namespace {

struct Counter {
  int value = 0;
};

struct Mirror {
  int seen = 0;
  int notified = 0;
  Subscription sub;
};

class EntityTest : public ::testing::Test {
 protected:
  QueueUiLoop loop;
  App app{loop};
};

TEST_F(EntityTest, UpdateChangesStateAndReturnsTheResult) {
  auto c = app.new_entity(Counter{});
  int r = c.update([](Counter& s, Context<Counter>&) { return ++s.value; });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(c.read().value, 1);
}

TEST_F(EntityTest, ObserversRunAfterTheOutermostUpdateAndStopWithTheSubscription) {
  auto c = app.new_entity(Counter{});
  auto m = app.new_entity<Mirror>([&](Context<Mirror>& cx) {
    Mirror m;
    m.sub = cx.observe(c, [c](Mirror& self, Context<Mirror>&) {
      self.seen = c.read().value;
      ++self.notified;
    });
    return m;
  });
  c.update([&](Counter& s, Context<Counter>& cx) {
    s.value = 5;
    cx.notify();
    cx.notify();
    EXPECT_EQ(m.read().notified, 0);  // not inside the update
    s.value = 6;
  });
  EXPECT_EQ(m.read().notified, 2);
  EXPECT_EQ(m.read().seen, 6);

  m.update([](Mirror& self, Context<Mirror>&) { self.sub.reset(); });
  c.notify();
  EXPECT_EQ(m.read().notified, 2);
}

TEST_F(EntityTest, ObservationEndsWhenEitherEntityIsGone) {
  auto c = std::make_optional(app.new_entity(Counter{}));
  int calls = 0;
  Subscription sub = c->observe([&] { ++calls; });
  c->notify();
  EXPECT_EQ(calls, 1);
  c.reset();     // the observed entity is gone
  sub.reset();   // and dropping the subscription afterwards is harmless

  auto counter = app.new_entity(Counter{});
  std::optional<Entity<Mirror>> mirror = app.new_entity<Mirror>([&](Context<Mirror>& cx) {
    Mirror m;
    m.sub = cx.observe(counter, [](Mirror& self, Context<Mirror>&) { ++self.notified; });
    return m;
  });
  auto weak = mirror->downgrade();
  mirror.reset();  // the observer is gone: its subscription went with it
  counter.notify();
  EXPECT_FALSE(weak.alive());
}

TEST_F(EntityTest, WeakHandleDropsTheUpdateWhenTheEntityIsGone) {
  auto c = std::make_optional(app.new_entity(Counter{}));
  auto weak = c->downgrade();
  EXPECT_TRUE(weak.update([](Counter& s, Context<Counter>&) { s.value = 1; }));
  EXPECT_EQ(weak.update([](Counter& s, Context<Counter>&) { return s.value; }), std::optional<int>(1));
  c.reset();
  EXPECT_FALSE(weak.update([](Counter& s, Context<Counter>&) { s.value = 2; }));
  EXPECT_EQ(weak.update([](Counter& s, Context<Counter>&) { return s.value; }), std::nullopt);
}

TEST_F(EntityTest, UpdatingAnEntityInsideItsOwnUpdateIsRefused) {
  auto c = app.new_entity(Counter{});
  EXPECT_THROW(c.update([&](Counter&, Context<Counter>&) { c.update([](Counter&, Context<Counter>&) {}); }),
               std::logic_error);
  // The entity is usable afterwards.
  c.update([](Counter& s, Context<Counter>&) { s.value = 3; });
  EXPECT_EQ(c.read().value, 3);
}

TEST_F(EntityTest, ManyNotifiesInOneTurnCostOneFrame) {
  auto c = app.new_entity(Counter{});
  int frames = 0;
  auto sub = app.on_frame([&] { ++frames; });
  for (int i = 0; i < 100; ++i) {
    c.update([](Counter& s, Context<Counter>& cx) {
      ++s.value;
      cx.notify();
    });
  }
  EXPECT_EQ(frames, 0);
  loop.drain();
  EXPECT_EQ(frames, 1);
  c.notify();
  loop.drain();
  EXPECT_EQ(frames, 2);
  loop.drain();
  EXPECT_EQ(frames, 2);  // no notify, no frame
}

TEST_F(EntityTest, DeferredWorkRunsAtALaterTurn) {
  bool ran = false;
  app.defer([&] { ran = true; });
  EXPECT_FALSE(ran);
  loop.drain();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace marrowby_vi_gui::ui
