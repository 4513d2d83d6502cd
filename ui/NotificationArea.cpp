#include "ui/NotificationArea.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>

// After Qt: Xlib's macros would break Qt's headers.
#include <X11/Xlib.h>

namespace scale {
namespace {

bool StatusNotifierHostRegistered() {
  const QDBusConnection bus = QDBusConnection::sessionBus();
  const QString watcher = "org.kde.StatusNotifierWatcher";
  if (!bus.isConnected() || !bus.interface()->isServiceRegistered(watcher)) return false;
  QDBusMessage ask = QDBusMessage::createMethodCall(watcher, "/StatusNotifierWatcher",
                                                    "org.freedesktop.DBus.Properties", "Get");
  ask << watcher << QString("IsStatusNotifierHostRegistered");
  const QDBusMessage answer = bus.call(ask, QDBus::Block, 1000);
  return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
         answer.arguments().first().value<QDBusVariant>().variant().toBool();
}

bool XEmbedTrayPresent() {
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->display()) return false;
  Display* display = x11->display();
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
  return XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
}

}  // namespace

bool NotificationAreaPresent() { return StatusNotifierHostRegistered() || XEmbedTrayPresent(); }

}  // namespace scale
