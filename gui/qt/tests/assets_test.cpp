/*
 * Checks that assets can be loaded by path, listed by prefix, scaled as images and tinted as
 * icons. Each test builds its own AssetSource and uses assets the application ships.
 */
#include "marrowby_vi_gui/qt/assets.hpp"

#include <QImage>

#include <gtest/gtest.h>

namespace marrowby_vi_gui::qt {
namespace {

// The result of load has two layers: an error for an unknown path, a success holding nothing for
// an empty path, and a success holding the bytes for a known one.
TEST(AssetSource, LoadsByPathWithEitherSlash) {
  AssetSource assets;
  auto usb = assets.load("icons/usb.svg");
  ASSERT_TRUE(usb.has_value());
  ASSERT_TRUE(usb->has_value());
  EXPECT_TRUE((*usb)->contains("viewBox=\"0 0 24 24\""));
  EXPECT_TRUE((*usb)->contains("stroke=\"currentColor\""));
  auto back = assets.load("icons\\usb.svg");
  ASSERT_TRUE(back.has_value() && back->has_value());
  EXPECT_EQ(**back, **usb);

  auto empty = assets.load("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_value());

  auto missing = assets.load("icons/nothing.svg");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().path, "icons/nothing.svg");
  EXPECT_NE(missing.error().message().find("icons/nothing.svg"), std::string::npos);
}

TEST(AssetSource, ListsTheAppsIconsFirstThenByName) {
  AssetSource assets;
  auto all = assets.list("icons/");
  // Must be an ASSERT: the sort check below starts at begin() + 2, which would run past the end of
  // a shorter list.
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all[0], "icons/usb.svg");
  EXPECT_EQ(all[1], "icons/cable.svg");
  EXPECT_TRUE(std::is_sorted(all.begin() + 2, all.end()));
  // The prefix is matched as plain text and may stop in the middle of a file name.
  EXPECT_EQ(assets.list("icons/c"), std::vector<std::string>{"icons/cable.svg"});
  EXPECT_TRUE(assets.list("sounds/").empty());
  EXPECT_EQ(assets.list("images/logo"), (std::vector<std::string>{"images/logo-dark.png", "images/logo-light.png"}));
}

TEST(AssetSource, ImagesAreScaledToTheSizeAsked) {
  AssetSource assets;
  auto logo = assets.image("images/logo-dark.png", QSize(21, 14), 2.0);
  // 21 x 14 at a ratio of 2.0 gives 42 x 28 real pixels.
  EXPECT_EQ(logo.size(), QSize(42, 28));
  EXPECT_EQ(logo.devicePixelRatio(), 2.0);
  EXPECT_TRUE(assets.image("images/none.png", QSize(10, 10)).isNull());
}

TEST(AssetSource, IconsAreDrawnInTheColourAsked) {
#ifdef MVI_NO_QTSVG
  GTEST_SKIP() << "this build has no QtSvg to draw the icons (MVI_NO_QTSVG)";
#endif
  AssetSource assets;
  for (const char* path : {"icons/usb.svg", "icons/cable.svg", "icons/settings.svg", "icons/info.svg"}) {
    SCOPED_TRACE(path);
    auto img = assets.icon(path, 24, QColor("#E7000B")).toImage();
    ASSERT_EQ(img.width(), 24);
    int inked = 0;
    for (int y = 0; y < img.height(); ++y) {
      for (int x = 0; x < img.width(); ++x) {
        QColor c = img.pixelColor(x, y);
        // Faint pixels are left out because premultiplying loses their colour: at alpha 2, red 231
        // is stored as 2 and reads back as 255.
        if (c.alpha() > 200) {
          ++inked;
          EXPECT_NEAR(c.red(), 0xE7, 3);  // premultiplied edges round
        }
      }
    }
    // Without this count a blank image would pass, as the loop would have no pixel to compare.
    EXPECT_GT(inked, 20);  // something was drawn
  }
}

}  // namespace
}  // namespace marrowby_vi_gui::qt
