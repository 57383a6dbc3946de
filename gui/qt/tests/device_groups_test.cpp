// The device page's Network and Storage groups in the real widgets, offscreen: typing that
// survives re-renders, the password's show/hide, busy disabling the form, the erase question
// in the window, and pictures of both groups in light and dark (build/screenshots/).
#include "marrowby_vi_gui/qt/main_window.hpp"
#include "marrowby_vi_gui/qt/qt_ui_loop.hpp"
#include "marrowby_vi_gui/qt/theme_qt.hpp"

#include <marrowby_vi_gui/device/network_form.hpp>
#include <marrowby_vi_gui/device/storage_erase.hpp>
#include <marrowby_vi_gui/device/storage_group.hpp>

#include "../../device/tests/storage_shape.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace marrowby_vi_gui::qt {
namespace {

using namespace ui;
using namespace marrowby_vi_gui::device;

using device_test::Storage;
using device_test::usage;

// A device already joined to a network. Station mode matters: the first test starts with the join
// fields and then makes them go away.
NetworkSettings joined() {
  NetworkSettings s;
  s.code = {'7', 'K', '2', 'Q'};
  s.name = "Workshop bench";
  s.ap_password = "marrowby-7k2q";
  s.ap_password_is_default = true;
  s.wifi_mode = WifiMode::Station;
  s.network = "Workshop";
  s.network_password = "shop-secret";
  s.wifi_state = WifiState::Joined;
  s.address = std::array<std::uint8_t, 4>{192, 168, 4, 2};
  return s;
}

// The root view of these tests. A test changes its fields through the entity's update and calls
// notify, and the next render shows them.
struct Groups {
  NetworkEditor network;
  // 12ull << 30 is 12 GiB; the ull suffix keeps the shift from overflowing a 32-bit int.
  Storage storage = usage(3, 12ull << 30, 16ull << 30);
  bool busy = false;
  Element render(ViewContext<Groups>& cx) const {
    NetworkFormHandlers h;
    // The index is the radio button's place: 0 is the access point, anything else the station. The
    // first test clicks wifi-mode-0 to get here.
    h.choose_mode = cx.listener<int>([](Groups& g, Context<Groups>& c, int i) {
      g.network.chosen_mode = i ? WifiMode::Station : WifiMode::AccessPoint;
      c.notify();
    });
    auto page = column({render_network_form(network, busy, cx.app(), std::move(h))}).with_padding(16).with_spacing(16);
    // The storage group is optional and is left off the page when there is none. Its erase handler
    // does nothing here.
    if (auto s = render_storage_group(storage, busy, [] {})) page.children.push_back(std::move(*s));
    page.children.push_back(stretch());
    return page;
  }
};

// Handling one event may post another, so a single pass isn't enough. It doesn't sleep, so it
// won't wait for a timer that isn't due yet.
void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST(DeviceGroups, TypingSurvivesRendersAndBusyDisablesTheForm) {
  QtUiLoop loop(qApp);
  App app(loop);
  MainWindow window(app);
  Groups g;
  g.network.settings = joined();
  auto groups = app.new_entity(std::move(g));
  window.model().set_root(groups);
  window.resize(640, 760);
  window.render_now();
  window.show();
  settle();

  auto* name = window.findChild<QLineEdit*>("network-name");
  ASSERT_TRUE(name);
  name->selectAll();
  QTest::keyClicks(name, "Garage");
  // Changes nothing but asks for a new render, which must not put the old name back over the typed
  // one.
  groups.update([](Groups&, Context<Groups>& cx) { cx.notify(); });
  settle();
  window.render_now();
  EXPECT_EQ(window.findChild<QLineEdit*>("network-name")->text(), "Garage");
  // The typed text must have reached the form's own input state too, not just the widget.
  EXPECT_EQ(groups.read().network.inputs.name->read().text, "Garage");

  // The password hides until asked to show itself.
  auto* ap = window.findChild<QLineEdit*>("network-ap-password");
  ASSERT_TRUE(ap);
  EXPECT_EQ(ap->echoMode(), QLineEdit::Password);
  auto* reveal = ap->findChild<QAction*>("mvi-reveal");
  ASSERT_TRUE(reveal);
  EXPECT_TRUE(reveal->isVisible());
  reveal->trigger();
  settle();
  window.render_now();
  // Uses the pointer found before the render, so the test also relies on the field being kept
  // rather than rebuilt.
  EXPECT_EQ(ap->echoMode(), QLineEdit::Normal);
  // A field that isn't a password has the reveal action as well, but hidden.
  EXPECT_FALSE(window.findChild<QLineEdit*>("network-name")->findChild<QAction*>("mvi-reveal")->isVisible());

  // Choosing the access point hides the join fields at once.
  auto* own = window.findChild<QRadioButton*>("wifi-mode-0");
  ASSERT_TRUE(own);
  own->click();
  settle();
  window.render_now();
  // findChild returns hidden widgets too, so null means the field is really gone from the window.
  EXPECT_FALSE(window.findChild<QLineEdit*>("network-network-name"));

  // One flag feeds both groups, which is why the erase button is checked along with the form's
  // fields and buttons.
  groups.update([](Groups& s, Context<Groups>& cx) {
    s.busy = true;
    cx.notify();
  });
  settle();
  window.render_now();
  for (const char* id : {"network-name", "network-ap-password"}) EXPECT_FALSE(window.findChild<QLineEdit*>(id)->isEnabled()) << id;
  for (const char* id : {"network-save", "network-reset", "erase-storage"})
    EXPECT_FALSE(window.findChild<QPushButton*>(id)->isEnabled()) << id;
}

TEST(DeviceGroups, TheEraseQuestionIsAnsweredInTheWindow) {
  QtUiLoop loop(qApp);
  App app(loop);
  MainWindow window(app);
  window.model().set_root(app.new_entity(Groups{}));
  window.render_now();
  window.show();
  std::optional<Answer> answer;
  // The answer arrives through the callback, not as a return value. The callback writes to a local
  // by reference, so that local has to outlive the question.
  app.ask(erase_question(), [&](Answer a) { answer = a; });
  settle();
  window.render_now();
  // The name ends in the button's index, the same 1 that the answer is compared with below.
  auto* cancel = window.findChild<QPushButton*>("erase-storage-confirm-button-1");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->text(), "Cancel");
  cancel->click();
  settle();
  // Comparing the optional itself makes a missing answer a plain failure.
  EXPECT_EQ(answer, Answer{1});
}

// Asserts only that the pictures could be saved; how they look is left to whoever opens them.
TEST(DeviceGroups, PicturesOfTheNetworkAndStorageGroupsInLightAndDark) {
  auto dir = std::filesystem::path(MVI_SCREENSHOT_DIR);
  std::filesystem::create_directories(dir);
  QtUiLoop loop(qApp);
  App app(loop);
  auto themes = marrowby_theme::builtin_themes();
  for (bool dark : {false, true}) {
    // The theme goes on the application and the dark flag on the window's model, and the two must
    // agree. The application keeps the dark theme after the loop.
    apply_theme(*qApp, themes.for_dark(dark));
    MainWindow window(app);
    window.model().set_dark(dark);
    Groups g;
    g.network.settings = joined();
    g.network.network_saved = true;
    g.network.message = "Nothing to save: nothing was changed.";
    window.model().set_root(app.new_entity(std::move(g)));
    window.resize(640, 900);
    window.render_now();
    window.show();
    settle();
    window.render_now();
    settle();
    auto path = dir / (dark ? "device-network-storage-dark.png" : "device-network-storage-light.png");
    ASSERT_TRUE(window.grab().save(QString::fromStdString(path.string())));

    // The form before its first read, and storage that can't be read.
    Groups reading;
    // A default Groups has no settings filled in, which gives the form its state before a read.
    reading.storage = Storage{Storage::NoStore{}};
    // Swaps the root in the same window, so the second picture also goes through replacing one
    // view with another.
    window.model().set_root(app.new_entity(std::move(reading)));
    window.resize(640, 300);
    window.render_now();
    settle();
    auto second = dir / (dark ? "device-network-reading-dark.png" : "device-network-reading-light.png");
    ASSERT_TRUE(window.grab().save(QString::fromStdString(second.string())));
  }
}

}  // namespace
}  // namespace marrowby_vi_gui::qt
