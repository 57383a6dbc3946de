#!/usr/bin/env python3
"""A line for the Windows serial tests under Wine: a pty whose far end echoes every byte back,
mapped into the Wine prefix as a COM port. Runs until it is ended (the lane ends it by its pid).
    pty_echo.py WINEPREFIX COMNAME      e.g. pty_echo.py build-windows/wineprefix COM40"""
import os
import pty
import select
import signal
import sys
import tty

prefix, com = sys.argv[1], sys.argv[2]
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
master, slave = pty.openpty()
tty.setraw(master)
tty.setraw(slave)
link = os.path.join(prefix, "dosdevices", com.lower())
if os.path.lexists(link):
    os.remove(link)
os.symlink(os.ttyname(slave), link)
# The slave stays open here too, so the pty outlives each close on the Windows side.
print(os.ttyname(slave), flush=True)
try:
    while True:
        select.select([master], [], [])
        data = os.read(master, 4096)
        while data:
            data = data[os.write(master, data):]
finally:
    os.remove(link)
