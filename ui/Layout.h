#pragma once

namespace scale {

// The window's layout is computed, not anchored: each resize places the
// controls from the window's outer size (frame included) with fixed offsets.
// All values are in design pixels, which the window takes as
// device-independent pixels.

struct Place {
  int left;
  int top;
  int width;
  int height;
};

// What a resize sets; every other place stays where the layout put it.
struct WindowLayout {
  int panelWidth, panelHeight;        // Panel_Scale
  int helpWidth, helpHeight;          // Label_StartHelp
  int versionLeft;                    // Label_Ver
  bool versionVisible;
  int buttonPanelsTop;                // Panel_Button_1 and Panel_Button_2
  int scaleListButtonTop;             // SpeedButton_IP_Addr
  int scaleListTop;                   // ListBox_IP_Addr
  int portLabelTop;                   // Label_UDP_Port
  int portEditTop;                    // Edit_UDP_Port
  int makerLeft, makerTop;            // GroupBox_Name
  bool makerVisible;
  int focusOutLeft;                   // Edit_FocusOut, out of sight
};

WindowLayout FormLayout(int outerWidth, int outerHeight, bool fullScreen, bool labelOff);

// The items of CBox_FontSize.
enum FontSizeItem { FontLarge = 0, FontNormal = 1, FontSmall = 2 };

// The panel's fonts, in points, and the indicators' tops inside the panel.
struct PanelFonts {
  int panelPoints;      // the weight digits
  int indicatorPoints;  // Label_Zero and Label_Net
  int helpPoints;       // Label_StartHelp
  int zeroTop;          // Label_Zero
  int netTop;           // Label_Net
};

// panelTop is Panel_Scale's top in the window (39 in the layout); indicators
// that show a scale's own state text (laboratory scales) get a smaller font.
// Any item other than 0 and 2 counts as "Нормальный".
PanelFonts FitPanelFonts(int panelWidth, int panelHeight, int panelTop, int fontSizeItem,
                         bool textIndicators);

// A size in points as pixels at the design's 120 pixels per inch.
int PointsToPixels(int points);

}  // namespace scale
