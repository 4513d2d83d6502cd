/*
 * Pins the window's geometry as plain numbers, without opening a window: where FormLayout places
 * and hides controls, which fonts and label rows FitPanelFonts picks, and how points become
 * pixels. The panel that the first test expects for 1280 by 1024, 1205 by 774, is the input of
 * most font cases.
 */
#include "ui/Layout.h"

#include <gtest/gtest.h>

namespace scale {
namespace {

TEST(LayoutTest, WindowOf1280By1024PlacesEveryControlFromItsBottomAndRightEdges) {
  const WindowLayout layout = FormLayout(1280, 1024, false, false);
  // The expected sizes keep fixed margins to the window: 1280 - 75 = 1205 and, below, 1024 - 250 =
  // 774.
  EXPECT_EQ(layout.panelWidth, 1205);
  EXPECT_EQ(layout.panelHeight, 774);
  EXPECT_EQ(layout.helpWidth, 1005);
  EXPECT_EQ(layout.helpHeight, 574);
  EXPECT_EQ(layout.versionLeft, 1080);
  EXPECT_TRUE(layout.versionVisible);
  EXPECT_EQ(layout.buttonPanelsTop, 849);
  EXPECT_EQ(layout.scaleListButtonTop, 821);
  EXPECT_EQ(layout.scaleListTop, 846);
  EXPECT_EQ(layout.portLabelTop, 825);
  EXPECT_EQ(layout.portEditTop, 820);
  EXPECT_EQ(layout.makerLeft, 680);
  EXPECT_EQ(layout.makerTop, 846);
  EXPECT_TRUE(layout.makerVisible);
  // Ten pixels past the window's width, so the control lies out of sight.
  EXPECT_EQ(layout.focusOutLeft, 1290);
}

TEST(LayoutTest, NarrowWindowsFullScreenAndLabelOffHideWhatTheyHide) {
  struct Case {
    int width;
    bool fullScreen, labelOff;
    bool version, maker;
  };
  // Each limit is tried on both sides: the version goes between 950 and 949, the maker between 900
  // and 899. The last two rows show that label off and full screen each hide the maker alone.
  const Case cases[] = {
      {950, false, false, true, true},  {949, false, false, false, true},
      {900, false, false, false, true}, {899, false, false, false, false},
      {1280, false, true, true, false}, {1280, true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + (c.fullScreen ? " full screen" : "") +
                 (c.labelOff ? " label off" : ""));
    const WindowLayout layout = FormLayout(c.width, 1024, c.fullScreen, c.labelOff);
    EXPECT_EQ(layout.versionVisible, c.version);
    EXPECT_EQ(layout.makerVisible, c.maker);
  }
  const WindowLayout full = FormLayout(1280, 1024, true, false);
  // Full screen gives the panel 150 rows more than the 774 above.
  EXPECT_EQ(full.panelHeight, 924);
  EXPECT_EQ(full.helpHeight, 739);
}

TEST(LayoutTest, PanelFontsFollowThePanelTheChosenSizeAndTheIndicators) {
  struct Case {
    const char* name;
    int width, height, item;
    bool textIndicators;
    PanelFonts fonts;
  };
  // With d = 109, large expects 130, the whole part of 130.8. The last two numbers stay 29 and 654
  // whatever size is chosen, so the label rows follow d and not the resized font.
  const Case cases[] = {
      {"1280 x 1024 normal", 1205, 774, FontNormal, false, {109, 36, 13, 29, 654}},
      {"large", 1205, 774, FontLarge, false, {130, 36, 13, 29, 654}},
      {"small", 1205, 774, FontSmall, false, {72, 27, 13, 29, 654}},
      {"laboratory scale", 1205, 774, FontNormal, true, {109, 27, 13, 29, 654}},
      {"large laboratory", 1205, 774, FontLarge, true, {130, 27, 13, 29, 654}},
      {"small laboratory", 1205, 774, FontSmall, true, {72, 21, 13, 29, 654}},
      {"no item chosen", 1205, 774, -1, false, {109, 36, 13, 29, 654}},
      // 6d/5 rounds down past the exact 60: d x 1.2 falls just below it.
      {"d = 50, large", 550, 346, FontLarge, false, {59, 16, 6, 34, 290}},
      // PH - d x 1.1 falls just below 313.
      {"height 346, d = 30", 330, 346, FontNormal, false, {30, 10, 3, 36, 312}},
      {"d = 0", 5, 346, FontLarge, false, {0, 0, 0, 39, 346}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PanelFonts fonts = FitPanelFonts(c.width, c.height, 39, c.item, c.textIndicators);
    EXPECT_EQ(fonts.panelPoints, c.fonts.panelPoints);
    EXPECT_EQ(fonts.indicatorPoints, c.fonts.indicatorPoints);
    EXPECT_EQ(fonts.helpPoints, c.fonts.helpPoints);
    EXPECT_EQ(fonts.zeroTop, c.fonts.zeroTop);
    EXPECT_EQ(fonts.netTop, c.fonts.netTop);
  }
}

// At 120 pixels and 72 points to the inch, 109 points make 181.67 pixels, and the fraction is
// dropped; 36 points make exactly 60.
TEST(LayoutTest, PointsBecomePixelsAtTheDesignsDensity) {
  EXPECT_EQ(PointsToPixels(109), 181);
  EXPECT_EQ(PointsToPixels(36), 60);
  EXPECT_EQ(PointsToPixels(0), 0);
}

}  // namespace
}  // namespace scale
