#!/usr/bin/env python3
"""How long a standby pair's line goes without whole frames when the sender dies: two corvaneclockd of a
pair ([Standby]) on 127.0.0.1, sending to the console-clock simulator as a device server that shares its
line between both clients (--max-connections 2). The sender is killed (SIGKILL) at a random point of a
second; the takeover time runs from the kill to the X of the standby's first whole frame at the receiver.
The killed one is started again, stands by, and the next kill is of the new sender.

    takeover.py [--build DIR] [--dump FILE] [KILLS]      # KILLS default 20

Python 3 standard library only.
"""
import argparse
import json
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
KEY = "bench-key-0123456789"
FRAME_MS = 130  # ten characters 13 ms apart
TIMEOUT_S = 20


class BenchError(Exception):
    pass


def now_ms():
    return time.time() * 1000.0


class Lines:
    """The lines a child writes, read on a thread of their own; waits match against them."""

    def __init__(self, stream, parse=None):
        self.items = []
        self.cond = threading.Condition()
        self.parse = parse
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            line = line.rstrip("\n")
            if self.parse:
                try:
                    line = self.parse(line)
                except ValueError:
                    continue
            with self.cond:
                self.items.append(line)
                self.cond.notify_all()

    def snapshot(self):
        with self.cond:
            return list(self.items)

    def wait(self, match, what, timeout=TIMEOUT_S, start=0):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for item in self.items[start:]:
                    if match(item):
                        return item
                left = deadline - time.monotonic()
                if left <= 0:
                    raise BenchError("no %s within %d s" % (what, timeout))
                self.cond.wait(left)


def free_udp_ports(n):
    socks = []
    for _ in range(n):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        socks.append(s)
    ports = [s.getsockname()[1] for s in socks]
    for s in socks:
        s.close()
    return ports


def holds(line):
    return line.startswith("Standby: this PC feeds the clocks (")


def stands_by(line):
    return line.startswith("Standby: ") and " feeds the clocks (" in line and not holds(line)


class Daemon:
    def __init__(self, path, data):
        self.path, self.data = path, data
        self.proc = None
        self.err = None

    def start(self):
        self.proc = subprocess.Popen([self.path, "--data-dir", self.data], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True, bufsize=1)
        self.err = Lines(self.proc.stderr)

    def roles(self):
        return [l for l in self.err.snapshot() if holds(l) or stands_by(l) or l.startswith("Standby: listening")]

    def stop(self, grace=5.0):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def first_whole_ms(second):
    if second.get("frames", 0) < 1 or second.get("first_char_ms") is None:
        return None
    return second["epoch_ms"] + second["first_char_ms"]


def last_whole_end_ms(seconds, kill_ms):
    """The end of the killed sender's last whole frame before the kill, from the pacing: its frames are
    back to back from the second's first one."""
    best = None
    for s in seconds:
        first = first_whole_ms(s)
        if first is None or s["epoch_ms"] > kill_ms:
            continue
        end = first + (s["frames"] - 1) * FRAME_MS + 9 * 13
        if end <= kill_ms + 20:
            best = end
    return best


def run(paths, kills, dump):
    tmp = tempfile.mkdtemp(prefix="corvane-takeover-")
    procs = []
    sim = subprocess.Popen([paths["sim"], "--json", "--headless", "--port", "0", "--max-connections", "2",
                            "--duration", str(kills * 15 + 120)], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True, bufsize=1)
    procs.append(sim)
    daemons = []
    try:
        out = Lines(sim.stdout, json.loads)
        hello = out.wait(lambda e: e.get("type") == "listening", "listening line from the simulator", 10)
        listen = free_udp_ports(2)
        for i in (0, 1):
            data = os.path.join(tmp, "pc%d" % i)
            os.makedirs(data)
            ini = os.path.join(data, "corvaneclock.ini")
            with open(ini, "w", newline="\r\n") as f:
                f.write("[Data]\nMode=1\nIP=127.0.0.1\nSocket=%d\nRaw=1\n[Standby]\nListen=127.0.0.1:%d\n"
                        "Peer=127.0.0.1:%d\nKey=%s\n" % (hello["port"], listen[i], listen[1 - i], KEY))
            os.chmod(ini, 0o600)
            daemons.append(Daemon(paths["daemon"], data))
        for d in daemons:
            d.start()

        def seconds():
            return [e for e in out.snapshot() if e.get("type") == "second"]

        def whole(s):
            return s.get("frames") == 6 and s.get("partial") == 0 and s.get("mixed") == 0

        def settled():
            deadline = time.monotonic() + TIMEOUT_S
            while time.monotonic() < deadline:
                r = [d.roles() for d in daemons]
                if r[0] and r[1]:
                    if holds(r[0][-1]) and stands_by(r[1][-1]):
                        return 0
                    if holds(r[1][-1]) and stands_by(r[0][-1]):
                        return 1
                time.sleep(0.05)
            raise BenchError("the pair did not settle: %r" % [d.roles() for d in daemons])

        holder = settled()
        out.wait(lambda e: e.get("type") == "second" and whole(e), "whole second")
        rows = []
        rng = random.Random()
        for k in range(kills):
            taker = 1 - holder
            # a whole second of the sender's after the last start, then a random point of a second
            mark = now_ms()
            out.wait(lambda e: e.get("type") == "second" and e["epoch_ms"] >= mark and whole(e),
                     "whole second before kill %d" % (k + 1))
            phase = rng.random()
            time.sleep(1.0 - (time.time() % 1.0) + phase)
            kill_ms = now_ms()
            daemons[holder].proc.kill()
            daemons[holder].proc.wait()
            taken = out.wait(lambda e: e.get("type") == "second" and (first_whole_ms(e) or 0) > kill_ms,
                             "whole frame after kill %d" % (k + 1))
            takeover = first_whole_ms(taken) - kill_ms
            last_end = last_whole_end_ms(seconds(), kill_ms)
            gap = first_whole_ms(taken) - last_end if last_end else None
            line = daemons[taker].roles()[-1] if daemons[taker].roles() else ""
            # back again, as the new standby
            daemons[holder].start()
            back = daemons[holder].err.wait(lambda l: holds(l) or stands_by(l), "role line after restart")
            connects = [e for e in out.snapshot() if e.get("type") == "connect" and e["epoch_ms"] >= kill_ms]
            mixed = sum(s.get("mixed", 0) for s in seconds() if s["epoch_ms"] >= kill_ms - 1000)
            rows.append({"kill": k + 1, "phase_ms": round((kill_ms % 1000)), "takeover_ms": round(takeover),
                         "gap_ms": round(gap) if gap is not None else None, "taker_line": line,
                         "restarted_line": back, "connects": len(connects), "mixed": mixed})
            print("  kill %2d at %3d ms into the second: first whole frame of the standby %5d ms later%s"
                  % (k + 1, kill_ms % 1000, takeover,
                     "" if gap is None else " (line without whole frames %d ms)" % gap), file=sys.stderr,
                  flush=True)
            if not stands_by(back):
                raise BenchError("kill %d: the restarted one did not stand by: %s" % (k + 1, back))
            holder = taker
        # the last one back stands by with a whole second of the other's
        mark = now_ms()
        out.wait(lambda e: e.get("type") == "second" and e["epoch_ms"] >= mark and whole(e), "whole second at end")
        total_mixed = sum(s.get("mixed", 0) for s in seconds())
        if dump:
            with open(dump, "w") as f:
                json.dump({"kills": rows, "seconds": seconds()}, f)
        return rows, total_mixed
    finally:
        for d in daemons:
            d.stop()
        for p in procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build-bench"))
    ap.add_argument("--dump", metavar="FILE", help="keep each kill's figures and the simulator's seconds")
    ap.add_argument("kills", nargs="?", type=int, default=20)
    args = ap.parse_args()
    if args.kills < 1:
        ap.error("KILLS must be at least 1")
    build = os.path.abspath(args.build)
    paths = {"daemon": os.path.join(build, "service", "corvaneclockd"),
             "sim": os.path.join(build, "tools", "sim", "corvaneclock-sim")}
    for p in paths.values():
        if not os.access(p, os.X_OK):
            sys.exit("takeover: %s is missing; build it first (bench/run.sh does)" % p)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(130))
    uname = os.uname()
    print("%s, %s %s, %d CPUs, %d kills of the sender, share mode (1-min load average %.2f)"
          % (time.strftime("%Y-%m-%d %H:%M %Z"), uname.sysname, uname.release, os.cpu_count(), args.kills,
             os.getloadavg()[0]), flush=True)
    try:
        rows, mixed = run(paths, args.kills, args.dump)
    except BenchError as e:
        sys.exit("takeover: %s" % e)
    takeovers = [r["takeover_ms"] for r in rows]
    gaps = [r["gap_ms"] for r in rows if r["gap_ms"] is not None]
    odd = [r for r in rows if r["connects"] != 1 or not r["taker_line"].startswith(
        "Standby: this PC feeds the clocks (nothing heard from the peer")]
    print()
    print("| figure | median | min | worst | of |")
    print("|---|---|---|---|---|")
    print("| kill to the standby's first whole frame, ms | %d | %d | %d | %d kills |"
          % (statistics.median(takeovers), min(takeovers), max(takeovers), len(takeovers)))
    if gaps:
        print("| line without whole frames, ms | %d | %d | %d | %d kills |"
              % (statistics.median(gaps), min(gaps), max(gaps), len(gaps)))
    print()
    print("Characters of mixed frames on the line over the whole run: %d; kills with other than one connect "
          "after them or another takeover reason: %d (load average %.2f at the end)"
          % (mixed, len(odd), os.getloadavg()[0]))
    for r in odd:
        print("  kill %d: %d connects, %s" % (r["kill"], r["connects"], r["taker_line"]))
    print()
    print("The standby takes the line after 1.0 s without a heartbeat (every 100 ms), connects at once and "
          "sends from its next frame tick, on the second boundary: so the figure is about 1.0 to 1.1 s plus "
          "the rest of that second, depending on when in the second the sender died. \"Line without whole "
          "frames\" runs from the last character of the killed sender's last whole frame (from its pacing, "
          "13 ms a character from the second's first frame) to the X of the standby's first.")


if __name__ == "__main__":
    main()
