#pragma once
// The system's light or dark appearance, followed while the app runs. Qt 6.4 has no
// colour-scheme API, so on Linux the app asks the desktop portal over D-Bus itself.
#include <QDBusVariant>
#include <QObject>
#include <QVariant>

#include <chrono>
#include <memory>

namespace marrowby_vi_gui::qt {

class SystemAppearance : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~SystemAppearance() override = default;
  virtual bool is_dark() const = 0;

 Q_SIGNALS:
  void changed(bool dark);
};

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

// For tests: an appearance the test sets.
class FakeAppearance final : public SystemAppearance {
  Q_OBJECT
 public:
  explicit FakeAppearance(bool dark = false, QObject* parent = nullptr) : SystemAppearance(parent), dark_(dark) {}
  bool is_dark() const override { return dark_; }
  void set_dark(bool dark) {
    if (dark == dark_) return;
    dark_ = dark;
    Q_EMIT changed(dark);
  }

 private:
  bool dark_;
};

// The colour-scheme value of the portal (a uint, maybe wrapped in variants) as dark or not.
bool color_scheme_is_dark(const QVariant& value);

}  // namespace marrowby_vi_gui::qt
