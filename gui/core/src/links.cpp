/*
 * Decides whether a url may be opened: it must use the https scheme, in upper or lower case, and
 * name a host.
 */
#include "marrowby_vi_gui/ui/links.hpp"

#include <cctype>

namespace marrowby_vi_gui::ui {

bool is_safe_link(std::string_view url) {
  // Read as unsigned char so that bytes from 0x80 up do not turn negative and count as control
  // characters.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  auto rest = url.substr(scheme.size());
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  // A bracketed IPv6 host contains colons, so it ends at the bracket, not at the first colon:
  // "[::1]:443" gives "::1".
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  return !host.empty() && host.find_first_of("\\") == std::string_view::npos;
}

}  // namespace marrowby_vi_gui::ui
