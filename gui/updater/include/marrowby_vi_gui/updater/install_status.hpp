#pragma once
// Where one image install stands: downloading, writing (each with its fraction) or finalizing.
#include <variant>

namespace marrowby_vi_gui::all_devices {

struct Downloading {
  float progress = 0;  // 0 to 1
  bool operator==(const Downloading&) const = default;
};
struct Writing {
  float progress = 0;
  bool operator==(const Writing&) const = default;
};
struct Finalizing {
  bool operator==(const Finalizing&) const = default;
};
using InstallStatus = std::variant<Downloading, Writing, Finalizing>;

}  // namespace marrowby_vi_gui::all_devices
