#!/usr/bin/env python3
"""A native Wayland text field (GTK 4) for the tests.

Writes "ready" once its window is shown, then each key event it receives as
"press <keysym name>" or "release <keysym name>", one line each, with the
keysym the event's state gives.
"""
import gi

gi.require_version("Gtk", "4.0")
gi.require_version("Gdk", "4.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def say(line):
    print(line, flush=True)


def show(app):
    window = Gtk.ApplicationWindow(application=app, title="key target")
    window.set_default_size(300, 80)
    window.set_child(Gtk.Entry())
    keys = Gtk.EventControllerKey()
    keys.set_propagation_phase(Gtk.PropagationPhase.CAPTURE)
    keys.connect("key-pressed", lambda _c, keyval, _code, _state: say("press " + Gdk.keyval_name(keyval)) or False)
    keys.connect("key-released", lambda _c, keyval, _code, _state: say("release " + Gdk.keyval_name(keyval)))
    window.add_controller(keys)
    window.present()
    say("ready")


app = Gtk.Application(application_id="scale.KeyTarget")
app.connect("activate", show)
app.run([])
