#!/usr/bin/env python3
"""A remote desktop portal for the tests, on the bus of DBUS_SESSION_BUS_ADDRESS.

It answers as xdg-desktop-portal does: every request by a Response signal
on the object named after the caller and its handle_token. What it is asked
is written to stdout, one line each:
  select types=1 persist=2 token=-      (SelectDevices; '-' for none)
  start asked|restored                  (Start: the user was asked, or a kept
                                         consent was restored by its token)
  key <keysym> <state>                  (NotifyKeyboardKeysym)
Options: --version N (1 keeps no consent, 2 hands out restore tokens),
--refuse (the user says no), --devices N (AvailableDeviceTypes).
"""
import argparse
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.RemoteDesktop"


def say(line):
    print(line, flush=True)


class Request(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)

    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, response, results):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus, options):
        super().__init__(bus, PATH)
        self.bus = bus
        self.options = options
        self.issued = set()
        self.restored = False
        self.tokens = 0
        self.sessions = set()

    def answer(self, sender, token, response, results):
        path = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        request = Request(self.bus, path)
        # After the method's own reply, as the real portal does.
        GLib.idle_add(lambda: (request.Response(dbus.UInt32(response), results),
                               request.remove_from_connection())[-1] and False)
        return dbus.ObjectPath(path)

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != IFACE:
            raise dbus.exceptions.DBusException("no such interface", name="org.freedesktop.DBus.Error.UnknownInterface")
        if name == "version":
            return dbus.UInt32(self.options.version)
        if name == "AvailableDeviceTypes":
            return dbus.UInt32(self.options.devices)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(IFACE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender):
        session = "%s/session/%s/%s" % (PATH, sender[1:].replace(".", "_"), options["session_handle_token"])
        self.sessions.add(session)
        return self.answer(sender, options["handle_token"], 0, {"session_handle": session})

    @dbus.service.method(IFACE, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectDevices(self, session, options, sender):
        token = str(options.get("restore_token", "-"))
        say("select types=%d persist=%d token=%s" % (options.get("types", 0), options.get("persist_mode", 0), token))
        self.restored = token in self.issued
        self.issued.discard(token)
        return self.answer(sender, options["handle_token"], 0, {})

    @dbus.service.method(IFACE, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent, options, sender):
        say("start " + ("restored" if self.restored else "asked"))
        if self.options.refuse and not self.restored:
            return self.answer(sender, options["handle_token"], 1, {})
        results = {"devices": dbus.UInt32(1)}
        if self.options.version >= 2:
            self.tokens += 1
            token = "token-%d" % self.tokens
            self.issued.add(token)
            results["restore_token"] = token
        return self.answer(sender, options["handle_token"], 0, results)

    @dbus.service.method(IFACE, in_signature="oa{sv}iu")
    def NotifyKeyboardKeysym(self, session, options, keysym, state):
        if session not in self.sessions:
            raise dbus.exceptions.DBusException("no such session")
        say("key %d %d" % (keysym, state))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", type=int, default=2)
    parser.add_argument("--devices", type=int, default=7)
    parser.add_argument("--refuse", action="store_true")
    options = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
    portal = Portal(bus, options)
    say("ready")
    GLib.MainLoop().run()
    del name, portal


if __name__ == "__main__":
    sys.exit(main())
