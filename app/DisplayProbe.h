#pragma once
#include <string>

namespace scale {

// Chooses how the window is shown here and says so to Qt
// (QT_QPA_PLATFORM): through X (XWayland on a Wayland session) when an X
// display answers, as the features the window needs (a window kept on top
// without the focus, placed where asked, minimised into the notification
// area) are X11's; natively on Wayland when there is no X display. A
// QT_QPA_PLATFORM the user set is taken as it is. Why no window can be
// shown ("" when one can): no display named in the environment, or an X
// display that does not answer and no Wayland one.
std::string ChooseWindowPlatform();

}  // namespace scale
