#pragma once

class QWidget;

namespace scale {

// Minimising a window on X11 leaves on it the hint to start iconic
// (WM_HINTS). Told that the window, hidden since, is minimised no more, Qt
// maps it at once and resets the hint only when the window is shown: a
// window manager that reads the hint in between iconifies the window again.
// Clears the hint; does nothing without X11.
void ClearIconicHint(QWidget& window);

}  // namespace scale
