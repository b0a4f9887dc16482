#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Prints the accessible tree of one running application, read through AT-SPI with
pyatspi, as JSON lines: {"depth", "role", "name", "showing", "actions"}.

Usage: atspi_tree.py APP_NAME TIMEOUT_SECONDS [EXPECTED_NAME...]
Waits until an application of that name is on the accessibility bus and its tree has a
push button and every expected name (the window is up and laid out). Exits 2 when that
does not happen in time, with what it last read."""
import json
import sys
import time

import pyatspi


def find_application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.name == name:
            return app
    return None


def walk(node, depth, out, seen):
    if node is None or depth > 60:
        return
    key = hash(node)
    if key in seen:
        return
    seen.add(key)
    try:
        states = node.getState()
        actions = []
        try:
            action = node.queryAction()
            actions = [action.getName(i) for i in range(action.nActions)]
        except NotImplementedError:
            pass
        out.append({
            "depth": depth,
            "role": node.getRoleName(),
            "name": node.name,
            "showing": states.contains(pyatspi.STATE_SHOWING),
            "actions": actions,
        })
        for index in range(node.childCount):
            walk(node.getChildAtIndex(index), depth + 1, out, seen)
    except Exception as error:  # a node that went away while being read
        out.append({"depth": depth, "role": "gone", "name": str(error), "showing": False, "actions": []})


def main():
    name = sys.argv[1]
    timeout = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
    expected = set(sys.argv[3:])
    deadline = time.monotonic() + timeout
    nodes = []

    def complete():
        names = {n["name"] for n in nodes}
        return any(n["role"] == "push button" for n in nodes) and expected <= names

    while time.monotonic() < deadline:
        try:
            app = find_application(name)
        except Exception:  # the registry is still starting, or too busy to answer yet
            app = None
        if app is not None:
            nodes = []
            walk(app, 0, nodes, set())
            if complete():
                break
        time.sleep(0.3)
    if not complete():
        print("no application %r with controls %s on the accessibility bus" % (name, sorted(expected)),
              file=sys.stderr)
        for node in nodes:
            print(json.dumps(node), file=sys.stderr)
        return 2
    for node in nodes:
        print(json.dumps(node))
    return 0


if __name__ == "__main__":
    sys.exit(main())
