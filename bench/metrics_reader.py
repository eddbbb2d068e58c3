#!/usr/bin/env python3
"""Reads a URL at a fixed rate over one kept-alive connection, as a monitoring system would, until
stopped (SIGTERM or SIGINT); then prints one JSON line with what it read.

    metrics_reader.py URL [PER_SECOND]

Python 3 standard library only.
"""
import http.client
import json
import signal
import sys
import time
import urllib.parse


def main():
    url = urllib.parse.urlsplit(sys.argv[1])
    rate = float(sys.argv[2]) if len(sys.argv) > 2 else 100.0
    period = 1.0 / rate
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))

    answers = failures = body_bytes = 0
    slowest = 0.0
    conn = None
    start = time.monotonic()
    deadline = start
    while not stop:
        t0 = time.monotonic()
        try:
            if conn is None:
                conn = http.client.HTTPConnection(url.hostname, url.port, timeout=5)
            conn.request("GET", url.path or "/")
            reply = conn.getresponse()
            body = reply.read()
            if reply.status == 200:
                answers += 1
                body_bytes += len(body)
            else:
                failures += 1
        except (OSError, http.client.HTTPException):
            failures += 1
            if conn is not None:
                conn.close()
            conn = None
        slowest = max(slowest, time.monotonic() - t0)
        # each read on its own deadline; a late one is not made up
        deadline = max(deadline + period, time.monotonic())
        time.sleep(max(0.0, deadline - time.monotonic()))
    elapsed = time.monotonic() - start
    print(json.dumps({"answers": answers, "failures": failures, "seconds": round(elapsed, 3),
                      "per_second": round(answers / elapsed, 1) if elapsed > 0 else 0,
                      "bytes_per_answer": body_bytes // answers if answers else 0,
                      "slowest_ms": round(slowest * 1000, 2)}), flush=True)


if __name__ == "__main__":
    main()
