/*
 * Answers on demand whether a tray is there, and signals when one may have appeared. The check
 * asks D-Bus first and looks at the X11 selection only if that says no. The watch funnels bus
 * signals, X client messages and one queued first look into MayHaveComeUp, which carries no
 * result, so a receiver calls NotificationAreaPresent to learn it. Both need the QGuiApplication
 * to exist.
 */
#include "ui/NotificationArea.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>

// After Qt: Xlib's macros would break Qt's headers.
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace scale {
namespace {

const char* const Watcher = "org.kde.StatusNotifierWatcher";

// A watcher can run with no host attached, so its name on the bus is not enough and the property
// is read too. This blocks the caller, for up to a second on the property call; a timeout or an
// error reply counts as no host.
bool StatusNotifierHostRegistered() {
  const QDBusConnection bus = QDBusConnection::sessionBus();
  const QString watcher = Watcher;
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
  // The selection is per screen, _NET_SYSTEM_TRAY_S0 for screen 0, and a running tray owns it.
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
  return XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
}

}  // namespace

bool NotificationAreaPresent() { return StatusNotifierHostRegistered() || XEmbedTrayPresent(); }

NotificationAreaWatch::NotificationAreaWatch()
    : service_(Watcher, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForRegistration) {
  connect(&service_, &QDBusServiceWatcher::serviceRegistered, this,
          &NotificationAreaWatch::MayHaveComeUp);
  // From whichever process owns the watcher's name now or later.
  QDBusConnection::sessionBus().connect("", "/StatusNotifierWatcher", Watcher,
                                        "StatusNotifierHostRegistered", this,
                                        SLOT(HostRegistered()));
  // A tray that takes the selection tells the root window's listeners.
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->display()) {
    LookOnceListening();
    return;
  }
  Display* display = x11->display();
  const Window root = DefaultRootWindow(display);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
  manager_ = XInternAtom(display, "MANAGER", False);
  selection_ = XInternAtom(display, selection.c_str(), False);
  XWindowAttributes attributes{};
  // XSelectInput replaces this client's whole mask for the window, so the present one is kept in,
  // or Qt would lose its own root window events.
  if (XGetWindowAttributes(display, root, &attributes))
    XSelectInput(display, root, attributes.your_event_mask | StructureNotifyMask);
  XFlush(display);
  qGuiApp->installNativeEventFilter(this);
  LookOnceListening();
}

NotificationAreaWatch::~NotificationAreaWatch() {
  // A nonzero atom doubles as the mark that the filter was installed.
  if (manager_ != 0) qGuiApp->removeNativeEventFilter(this);
}

bool NotificationAreaWatch::nativeEventFilter(const QByteArray& eventType, void* message,
                                              qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit marks events sent with SendEvent, as MANAGER messages are: 161 & 0x7f gives 33, a
  // client message.
  if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
  const auto* client = static_cast<const xcb_client_message_event_t*>(message);
  if (client->type == manager_ && client->data.data32[1] == selection_) Q_EMIT MayHaveComeUp();
  return false;
}

void NotificationAreaWatch::HostRegistered() { Q_EMIT MayHaveComeUp(); }

// Queued, so the signal comes from the event loop, once the constructor has returned and the owner
// could connect to it.
void NotificationAreaWatch::LookOnceListening() {
  // One that came up after its owner last looked, and before this listened,
  // announced itself to nobody.
  QMetaObject::invokeMethod(this, &NotificationAreaWatch::MayHaveComeUp, Qt::QueuedConnection);
}

}  // namespace scale
