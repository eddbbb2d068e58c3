#!/usr/bin/env python3
"""Sends pipelined requests to a URL back to back and never reads an answer, as a hostile or broken
client would, reconnecting whenever the server cuts it off, until stopped (SIGTERM or SIGINT); then
prints one JSON line with what it did.

    pipeline_attack.py URL [REQUESTS_PER_SECOND]

Python 3 standard library only.
"""
import json
import signal
import socket
import sys
import time
import urllib.parse


def main():
    url = urllib.parse.urlsplit(sys.argv[1])
    rate = float(sys.argv[2]) if len(sys.argv) > 2 else 2000.0
    request = ("GET %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (url.path or "/", url.netloc)).encode()
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))

    sent = connections = cut = 0
    conn = None
    start = time.monotonic()
    batch = max(1, int(rate / 100))  # a batch every 10 ms
    deadline = start
    while not stop:
        try:
            if conn is None:
                conn = socket.create_connection((url.hostname, url.port), timeout=5)
                conn.setblocking(False)
                connections += 1
            # never more than a batch (well under 8 KiB) handed over at once; what the system does not
            # take now is dropped, as a client that cannot send faster would
            conn.send(request * batch)
            sent += batch
        except BlockingIOError:
            pass
        except OSError:
            cut += 1
            if conn is not None:
                conn.close()
            conn = None
        deadline = max(deadline + 0.01, time.monotonic())
        time.sleep(max(0.0, deadline - time.monotonic()))
    seconds = time.monotonic() - start
    print(json.dumps({"requests": sent, "seconds": round(seconds, 3),
                      "per_second": round(sent / seconds, 1) if seconds else 0.0,
                      "connections": connections, "cut": cut}))


if __name__ == "__main__":
    main()
