#!/usr/bin/env python3
"""Sends datagrams of a heartbeat's size (92 bytes) of junk to 127.0.0.1:PORT as fast as it can, or
RATE a second, until it is ended; prints how many it sent as JSON on SIGTERM.

    udp_flood.py PORT [RATE]

Python 3 standard library only.
"""
import json
import os
import signal
import socket
import sys
import time


def main():
    port = int(sys.argv[1])
    rate = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sent = [0]
    start = time.monotonic()

    def done(*_):
        print(json.dumps({"sent": sent[0], "seconds": time.monotonic() - start}), flush=True)
        os._exit(0)

    signal.signal(signal.SIGTERM, done)
    junk = os.urandom(92)
    while True:
        try:
            s.sendto(junk, ("127.0.0.1", port))
            sent[0] += 1
        except OSError:
            time.sleep(0.001)  # the receiver's port gone for a moment, or the send buffer full
        if rate and sent[0] % 100 == 0:
            ahead = sent[0] / rate - (time.monotonic() - start)
            if ahead > 0:
                time.sleep(ahead)
        if sent[0] % 997 == 0:
            junk = os.urandom(92)


if __name__ == "__main__":
    main()
