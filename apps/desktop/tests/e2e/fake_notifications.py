"""A notification server for the end-to-end tests: org.freedesktop.Notifications on the
session bus of DBUS_SESSION_BUS_ADDRESS.

Prints "ready" once it owns the name, then one JSON line per Notify call (with the id it
answered). Reads commands on standard input, one a line:
  invoke ID ACTION   the user chose ACTION (ActionInvoked, then NotificationClosed 2)
  close ID           the user dismissed it (NotificationClosed 2)
  spoof ID ACTION    another peer on the bus sends ActionInvoked for ID
  spoof-close ID     another peer on the bus sends NotificationClosed 2 for ID
                     (both print "spoofed" once the signal left)
  answer             answers every held call (see --hold) and every later one at once
With --markup the server announces "body-markup" among its capabilities. With --hold it
keeps every call unanswered, printing {"held": METHOD} for each, until "answer".
"""

import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = """<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>"""
PATH = "/org/freedesktop/Notifications"
NAME = "org.freedesktop.Notifications"

state = {"bus": None, "next": 1, "peer": None, "holding": "--hold" in sys.argv[1:], "held": []}
CAPABILITIES = ["actions", "body"] + (["body-markup"] if "--markup" in sys.argv[1:] else [])


def emit(signal, params):
    state["bus"].emit_signal(None, PATH, NAME, signal, params)


def on_call(bus, sender, path, interface, method, params, invocation):
    if state["holding"]:
        state["held"].append((method, params, invocation))
        print(json.dumps({"held": method}), flush=True)
        return
    answer(method, params, invocation)


def answer(method, params, invocation):
    if method == "Notify":
        app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
        nid = replaces or state["next"]
        state["next"] = max(state["next"], nid + 1)
        print(json.dumps({"id": nid, "app_name": app, "app_icon": icon, "replaces_id": replaces,
                          "summary": summary, "body": body, "actions": actions, "hints": hints,
                          "expire_timeout": timeout}), flush=True)
        invocation.return_value(GLib.Variant("(u)", (nid,)))
    elif method == "CloseNotification":
        emit("NotificationClosed", GLib.Variant("(uu)", (params.unpack()[0], 3)))
        invocation.return_value(None)
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (CAPABILITIES,)))
    else:
        invocation.return_value(GLib.Variant("(ssss)", ("fake", "vortle-tests", "1", "1.2")))


def on_command(channel, condition):
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if words[:1] == ["answer"]:
        state["holding"] = False
        held, state["held"] = state["held"], []
        for call in held:
            answer(*call)
    if words[:1] == ["invoke"]:
        emit("ActionInvoked", GLib.Variant("(us)", (int(words[1]), words[2])))
    if words[:1] in (["invoke"], ["close"]):
        emit("NotificationClosed", GLib.Variant("(uu)", (int(words[1]), 2)))
    if words[:1] in (["spoof"], ["spoof-close"]):
        if state["peer"] is None:
            # A connection of its own: a peer with another unique name than the server's.
            state["peer"] = Gio.DBusConnection.new_for_address_sync(
                Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None),
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        peer = state["peer"]
        if words[0] == "spoof":
            peer.emit_signal(None, PATH, NAME, "ActionInvoked",
                             GLib.Variant("(us)", (int(words[1]), words[2])))
        else:
            peer.emit_signal(None, PATH, NAME, "NotificationClosed",
                             GLib.Variant("(uu)", (int(words[1]), 2)))
        peer.flush_sync(None)
        print("spoofed", flush=True)
    return True


def on_bus(bus, name):
    state["bus"] = bus
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    bus.register_object(PATH, info, on_call, None, None)


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda *_: print("ready", flush=True), lambda *_: loop.quit())
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, on_command)
loop.run()
