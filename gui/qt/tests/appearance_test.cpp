/*
 * Checks how a colour-scheme value is read as dark or light, what the portal reader reports
 * without a bus, and when the fake emits its change signal.
 */
#include "marrowby_vi_gui/qt/portal_appearance.hpp"

#include <QDBusVariant>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace marrowby_vi_gui::qt {
namespace {

TEST(SystemAppearance, ColourSchemeValues) {
  // Of the numbers tried, 1 alone means dark; 0 and 2 both count as light.
  EXPECT_TRUE(color_scheme_is_dark(QVariant::fromValue(1u)));
  EXPECT_FALSE(color_scheme_is_dark(QVariant::fromValue(0u)));
  EXPECT_FALSE(color_scheme_is_dark(QVariant::fromValue(2u)));
  // ReadOne answers a variant, the older Read a variant in a variant.
  EXPECT_TRUE(color_scheme_is_dark(QVariant::fromValue(QDBusVariant(QVariant::fromValue(1u)))));
  EXPECT_TRUE(color_scheme_is_dark(
      QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(1u)))))));
  // A value of the wrong type counts as light, even when its text says dark.
  EXPECT_FALSE(color_scheme_is_dark(QVariant(QStringLiteral("dark"))));
}

TEST(SystemAppearance, WithoutABusItIsLight) {
  PortalAppearance portal;  // the test main disables the session bus
  EXPECT_FALSE(portal.is_dark());
  EXPECT_FALSE(portal.connected());
}

TEST(SystemAppearance, FakeSignalsChanges) {
  FakeAppearance fake(false);
  QSignalSpy spy(&fake, &SystemAppearance::changed);
  // Repeating the current value must stay silent: three calls give two signals, true and then
  // false.
  fake.set_dark(true);
  fake.set_dark(true);
  fake.set_dark(false);
  ASSERT_EQ(spy.count(), 2);
  EXPECT_TRUE(spy.at(0).at(0).toBool());
  EXPECT_FALSE(spy.at(1).at(0).toBool());
}

}  // namespace
}  // namespace marrowby_vi_gui::qt
