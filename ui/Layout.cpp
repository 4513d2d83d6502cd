#include "ui/Layout.h"

namespace scale {
namespace {

// The products with 1.2 and 1.1 keep the constants as double-precision
// numbers (1.2 a little below, 1.1 a little above) and the product at
// extended precision before truncation: d = 50 gives 59 at "Большой", and
// a panel 346 high with d = 30 puts Label_Net at 312.
int Truncated(long double value) { return static_cast<int>(value); }

constexpr long double LargeFactor = 1.2;  // the double 1.2, widened
constexpr long double NetFactor = 1.1;    // the double 1.1, widened

}  // namespace

WindowLayout FormLayout(int W, int H, bool fullScreen, bool labelOff) {
  const int F = fullScreen ? 1 : 0;
  WindowLayout layout{};
  layout.panelWidth = W - 75;
  layout.panelHeight = H - 250 + 150 * F;
  layout.helpWidth = W - 275;
  layout.helpHeight = H - 450 + 165 * F;
  layout.versionLeft = W - 200;
  layout.versionVisible = W / 950 != 0;
  layout.buttonPanelsTop = H - 175;
  layout.scaleListButtonTop = H - 203;
  layout.scaleListTop = H - 178;
  layout.portLabelTop = H - 199;
  layout.portEditTop = H - 204;
  layout.makerLeft = W - 600;
  layout.makerTop = H - 178;
  layout.makerVisible = !labelOff && W / 900 != 0 && F == 0;
  layout.focusOutLeft = W + 10;
  return layout;
}

PanelFonts FitPanelFonts(int PW, int PH, int panelTop, int fontSizeItem, bool textIndicators) {
  const int a = PW / 11;
  const int b = PH / 2;
  const int d = a < b ? a : b;
  const bool lab = textIndicators;
  PanelFonts fonts{};
  switch (fontSizeItem) {
    case FontLarge:
      fonts.panelPoints = Truncated(static_cast<long double>(d) * LargeFactor);
      fonts.indicatorPoints = lab ? d / 4 : d / 3;
      break;
    case FontSmall:
      fonts.panelPoints = 2 * d / 3;
      fonts.indicatorPoints = lab ? d / 5 : d / 4;
      break;
    default:
      fonts.panelPoints = d;
      fonts.indicatorPoints = lab ? d / 4 : d / 3;
      break;
  }
  fonts.helpPoints = d / 8;
  fonts.zeroTop = panelTop - d / 10;
  fonts.netTop = Truncated(static_cast<long double>(PH) - static_cast<long double>(d) * NetFactor);
  return fonts;
}

int PointsToPixels(int points) { return points * 120 / 72; }

}  // namespace scale
