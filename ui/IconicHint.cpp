/*
 * Rewrites a window's WM_HINTS so that it no longer asks to start iconic.
 */
#include "ui/IconicHint.h"

#include <QGuiApplication>
#include <QWidget>

// After Qt: Xlib's macros would break Qt's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace scale {

void ClearIconicHint(QWidget& window) {
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  // winId() would create a native window that does not exist yet, so that is tested first.
  if (!x11 || !x11->display() || !window.testAttribute(Qt::WA_WState_Created)) return;
  Display* display = x11->display();
  const Window id = window.winId();
  XWMHints* hints = XGetWMHints(display, id);
  if (!hints) return;
  if ((hints->flags & StateHint) && hints->initial_state == IconicState) {
    hints->initial_state = NormalState;
    XSetWMHints(display, id, hints);
    // Sends the request now instead of leaving it in Xlib's buffer.
    XFlush(display);
  }
  XFree(hints);
}

}  // namespace scale
