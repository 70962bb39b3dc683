#!/usr/bin/python3
"""Plays the window manager to VORN's main window while a long load runs.

  ping.py WINDOW PROGRESS_WINDOW SECONDS

Every 200 ms for SECONDS it sends _NET_WM_PING to WINDOW and waits for the
answer (the message sent back to the root window), and it takes the
progress window's pixels each second. Prints the slowest answer in ms and
how many different pictures of the progress window it saw; exits 1 when a
ping went unanswered for a second.
"""
import sys
import time

from Xlib import X, display
from Xlib.protocol import event

window_id, progress_id, seconds = int(sys.argv[1], 0), int(sys.argv[2], 0), float(sys.argv[3])
d = display.Display()
root = d.screen().root
# Qt answers to the root window for the window manager, which listens there.
root.change_attributes(event_mask=X.StructureNotifyMask | X.SubstructureNotifyMask)
wm_protocols = d.intern_atom("WM_PROTOCOLS")
ping = d.intern_atom("_NET_WM_PING")
window = d.create_resource_object("window", window_id)
progress = d.create_resource_object("window", progress_id)

slowest = 0.0
pictures = set()
last_picture = 0.0
end = time.monotonic() + seconds
stamp = 1
while time.monotonic() < end:
    stamp += 1
    message = event.ClientMessage(window=window, client_type=wm_protocols,
                                  data=(32, [ping, stamp, window_id, 0, 0]))
    sent = time.monotonic()
    window.send_event(message, event_mask=0)
    d.flush()
    answered = None
    while time.monotonic() - sent < 1.0:
        while d.pending_events():
            e = d.next_event()
            if (e.type == X.ClientMessage and e.client_type == wm_protocols
                    and e.data[1][0] == ping and e.data[1][1] == stamp):
                answered = time.monotonic() - sent
        if answered is not None:
            break
        time.sleep(0.001)
    if answered is None:
        print(f"ping {stamp} unanswered after 1 s")
        sys.exit(1)
    slowest = max(slowest, answered)
    if time.monotonic() - last_picture >= 1.0:
        geometry = progress.get_geometry()
        image = progress.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF)
        pictures.add(hash(image.data))
        last_picture = time.monotonic()
    time.sleep(0.2)
print(f"{slowest * 1000:.1f} {len(pictures)}")
