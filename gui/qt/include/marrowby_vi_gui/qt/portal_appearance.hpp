#pragma once
// The appearance on Linux: org.freedesktop.portal.Settings over D-Bus.
#include "marrowby_vi_gui/qt/appearance.hpp"

#include <QDBusVariant>
#include <QVariant>

#include <chrono>

namespace marrowby_vi_gui::qt {

struct PortalAppearanceConfig {
  // How long start-up waits for the portal's first answer before it takes light.
  std::chrono::milliseconds first_read_timeout{500};
};

// org.freedesktop.portal.Settings, "org.freedesktop.appearance" "color-scheme" (1 = prefer
// dark), with its SettingChanged signal. Without a session bus or a portal: light.
class PortalAppearance final : public SystemAppearance {
  Q_OBJECT
 public:
  explicit PortalAppearance(PortalAppearanceConfig config = {}, QObject* parent = nullptr);
  bool is_dark() const override { return dark_; }
  bool connected() const { return connected_; }

 private Q_SLOTS:
  void on_setting_changed(const QString& ns, const QString& key, const QDBusVariant& value);

 private:
  bool dark_ = false;
  bool connected_ = false;
};

// The colour-scheme value of the portal (a uint, maybe wrapped in variants) as dark or not.
bool color_scheme_is_dark(const QVariant& value);

}  // namespace marrowby_vi_gui::qt
