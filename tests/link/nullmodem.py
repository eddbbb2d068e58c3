#!/usr/bin/env python3
"""Runs a command with two COM ports of a Wine prefix joined by a null-modem cable:

    nullmodem.py WINEPREFIX A B COMMAND [ARGS...]

COM<A> and COM<B> become links in the prefix's dosdevices to two pseudo-terminals, in raw mode, whose
other ends this script joins both ways. The command gets CORVANE_NULL_MODEM="A B" and its exit code is
this script's. The links go away afterwards."""
import os
import select
import subprocess
import sys
import threading
import tty

prefix, a, b, command = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
dosdevices = os.path.join(prefix, "dosdevices")
os.makedirs(dosdevices, exist_ok=True)

ends = []
links = []
for n in (a, b):
    master, slave = os.openpty()
    # the program's side takes and gives bytes as they are (no echo, no line editing)
    tty.setraw(slave)
    link = os.path.join(dosdevices, "com" + n)
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(os.ttyname(slave), link)
    links.append(link)
    ends.append((master, slave))

stop = threading.Event()


def join():
    ma, mb = ends[0][0], ends[1][0]
    other = {ma: mb, mb: ma}
    while not stop.is_set():
        ready, _, _ = select.select([ma, mb], [], [], 0.2)
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                continue
            os.write(other[fd], data)


threading.Thread(target=join, daemon=True).start()
try:
    code = subprocess.call(command, env=dict(os.environ, CORVANE_NULL_MODEM=a + " " + b))
finally:
    stop.set()
    for link in links:
        os.remove(link)
sys.exit(code)
