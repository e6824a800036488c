#!/usr/bin/python3
"""A desktop panel's side of the status notifier protocol, for the tray's tests.

Run inside a private session bus (dbus-run-session). It owns the watcher's
name, takes the items that register with it, and answers the test's requests,
one JSON object per line on standard input, with one JSON line each:

  {"op": "menu", "want": [...]}   the item's menu, once it equals `want`
                                   (each entry {"label", "enabled", "separator"})
  {"op": "title", "want": "..."}  the item's title, once it equals `want`
  {"op": "click", "label": "..."} clicks the visible entry with that label
                                   (answers with its "id" too)
  {"op": "event", "id": n}        clicks the entry with that id, nothing more
  {"op": "ping"}                  one bare call to the item's process (Peer.Ping)
  {"op": "icon"}                  the item's icon name and icon folder
  {"op": "gone"}                  whether the item is off the bus

A wait answers as soon as the item shows what is wanted, checked again on
every signal of the bus; after 60 s it answers with what there is. The first
line out is {"bus": <the session bus's address>}.
"""

import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"
PEER = "org.freedesktop.DBus.Peer"
SAFETY_S = 60

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
loop = GLib.MainLoop()
items = []  # (bus name, object path) in the order they registered
waits = []  # (check, answer, timeout source) not yet answered
menus = {}  # item -> its menu object


def out(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


class Watcher(dbus.service.Object):
    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        if service.startswith("/"):
            items.append((sender, service))
        else:
            items.append((service, "/StatusNotifierItem"))
        self.StatusNotifierItemRegistered(service)
        recheck()

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array([p for _, p in items], signature="s"),
            "IsStatusNotifierHostRegistered": True,
            "ProtocolVersion": dbus.Int32(0),
        }


def item_prop(name):
    bus_name, path = items[-1]
    return bus.get_object(bus_name, path, introspect=False).Get(ITEM, name, dbus_interface=PROPS)


def menu_object():
    """The item's menu; its path is asked once per item."""
    key = items[-1]
    if key not in menus:
        menus[key] = bus.get_object(key[0], item_prop("Menu"), introspect=False)
    return menus[key]


def entries(node):
    """The visible children of a layout node, as the test compares them."""
    result = []
    for child in node[2]:
        cid, props, _ = child
        if not bool(props.get("visible", True)):
            continue
        sep = str(props.get("type", "")) == "separator"
        result.append({
            "id": int(cid),
            "label": "" if sep else str(props.get("label", "")),
            "enabled": False if sep else bool(props.get("enabled", True)),
            "separator": sep,
        })
    return result


def menu():
    _, layout = menu_object().GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
    return entries(layout)


def shown(entry):
    return {k: entry[k] for k in ("label", "enabled", "separator")}


def safe(fn):
    try:
        return fn()
    except (dbus.DBusException, IndexError, KeyError):
        return None


def recheck(*_args, **_kwargs):
    for w in list(waits):
        check, answer, timer = w
        if check():
            waits.remove(w)
            GLib.source_remove(timer)
            answer()


def wait(check, answer):
    if check():
        answer()
        return

    def late():
        waits.remove(entry)
        answer()
        return False

    entry = (check, answer, GLib.timeout_add_seconds(SAFETY_S, late))
    waits.append(entry)


def click(entry_id):
    menu_object().Event(dbus.Int32(entry_id), "clicked", dbus.Int32(0, variant_level=1),
                        dbus.UInt32(0), dbus_interface=MENU)


def handle(req):
    op = req.get("op")
    if op == "menu":
        want = req["want"]

        def now():
            got = safe(menu)
            return None if got is None else [shown(e) for e in got]

        wait(lambda: now() == want, lambda: out({"menu": now()}))
    elif op == "title":
        wait(lambda: safe(lambda: str(item_prop("Title"))) == req["want"],
             lambda: out({"title": safe(lambda: str(item_prop("Title")))}))
    elif op == "click":
        got = safe(menu) or []
        ids = [e["id"] for e in got if e["label"] == req["label"]]
        if not ids:
            out({"clicked": False})
            return
        click(ids[0])
        out({"clicked": True, "id": ids[0]})
    elif op == "event":
        click(req["id"])
        out({"sent": True})
    elif op == "ping":
        bus.get_object(items[-1][0], "/", introspect=False).Ping(dbus_interface=PEER)
        out({"pong": True})
    elif op == "icon":
        out({"name": safe(lambda: str(item_prop("IconName"))),
             "folder": safe(lambda: str(item_prop("IconThemePath")))})
    elif op == "gone":
        out({"gone": bool(items) and safe(lambda: item_prop("Id")) is None})
    else:
        out({"error": "unknown op"})


def on_input(source, _condition):
    line = source.readline()
    if not line:
        loop.quit()
        return False
    handle(json.loads(line))
    return True


name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
watcher = Watcher(bus, "/StatusNotifierWatcher")
bus.add_signal_receiver(recheck)  # every signal on the bus: the menu or the title may have changed
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
out({"bus": os.environ["DBUS_SESSION_BUS_ADDRESS"]})
loop.run()
