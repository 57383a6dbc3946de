// The driver section of the J2534 Driver page: drawn from the entity's state on every render.
#include "marrowby_vi_gui/driver/driver.hpp"

#include <marrowby_vi_gui/ui/percent_text.hpp>
#include <marrowby_vi_gui/ui/release_notes.hpp>
#include <marrowby_vi_releases/version.hpp>

#include <algorithm>

namespace marrowby_vi_gui::driver {
namespace {

using namespace marrowby_vi_gui::ui;

constexpr int kGap = 8;        // 0.5 rem
constexpr int kActionGap = 4;  // 0.25 rem
constexpr int kFailedGap = 12; // 0.75 rem

// "Installed" alone covers a driver whose registry key exists but whose version could not be read.
std::string installed_line(const InstalledDriver& installed) {
  if (const auto* v = std::get_if<Version>(&installed)) return "Version " + v->text + " installed";
  if (std::holds_alternative<NotInstalled>(installed)) return "Not installed";
  return "Installed";
}

// Draws the result of a finished check. The description and the button are chosen independently,
// so a pending restart changes the text while a newer release can still be offered.
Element render_checked(const Driver& d, const Checked& checked, const ViewContext<Driver>& cx) {
  std::string description;
  // Comes first because a pending restart matters more than whether a release exists.
  if (d.restart_pending) {
    description = "Restart Windows to finish installing the driver.";
  } else if (!checked.release) {
    description = "No driver has been published yet.";
  } else {
    description = "Lets J2534 apps, such as tuning and diagnostic software, use the vehicle interface.";
  }

  Element actions = row().with_spacing(kActionGap);
  // The release must be tested before it is dereferenced; with none published, the row falls
  // through to Check Again.
  if (checked.release && release_is_offered(d.installed, *checked.release)) {
    const DriverRelease& release = *checked.release;
    if (release.releaseNotes) {
      actions.children.push_back(
          show_release_notes("driver-notes", "J2534 Driver " + release.version, *release.releaseNotes, cx.window()));
    }
    // With release 1.1.0 this reads "Install 1.1.0" if no driver is present and "Update to 1.1.0"
    // otherwise, also when the installed version is unknown.
    const std::string label =
        (std::holds_alternative<NotInstalled>(d.installed) ? "Install " : "Update to ") + release.version;
    actions.children.push_back(button("install-driver", label,
                                      cx.listener([release](Driver& drv, Context<Driver>& c) {
                                        install_driver(drv, c, release);
                                      }))
                                   .with_style(ButtonStyle::Primary));
  } else {
    // Nothing is on offer here, either because no release exists or because the installed version
    // does not call for it, so the only useful action is another check.
    actions.children.push_back(button("check-driver", "Check Again", cx.listener([](Driver& drv, Context<Driver>& c) {
      fetch_latest_driver_release(drv, c);
    })));
  }

  return column({row({text(installed_line(d.installed)).with_id("driver-installed").with_wrap(), stretch(), std::move(actions)}),
                 text(std::move(description)).with_id("driver-description").with_color(ColorRole::Muted).with_wrap()})
      .with_spacing(kGap);
}

Element render_downloading(const Downloading& downloading) {
  // The bar needs a value from 0 to 1: a fraction of 1.2 would fill it completely. The text beside
  // it gets the fraction as it came.
  const double bar = std::clamp(static_cast<double>(downloading.fraction), 0.0, 1.0);
  return column({row({text("Downloading the driver").with_id("driver-status"), stretch(),
                      text(percent_text(downloading.fraction)).with_id("driver-percentage").with_color(ColorRole::Muted)}),
                 progress_bar("driver-download", bar)})
      .with_spacing(kGap);
}

// Serves failed checks and failed installs alike. Retry starts a new check in both cases; after a
// failed install, the user then gets the install button again if the release is still offered.
Element render_failed(const Failed& failed, const ViewContext<Driver>& cx) {
  return column({text("\u2717 " + failed.failure.message()).with_id("driver-status").with_color(ColorRole::Danger).with_wrap(),
                 row({button("driver-retry", "Retry", cx.listener([](Driver& drv, Context<Driver>& c) {
                        fetch_latest_driver_release(drv, c);
                      })),
                      stretch()})})
      .with_spacing(kFailedGap);
}

// A system with no J2534 support: what the page is for, and nothing to press.
Element render_not_here() {
  return column({text("The J2534 driver is installed on Windows.").with_id("driver-installed").with_wrap(),
                 text("This system has no J2534 support, so there is nothing to install here.")
                     .with_id("driver-description")
                     .with_color(ColorRole::Muted)
                     .with_wrap()})
      .with_spacing(kGap);
}

}  // namespace

// True from the start of the download until the result is applied; a running check does not count.
bool install_running(const Driver& driver) {
  return std::holds_alternative<Downloading>(driver.state) || std::holds_alternative<Installing>(driver.state);
}

// A missing driver or one of unknown version is always offered the release. Only a known version
// is compared, with the release first and the installed version second.
bool release_is_offered(const InstalledDriver& installed, const DriverRelease& release) {
  const auto* v = std::get_if<Version>(&installed);
  return !v || marrowby_vi_releases::compare_version_texts(release.version, v->text);
}

Element Driver::render(const ViewContext<Driver>& cx) const {
  // Tested before the state, because on such a system the state is a placeholder Checked without a
  // release, which would otherwise be drawn as "No driver has been published yet."
  if (!installs_here) return render_not_here();
  return std::visit(
      [&](const auto& s) -> Element {
        using S = std::decay_t<decltype(s)>;
        // The branches are resolved at compile time, one per state type. Failed is the final else,
        // so a state type added later ends up there and needs its own branch above.
        if constexpr (std::is_same_v<S, Checking>) {
          return column({text("Checking for the driver...").with_id("driver-status")});
        } else if constexpr (std::is_same_v<S, Checked>) {
          return render_checked(*this, s, cx);
        } else if constexpr (std::is_same_v<S, Downloading>) {
          return render_downloading(s);
        } else if constexpr (std::is_same_v<S, Installing>) {
          // The state carries no fraction, since the installer's progress is not reported back;
          // the text only prepares the user for the Windows prompt.
          return column({text("Installing the driver...").with_id("driver-status"),
                         text("Allow the installer to make changes when Windows asks.")
                             .with_id("driver-description")
                             .with_color(ColorRole::Muted)})
              .with_spacing(kGap);
        } else {
          return render_failed(s, cx);
        }
      },
      state);
}

}  // namespace marrowby_vi_gui::driver
