#!/usr/bin/env python3
"""The time frame sent the way a user might script it: sleep to the next second by the PC clock, then
write six frames in one go. The comparison point for the paced sender of the program.

    naive_sender.py --tcp HOST:PORT --trace FILE
    naive_sender.py --tty /dev/pts/N --trace FILE

Each wake-up appends "<microseconds since the epoch> " to the trace file, as the program's frame tick
does. Ends on SIGTERM or SIGINT.
"""
import argparse
import os
import signal
import socket
import sys
import termios
import time

ROUNDS = 6


def open_tty(path):
    fd = os.open(path, os.O_WRONLY | os.O_NOCTTY)
    attrs = termios.tcgetattr(fd)
    iflag, oflag, cflag, lflag, ispeed, ospeed, cc = attrs
    # Raw 9600 8N2, no flow control, as the clocks' line wants.
    iflag = 0
    oflag = 0
    lflag = 0
    cflag = (cflag & ~(termios.CSIZE | termios.PARENB | termios.CRTSCTS)) | termios.CS8 | termios.CSTOPB
    cflag |= termios.CLOCAL | termios.CREAD
    termios.tcsetattr(fd, termios.TCSANOW,
                      [iflag, oflag, cflag, lflag, termios.B9600, termios.B9600, cc])
    return lambda data: os.write(fd, data)


def open_tcp(where):
    host, port = where.rsplit(":", 1)
    sock = socket.create_connection((host, int(port)))
    return sock.sendall


def main():
    ap = argparse.ArgumentParser()
    link = ap.add_mutually_exclusive_group(required=True)
    link.add_argument("--tcp", metavar="HOST:PORT")
    link.add_argument("--tty", metavar="DEVICE")
    ap.add_argument("--trace", required=True)
    args = ap.parse_args()

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    write = open_tcp(args.tcp) if args.tcp else open_tty(args.tty)
    trace = open(args.trace, "a")
    try:
        while True:
            now = time.time()
            time.sleep(1.0 - (now % 1.0))
            woke = time.time()
            trace.write("%d \n" % int(woke * 1e6))
            trace.flush()
            # Not time.localtime() without an argument: that reads the coarse clock, which can still
            # show the second before for a few milliseconds after the boundary.
            t = time.localtime(woke)
            frame = ("X%02d%02d%02d000" % (t.tm_hour, t.tm_min, t.tm_sec)).encode("ascii")
            write(frame * ROUNDS)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
