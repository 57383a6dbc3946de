// The appearance on Windows: the user's "apps use light theme" personalisation setting, read
// again whenever Windows broadcasts that the colour set changed (WM_SETTINGCHANGE with
// "ImmersiveColorSet").
#include "marrowby_vi_gui/qt/appearance.hpp"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>

#include <cwchar>

namespace marrowby_vi_gui::qt {
namespace {

// AppsUseLightTheme 0 is dark; a missing value (Windows before 10) is light.
bool apps_use_dark_theme() {
  DWORD value = 1;
  DWORD size = sizeof value;
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
  return status == ERROR_SUCCESS && value == 0;
}

class WindowsAppearance final : public SystemAppearance, public QAbstractNativeEventFilter {
 public:
  WindowsAppearance() : dark_(apps_use_dark_theme()) {
    if (auto* app = QCoreApplication::instance()) app->installNativeEventFilter(this);
  }
  ~WindowsAppearance() override {
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
  }
  bool is_dark() const override { return dark_; }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "windows_generic_MSG") return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message != WM_SETTINGCHANGE || msg->lParam == 0) return false;
    if (std::wcscmp(reinterpret_cast<const wchar_t*>(msg->lParam), L"ImmersiveColorSet") != 0) return false;
    const bool dark = apps_use_dark_theme();
    if (dark != dark_) {
      dark_ = dark;
      Q_EMIT changed(dark);
    }
    return false;  // every window may want to know
  }

 private:
  bool dark_;
};

}  // namespace

std::unique_ptr<SystemAppearance> system_appearance() { return std::make_unique<WindowsAppearance>(); }

}  // namespace marrowby_vi_gui::qt
