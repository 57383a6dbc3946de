#pragma once
// The system's light or dark appearance, followed while the app runs. Qt 6.4 has no
// colour-scheme API, so the app asks the system itself: the desktop portal over D-Bus on Linux,
// the personalisation setting on Windows.
#include <QObject>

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

// The system's own: the desktop portal on Linux (portal_appearance.hpp), the "apps use light
// theme" setting on Windows.
std::unique_ptr<SystemAppearance> system_appearance();

}  // namespace marrowby_vi_gui::qt
