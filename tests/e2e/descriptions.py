#!/usr/bin/python3
"""Prints what the accessibility tree says of VORN's window: each edit box's
and button's name and description (its tooltip), one to a line, as
NAME<TAB>DESCRIPTION with the description's line breaks as \\n."""
import pyatspi


def walk(node):
    try:
        role, name, description = node.getRoleName(), node.name, node.description
    except Exception:  # a node gone meanwhile
        return
    if role in ("text", "push button"):
        print(f"{name}\t{description}".replace("\n", "\\n"))
    for i in range(node.childCount):
        walk(node.getChildAtIndex(i))


for application in pyatspi.Registry.getDesktop(0):
    if application is not None and (application.name or "").lower() == "vorn":
        walk(application)
