/*
 * Tests views and windows without drawing anything: a test renders a tree, looks elements up by
 * id, calls their handlers and renders again to see the change. Greeter is the sample view, with
 * one text and one button. State changes show at once in the next render; only the coroutine test
 * has to run the loop's queue.
 */
#include "marrowby_vi_gui/app_version.hpp"
#include "marrowby_vi_gui/ui/element.hpp"
#include "marrowby_vi_gui/ui/window.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace marrowby_vi_gui::ui {
namespace {

struct Greeter {
  std::string name = "world";
  int clicks = 0;
  // The button is enabled for clicks 0 and 1 and disabled from 2 on, which gives the tests a
  // change to see between renders.
  Element render(ViewContext<Greeter>& cx) const {
    return column({
        text("Hello " + name).with_id("greeting").with_weight(600).with_color(ColorRole::Muted),
        button("greet", "Greet", cx.listener([](Greeter& g, Context<Greeter>& c) {
          ++g.clicks;
          c.notify();
        })).with_style(ButtonStyle::Primary).with_enabled(clicks < 2).with_tooltip("Say it"),
    });
  }
};

// The version is written out here, so raising the project's version means changing this line too.
TEST(AppVersion, IsTheProjectVersion) { EXPECT_EQ(APP_VERSION, "0.5.1"); }

TEST(ElementTree, ViewsAreTestedAsData) {
  // Declared in this order because locals are destroyed in reverse: the window still uses the app
  // in its destructor, and the app refers to the loop.
  QueueUiLoop loop;
  App app(loop);
  Window window(app);
  auto g = app.new_entity(Greeter{});
  window.set_root(g);
  auto tree = window.render_root();
  const Element* greeting = find_by_id(tree, "greeting");
  ASSERT_NE(greeting, nullptr);
  EXPECT_EQ(greeting->text, "Hello world");
  EXPECT_EQ(greeting->weight, 600);
  EXPECT_EQ(greeting->color, ColorRole::Muted);
  const Element* b = find_by_id(tree, "greet");
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->enabled);
  EXPECT_EQ(b->tooltip, "Say it");
  b->on_click();
  // The tree is a snapshot taken before the first click. Its button still reads as enabled, and
  // its handler still reaches the live entity.
  b->on_click();
  EXPECT_EQ(g.read().clicks, 2);
  // A new render is needed to see the effect: 2 < 2 is false. The temporary tree lives until the
  // end of the statement, so the pointer into it is still valid.
  EXPECT_FALSE(find_by_id(window.render_root(), "greet")->enabled);
  EXPECT_TRUE(contains_text(tree, "Greet"));
  EXPECT_EQ(find_by_id(tree, "missing"), nullptr);
}

TEST(ElementTree, EachKindCarriesItsOwnFields) {
  int clicks = 0;
  // Starts at -1 so that choosing index 0 is visible as a change.
  int chosen = -1;
  bool toggled = false;
  auto b = button("b", "B", [&] { ++clicks; }).with_style(ButtonStyle::Danger).with_icon("icons/usb.svg");
  EXPECT_EQ(b.style(), ButtonStyle::Danger);
  EXPECT_EQ(b.icon(), "icons/usb.svg");
  EXPECT_TRUE(b.has_click());
  b.on_click();
  EXPECT_EQ(clicks, 1);

  auto r = radio_group("update-channel", {"Stable", "Beta"}, 1, [&](int i) { chosen = i; });
  EXPECT_EQ(r.options().size(), 2u);
  EXPECT_EQ(r.selected_index(), 1);
  r.on_select(0);
  EXPECT_EQ(chosen, 0);
  switch_toggle("telemetry", "Send usage data", false, [&](bool on) { toggled = on; }).on_toggle(true);
  EXPECT_TRUE(toggled);
  EXPECT_EQ(link("l", "Site", "https://example.com").url(), "https://example.com");

  // A kind without the field answers its default, and a handler it lacks does nothing.
  auto t = text("plain").with_style(ButtonStyle::Primary).on_clicked([&] { ++clicks; });
  EXPECT_EQ(t.style(), ButtonStyle::Secondary);
  EXPECT_FALSE(t.has_click());
  t.on_click();
  t.on_select(3);
  // Still 1 from the button above: the text element did not take the click handler it was offered.
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(t.options().empty());
  EXPECT_EQ(t.input(), nullptr);
}

TEST(ElementTree, AProgressBarHoldsAFractionFromZeroToOne) {
  const std::pair<double, double> cases[] = {
      {0.25, 0.25}, {-0.5, 0.0}, {1.5, 1.0}, {std::numeric_limits<double>::quiet_NaN(), 0.0},
      {std::numeric_limits<double>::infinity(), 1.0}, {-std::numeric_limits<double>::infinity(), 0.0}};
  // Exact comparison is fine, as the values are passed through or replaced by 0 or 1, never
  // computed. The input is printed on failure to tell the cases apart.
  for (auto [in, out] : cases) EXPECT_EQ(progress_bar("p", in).progress(), out) << in;
}

TEST(ElementTree, HandlersOfAGoneViewDoNothing) {
  QueueUiLoop loop;
  App app(loop);
  Window window(app);
  std::optional<Entity<Greeter>> g = app.new_entity(Greeter{});
  // The context gets a weak handle, so the listener inside the tree does not keep the entity alive
  // and the reset below really ends it.
  ViewContext<Greeter> cx(app, g->downgrade(), window);
  auto tree = g->read().render(cx);
  g.reset();
  find_by_id(tree, "greet")->on_click();  // no entity, no crash
  SUCCEED();
}

TEST(WindowModel, HostsNotificationsAndADialog) {
  QueueUiLoop loop;
  App app(loop);
  Window window(app);
  auto g = app.new_entity(Greeter{});
  // The entity does not know the window: the message reaches it through the sink that the Window
  // constructor set on the App.
  g.update([](Greeter&, Context<Greeter>& cx) {
    cx.push_notification(NotificationLevel::Error, "Could not save the setting: disk full");
  });
  auto area = window.render_notifications();
  ASSERT_EQ(area.children.size(), 1u);
  EXPECT_TRUE(contains_text(area, "Could not save the setting: disk full"));
  // The handler removes the entry from the window's state, not from area, so the next line renders
  // the notifications anew.
  find_by_id(area, "notification-close")->on_click();
  EXPECT_TRUE(window.render_notifications().children.empty());

  EXPECT_FALSE(window.render_dialog().has_value());
  window.open_dialog({"release-notes", "Version 1.0", markdown("release-notes-text", "# New"),
                      {button("release-notes-later", "Later", [&] { window.close_dialog(); })}});
  auto d = window.render_dialog();
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->id, "release-notes");
  EXPECT_EQ(find_by_id(*d, "release-notes-text")->text, "# New");
  find_by_id(*d, "release-notes-later")->on_click();
  EXPECT_FALSE(window.render_dialog().has_value());
}

TEST(WindowModel, AQuestionIsAnsweredByItsButtonsOrByClosing) {
  QueueUiLoop loop;
  App app(loop);
  Window window(app);
  std::vector<Answer> answers;
  auto record = [&](Answer a) { answers.push_back(a); };
  Question q{"confirm", QuestionLevel::Critical, "Erase it?", "It is lost.", {"Erase", "Cancel"}};
  // The question is passed as a copy, since it is asked three times.
  window.ask(q, record);
  auto d = window.render_dialog();
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->id, "confirm");
  EXPECT_TRUE(contains_text(*d, "Erase it?"));
  EXPECT_EQ(find_by_id(*d, "confirm-detail")->text, "It is lost.");
  EXPECT_EQ(find_by_id(*d, "confirm-button-0")->style(), ButtonStyle::Danger);
  EXPECT_EQ(find_by_id(*d, "confirm-button-1")->text, "Cancel");
  find_by_id(*d, "confirm-button-0")->on_click();
  EXPECT_FALSE(window.render_dialog().has_value());
  // Closed without a button, or pushed aside by another dialog: answered with none, once.
  window.ask(q, record);
  window.close_dialog();
  window.ask(q, record);
  window.open_dialog({"other", "Other", text("x"), {}});
  // This closes the dialog named "other". The question before it was already answered when that
  // dialog opened, so no fourth answer is recorded.
  window.close_dialog();
  // In order: button 0 was clicked, the dialog was closed, and another dialog took its place.
  EXPECT_EQ(answers, (std::vector<Answer>{0, std::nullopt, std::nullopt}));
}

TEST(WindowModel, AUiTaskAwaitsTheAnswer) {
  QueueUiLoop loop;
  App app(loop);
  Window window(app);
  Question q{"confirm", QuestionLevel::Info, "Go?", "", {"Go", "Stay"}};
  auto task = spawn_ui_task(app, ask(window, q));
  // Lets the task run up to the point where it has shown its question and waits for the answer.
  loop.drain();
  EXPECT_FALSE(task.is_finished());
  find_by_id(*window.render_dialog(), "confirm-button-1")->on_click();
  // The click only sends the answer. The task resumes through the loop, so the queue has to be run
  // until it finishes.
  ASSERT_TRUE(loop.drain_until([&] { return task.is_finished(); }));
  // The answer is the button's index, so 1 means "Stay".
  EXPECT_EQ(task.join_blocking().value(), Answer{1});
}

}  // namespace
}  // namespace marrowby_vi_gui::ui
