#include "marrowby_vi_gui/ui/links.hpp"

#include <gtest/gtest.h>

#include <string>

namespace marrowby_vi_gui::ui {
namespace {

TEST(SafeLinks, OnlyAbsoluteHttpsAddressesWithAHostAreOpened) {
  const std::pair<std::string, bool> cases[] = {
      {"https://releases.example.com/app/0.6.0/setup.msi", true},
      {"HTTPS://example.com", true},
      {"https://example.com:8443/x?y=1#z", true},
      {"https://[2001:db8::1]/notes", true},
      {"https://user@example.com/", true},
      {"http://example.com/setup.msi", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https:///no-host", false},
      {"https://", false},
      {"https://:443/", false},
      {"https://@/", false},
      {"//example.com/relative", false},
      {"/local/path", false},
      {"", false},
      {"https://exa mple.com/", false},
      {"https://example.com/\nSet-Cookie", false},
      {"https://[::1/", false},
      {"https:\\\\example.com\\share", false},
      {"ms-settings:windowsupdate", false},
  };
  for (const auto& [url, safe] : cases) EXPECT_EQ(is_safe_link(url), safe) << url;
}

}  // namespace
}  // namespace marrowby_vi_gui::ui
