#pragma once
#include <QAbstractNativeEventFilter>
#include <QDBusServiceWatcher>
#include <QObject>

namespace scale {

// Whether the desktop has a notification area now: a StatusNotifier host on
// the session bus, or, on X11, a system tray that takes embedded icons.
// Qt settles which of the two its tray icons speak when the first one is
// made and never asks again, so no tray icon may be made before this says
// that one is there.
bool NotificationAreaPresent();

// Says when a notification area may have come up: a StatusNotifier watcher
// appeared on the session bus or announced a host, or an X11 system tray
// announced itself on the root window (its MANAGER message); and once as it
// starts listening, for one that came up just before. Costs nothing while
// nothing happens.
class NotificationAreaWatch : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  NotificationAreaWatch();
  ~NotificationAreaWatch() override;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 Q_SIGNALS:
  void MayHaveComeUp();

 private Q_SLOTS:
  void HostRegistered();

 private:
  void LookOnceListening();

  QDBusServiceWatcher service_;
  unsigned long manager_ = 0;    // the MANAGER atom, 0 without X11
  unsigned long selection_ = 0;  // the tray's selection, _NET_SYSTEM_TRAY_S<screen>
};

}  // namespace scale
