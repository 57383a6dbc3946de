#pragma once
// Which addresses the app hands to the system's browser: links come from downloaded records and
// from release notes, so only an absolute https address with a host is opened.
#include <string_view>

namespace marrowby_vi_gui::ui {

// "https://host[:port][/path][?query][#fragment]", the scheme in any letter case; no spaces or
// control characters anywhere, and a host that is not empty.
bool is_safe_link(std::string_view url);

}  // namespace marrowby_vi_gui::ui
