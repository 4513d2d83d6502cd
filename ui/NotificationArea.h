#pragma once

namespace scale {

// Whether the desktop has a notification area now: a StatusNotifier host on
// the session bus, or, on X11, a system tray that takes embedded icons.
// Qt settles which of the two its tray icons speak when the first one is
// made and never asks again, so no tray icon may be made before this says
// that one is there.
bool NotificationAreaPresent();

}  // namespace scale
