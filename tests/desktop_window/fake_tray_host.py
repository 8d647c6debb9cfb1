#!/usr/bin/python3
"""A tray host for tests: owns org.kde.StatusNotifierWatcher on the session bus and accepts every
item that registers. Prints "ready" once the name is owned.

`fake_tray_host.py click LABEL` selects the menu item LABEL of the registered item the way a
tray host does: through the item's exported menu (com.canonical.dbusmenu, method Event with
"clicked"). It exits 0 once the item has taken the event, 1 when no such item exists."""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
<signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
<signal name="StatusNotifierHostRegistered"/>
</interface></node>"""

items = []


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        # An item names its object path (its bus name is the sender) or its bus name.
        item = params.unpack()[0]
        items.append(sender + item if item.startswith("/") else item + "/StatusNotifierItem")
        print("registered", items[-1], flush=True)
    invocation.return_value(None)


def on_get(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    connection.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)


def on_name(connection, name):
    print("ready", flush=True)


def call(bus, name, path, interface, method, args, reply_type):
    return bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply_type),
                         Gio.DBusCallFlags.NONE, 10000, None).unpack()


def find_item(layout, label):
    item_id, properties, children = layout
    if properties.get("label") == label:
        return item_id
    for child in children:
        found = find_item(child, label)
        if found is not None:
            return found
    return None


def click(label):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    (registered,) = call(bus, WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                         "Get", GLib.Variant("(ss)", (WATCHER, "RegisteredStatusNotifierItems")),
                         "(v)")
    for entry in registered:
        name, path = entry[:entry.index("/")], entry[entry.index("/"):]
        (menu,) = call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                       GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)")
        _, layout = call(bus, name, menu, "com.canonical.dbusmenu", "GetLayout",
                         GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        item_id = find_item(layout, label)
        if item_id is None:
            continue
        try:
            call(bus, name, menu, "com.canonical.dbusmenu", "Event",
                 GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)), "()")
        except GLib.Error as error:
            # An item that ends the application may take it away before its reply is sent.
            if not error.matches(Gio.dbus_error_quark(), Gio.DBusError.NO_REPLY):
                raise
            print("clicked", label, "in", entry, "(it left without replying)")
            return 0
        print("clicked", label, "in", entry)
        return 0
    print("no tray item has a menu entry", label, file=sys.stderr)
    return 1


if len(sys.argv) == 3 and sys.argv[1] == "click":
    sys.exit(click(sys.argv[2]))
Gio.bus_own_name(Gio.BusType.SESSION, WATCHER, Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                 lambda *a: sys.exit(1))
GLib.MainLoop().run()
