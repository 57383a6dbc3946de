#pragma once
// The one text of a progress percentage, shared by the update panel, the all-devices rows and
// the driver download.
#include <string>

namespace marrowby_vi_gui::ui {

// fraction × 100 in f32 as a whole percentage, an exact half to the even neighbour: "46%".
// Never negative (a negative fraction or NaN shows 0%) and never wider than "999%".
std::string percent_text(float fraction);

}  // namespace marrowby_vi_gui::ui
