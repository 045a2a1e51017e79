#!/usr/bin/python3
# Reads a running application's accessibility tree over AT-SPI, as a screen reader does: for every
# line read from standard input, one line of output with the objects on screen as a JSON array (role,
# name, selected, and the box in screen pixels), or an object with the error. It stays running, as
# starting Python with its AT-SPI bindings takes longer than a look at the tree.
#
#   a11y.py PID
#
# Debian's python3-pyatspi; run with the application's D-Bus session and DISPLAY.

import json
import sys

import pyatspi


def walk(node, found):
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is None:
            continue
        states = child.getState()
        # Objects scrolled out of a list or hidden are not on screen: nothing a user could reach.
        if not states.contains(pyatspi.STATE_SHOWING):
            continue
        box = child.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        found.append({
            'role': child.getRoleName(),
            'name': child.name,
            'selected': states.contains(pyatspi.STATE_SELECTED),
            'x': box.x,
            'y': box.y,
            'width': box.width,
            'height': box.height,
        })
        walk(child, found)


def objects_on_screen(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    found = []
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        if application is not None and application.get_process_id() == pid:
            walk(application, found)
    return found


def main():
    pid = int(sys.argv[1])
    for _ in sys.stdin:
        # An object that goes away while it is read fails the look; the caller looks again.
        try:
            answer = objects_on_screen(pid)
        except Exception as error:
            answer = {'error': str(error)}
        print(json.dumps(answer), flush=True)


if __name__ == '__main__':
    main()
