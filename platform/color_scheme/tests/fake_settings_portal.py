"""A settings portal for tests: org.freedesktop.portal.Desktop on the session bus of
DBUS_SESSION_BUS_ADDRESS, answering org.freedesktop.portal.Settings for the one key
"org.freedesktop.appearance" "color-scheme".

    fake_settings_portal.py SCHEME      SCHEME: 0 no preference, 1 dark, 2 light

Prints "ready" once it owns the name. Reads commands on standard input, one a line:
  set SCHEME   the desktop's preference changes (SettingChanged); prints "changed"
Read answers the value boxed twice, as portals before version 2 do; ReadOne once.
"""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = """<node><interface name="org.freedesktop.portal.Settings">
  <method name="Read">
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
  </method>
  <method name="ReadOne">
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
  </method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  <property name="version" type="u" access="read"/>
</interface></node>"""
PATH = "/org/freedesktop/portal/desktop"
NAME = "org.freedesktop.portal.Desktop"
KEY = ("org.freedesktop.appearance", "color-scheme")

state = {"bus": None, "scheme": int(sys.argv[1])}


def on_call(bus, sender, path, interface, method, params, invocation):
    if tuple(params.unpack()) != KEY:
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such key")
        return
    value = GLib.Variant("u", state["scheme"])
    if method == "Read":
        value = GLib.Variant("v", value)
    invocation.return_value(GLib.Variant("(v)", (value,)))


def on_property(bus, sender, path, interface, name):
    return GLib.Variant("u", 2)


def on_command(channel, condition):
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if words[:1] == ["set"]:
        state["scheme"] = int(words[1])
        state["bus"].emit_signal(None, PATH, "org.freedesktop.portal.Settings", "SettingChanged",
                                 GLib.Variant("(ssv)", (*KEY, GLib.Variant("u", state["scheme"]))))
        state["bus"].flush_sync(None)
        print("changed", flush=True)
    return True


def on_bus(bus, name):
    state["bus"] = bus
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    bus.register_object(PATH, info, on_call, on_property, None)


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda *_: print("ready", flush=True), lambda *_: loop.quit())
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, on_command)
loop.run()
