#include "marrowby_vi_gui/ui/percent_text.hpp"

#include <cmath>

namespace marrowby_vi_gui::ui {

std::string percent_text(float fraction) {
  constexpr float kMostPercent = 999.0f;
  float percent = fraction * 100.0f;
  if (!(percent > 0.0f)) percent = 0.0f;  // NaN and negatives
  if (percent > kMostPercent) percent = kMostPercent;
  // The default rounding mode sends an exact half to the even neighbour.
  return std::to_string(static_cast<int>(std::nearbyint(percent))) + "%";
}

}  // namespace marrowby_vi_gui::ui
