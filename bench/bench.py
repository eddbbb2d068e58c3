#!/usr/bin/env python3
"""How close each frame lands to the second: the program against a naive sender, over raw TCP on
127.0.0.1 and over a pseudo-terminal, with the console-clock simulator as the receiver.

    bench.py [--idle | --load] [--build DIR] [--windows-build DIR] [--only SENDER]... [SECONDS]
    bench.py --threads [--build DIR] [--windows-build DIR] [--only WORD]... [SECONDS]

Without --idle or --load it measures idle, then with both cores busy, and prints a table for each.
With --threads, only the runs of each program beside the floor sender, at the same time (see
measure_side).
Python 3 standard library only.
"""
import argparse
import json
import math
import os
import queue
import shutil
import signal
import socket
import struct
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WARMUP_S = 2
ROUNDS = 6
# the program as it comes (the pacing keeps its own phase), with [Data] AlignToSecond=1, aligned
# without a window (--headless), where no painting follows the frame tick, the service corvaneclockd
# aligned (no window, and no Qt Gui or Widgets in the process at all), and the headless program again
# with its monitoring server read by a client 100 times a second (metrics_reader.py), and again with a
# client that pipelines requests for its page without reading them (pipeline_attack.py); and the service
# again measuring the PC clock against an NTP server on loopback (sntp_server below) that it finds 1 s
# off, so that it asks it at its shortest interval, every 2 s; and the service as one PC of a standby pair
# whose peer is gone (it holds the line after listening for it), its heartbeat port flooded with junk
# (udp_flood.py)
PROGRAMS = ("program", "aligned", "headless", "daemon", "scraped", "attacked", "timed", "flooded")
SCRAPES_PER_SECOND = 100
ATTACKS_PER_SECOND = 2000
# the least a paced sender can do: one timed sleep and one write per character (floor_sender.cpp)
SENDERS = PROGRAMS + ("floor", "naive")
# the Windows program (corvaneclock.exe of a Windows build) under Wine, headless, over TCP and over a
# COM port that Wine maps to the simulator's pty; only with --windows-build
WINDOWS = "windows"
NAMES = {"program": "program", "aligned": "program aligned", "headless": "program aligned headless",
         "daemon": "corvaneclockd aligned",
         "scraped": "program aligned headless, /metrics %d/s" % SCRAPES_PER_SECOND,
         "attacked": "program aligned headless, pipelining %d/s unread" % ATTACKS_PER_SECOND,
         "timed": "corvaneclockd aligned, NTP every 2 s",
         "flooded": "corvaneclockd aligned, standby port flooded",
         "floor": "floor", "naive": "naive", WINDOWS: "Windows program headless (Wine)"}
WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver64"
WINDOWS_COM = 7
CLK_TCK = os.sysconf("SC_CLK_TCK")


class BenchError(Exception):
    pass


# ---- processes -------------------------------------------------------------------------------------

class Procs:
    """Every process the benchmark starts; stop_all() ends whatever is still running."""

    def __init__(self):
        self.procs = []

    def start(self, argv, **kw):
        p = subprocess.Popen(argv, **kw)
        self.procs.append(p)
        return p

    @staticmethod
    def stop(p, grace=10.0):
        if p.poll() is not None:
            return
        try:
            p.send_signal(signal.SIGTERM)
            p.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        except ProcessLookupError:
            pass

    def stop_all(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                self.stop(p, grace=3.0)
        self.procs.clear()


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        # The command name may hold blanks; fields count from after its closing parenthesis.
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def vm_hwm_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


def line_reader(stream, q):
    for line in stream:
        line = line.strip()
        if line.startswith("{"):
            try:
                q.put(json.loads(line))
            except ValueError:
                pass
    q.put(None)


# ---- one run ---------------------------------------------------------------------------------------

# An NTP server on 127.0.0.1 whose clock is this far ahead of the PC's: past the program's limit, so it is
# asked every 2 s. Started once, for the "timed" runs.
SNTP_AHEAD_S = 1.0
_sntp = None


def sntp_server():
    global _sntp
    if _sntp is None:
        _sntp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        _sntp.bind(("127.0.0.1", 0))

        def ntp(t):
            return int((t + SNTP_AHEAD_S + 2208988800) * 2 ** 32)

        def serve(sock):
            while True:
                try:
                    data, peer = sock.recvfrom(1024)
                except OSError:
                    return
                if len(data) < 48:
                    continue
                got = ntp(time.time())
                originate = struct.unpack("!Q", data[40:48])[0]
                sock.sendto(struct.pack("!BBbbII4sQQQQ", (4 << 3) | 4, 2, 6, -20, 0, 0, b"GPS\0", got,
                                        originate, got, ntp(time.time())), peer)

        threading.Thread(target=serve, args=(_sntp,), daemon=True).start()
    return _sntp.getsockname()[1]


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_settings(config_dir, link, port, aligned=False, time_server=None, standby=None):
    data = os.path.join(config_dir, "CorvaneClock")
    os.makedirs(os.path.join(data, "ports"), exist_ok=True)
    with open(os.path.join(data, "corvaneclock.ini"), "w") as f:
        if link == "tcp":
            f.write("[Data]\nMode=1\nIP=127.0.0.1\nSocket=%d\nRaw=1\n" % port)
        else:
            f.write("[Data]\nMode=0\nPort=COM3\n")
            os.symlink(port, os.path.join(data, "ports", "COM3"))
        if aligned:
            f.write("AlignToSecond=1\n")
        if time_server:
            f.write("[Time]\nServers=127.0.0.1:%d\n" % time_server)
        if standby:
            f.write("[Standby]\nListen=127.0.0.1:%d\nPeer=127.0.0.1:%d\nKey=the bench pair's secret\n" % standby)
    os.chmod(os.path.join(data, "corvaneclock.ini"), 0o600)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_env(prefix):
    # Wine's menu builder off: it writes outside the prefix
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    return env


def wine_prefix(prefix):
    """Makes the benchmark's Wine prefix on first use and starts its services."""
    env = wine_env(prefix)
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        os.makedirs(prefix, exist_ok=True)
        print("  making the Wine prefix %s ..." % prefix, file=sys.stderr, flush=True)
    subprocess.run([WINE, "wineboot", "--init"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True, timeout=600)


def wine_stop(prefix):
    env = wine_env(prefix)
    subprocess.run([WINESERVER, "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([WINESERVER, "-w"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def wine_map_com(prefix, device):
    """COMn of the prefix is the device, in Wine's own port list; the services restart to make it."""
    env = wine_env(prefix)
    subprocess.run([WINE, "reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", "COM%d" % WINDOWS_COM, "/d",
                    device, "/f"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    wine_stop(prefix)
    wine_prefix(prefix)


def run_one(sender, link, seconds, paths, procs, tmp, dump=None):
    """Runs the simulator and one sender until `seconds` seconds after warm-up have been received."""
    sim_argv = [paths["sim"], "--json", "--headless", "--duration", str(seconds + 60)]
    sim_argv += ["--port", "0"] if link == "tcp" else ["--pty"]
    sim = procs.start(sim_argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                      bufsize=1)
    events = queue.Queue()
    threading.Thread(target=line_reader, args=(sim.stdout, events), daemon=True).start()

    def next_event(timeout):
        try:
            e = events.get(timeout=timeout)
        except queue.Empty:
            raise BenchError("%s/%s: the simulator fell silent" % (sender, link))
        if e is None:
            raise BenchError("%s/%s: the simulator ended early" % (sender, link))
        return e

    hello = next_event(10)
    where = hello.get("port") if link == "tcp" else hello.get("path")
    if hello.get("type") not in ("listening", "pty") or not where:
        raise BenchError("%s/%s: unexpected first line from the simulator: %r" % (sender, link, hello))

    trace = os.path.join(tmp, "trace")
    log = open(os.path.join(tmp, "sender.log"), "w")
    if sender == WINDOWS:
        data = os.path.join(tmp, "data")
        os.makedirs(data)
        with open(os.path.join(data, "corvaneclock.ini"), "w", newline="\r\n") as f:
            if link == "tcp":
                f.write("[Data]\nMode=1\nIP=127.0.0.1\nSocket=%d\nRaw=1\n" % where)
            else:
                wine_map_com(paths["wineprefix"], where)
                f.write("[Data]\nMode=0\nPort=COM%d\nBaud=7\n" % WINDOWS_COM)
        env = dict(wine_env(paths["wineprefix"]), CORVANE_TICK_TRACE=windows_path(trace))
        argv = [WINE, paths["windows"], "--headless", "--data-dir", windows_path(data)]
    elif sender in PROGRAMS:
        config = os.path.join(tmp, "config")
        listen = free_udp_port() if sender == "flooded" else None
        write_settings(config, link, where,
                       aligned=sender in ("aligned", "headless", "daemon", "scraped", "timed", "flooded"),
                       time_server=sntp_server() if sender == "timed" else None,
                       standby=(listen, free_udp_port()) if listen else None)
        runtime = os.path.join(tmp, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(os.environ, XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime,
                   QT_QPA_PLATFORM="offscreen", CORVANE_TICK_TRACE=trace)
        if sender in ("daemon", "timed", "flooded"):
            argv = [paths["daemon"]]
        else:
            argv = [paths["app"]] + (["--headless"] if sender in ("headless", "scraped", "attacked") else [])
        if sender in ("scraped", "attacked"):
            argv += ["--status-listen", "127.0.0.1:0"]
    else:
        env = dict(os.environ)
        if sender == "floor":
            argv = [paths["floor"], "--trace", trace]
        else:
            argv = [sys.executable, os.path.join(HERE, "naive_sender.py"), "--trace", trace]
        argv += ["--tcp", "127.0.0.1:%d" % where] if link == "tcp" else ["--tty", where]
    proc = procs.start(argv, env=env, stdout=log, stderr=subprocess.STDOUT, cwd=tmp)
    reader = None
    if sender in ("scraped", "attacked"):
        reader = start_metrics_reader(log.name, proc, procs, sender, link)
    elif sender == "flooded":
        reader = procs.start([sys.executable, os.path.join(HERE, "udp_flood.py"), str(listen)],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    measured = []
    started = None  # index of the first second with data
    cpu0 = t0 = None
    deadline = time.monotonic() + seconds + 40
    while len(measured) < seconds:
        if time.monotonic() > deadline:
            raise BenchError("%s/%s: not enough seconds with data in time" % (sender, link))
        if proc.poll() is not None:
            raise BenchError("%s/%s: the sender ended early (exit %s), see its output:\n%s"
                             % (sender, link, proc.returncode, open(log.name).read()[-2000:]))
        e = next_event(5)
        if e.get("type") != "second":
            continue
        if started is None:
            if e.get("bytes", 0) > 0:
                started = e["index"]
            else:
                continue
        k = e["index"] - started
        if k == WARMUP_S - 1:
            # The simulator reports a second just after it ends: the measured stretch starts now.
            cpu0, t0 = cpu_ticks(proc.pid), time.monotonic()
        elif k >= WARMUP_S:
            measured.append(e)
    cpu1, t1 = cpu_ticks(proc.pid), time.monotonic()
    hwm = vm_hwm_kib(proc.pid)
    reads = stop_reader(procs, reader)
    procs.stop(proc)
    procs.stop(sim)
    log.close()
    if dump:
        os.makedirs(dump, exist_ok=True)
        stem = os.path.join(dump, "%s-%s" % (sender, link))
        with open(stem + "-seconds.jsonl", "w") as f:
            f.writelines(json.dumps(e) + "\n" for e in measured)
        if os.path.exists(trace):
            shutil.copyfile(trace, stem + "-ticks.txt")

    first_boundary_us = measured[0]["epoch_ms"] * 1000
    last_boundary_us = measured[-1]["epoch_ms"] * 1000
    lateness = []
    try:
        with open(trace) as f:
            for line in f:
                if not line.strip():
                    continue
                us = int(line.split()[0])
                boundary = int(math.floor(us / 1e6 + 0.5)) * 1000000  # nearest second boundary
                if first_boundary_us <= boundary <= last_boundary_us:
                    lateness.append((us - boundary) / 1000.0)
    except FileNotFoundError:
        pass
    return {
        "sender": sender,
        "link": link,
        "seconds": measured,
        "lateness": lateness,
        "cpu_pct": 100.0 * (cpu1 - cpu0) / CLK_TCK / (t1 - t0) if t0 else None,
        "hwm_kib": hwm,
        "reads": reads,
    }


def stop_reader(procs, reader):
    """Stops the /metrics reader, if any, and returns what it printed of its reads (None without)."""
    if not reader:
        return None
    procs.stop(reader)
    try:
        return json.loads(reader.stdout.read() or "null")
    except ValueError:
        return None


def start_metrics_reader(log_path, proc, procs, sender, link):
    """Starts reading the program's /metrics once its monitoring server says where it serves."""
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            break
        with open(log_path) as f:
            for line in f:
                if line.startswith("Monitoring: serving "):
                    base = line.split()[2].rstrip("/")
                    if sender == "attacked":
                        argv = [os.path.join(HERE, "pipeline_attack.py"), base + "/", str(ATTACKS_PER_SECOND)]
                    else:
                        argv = [os.path.join(HERE, "metrics_reader.py"), base + "/metrics",
                                str(SCRAPES_PER_SECOND)]
                    return procs.start([sys.executable] + argv, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, text=True)
        time.sleep(0.1)
    raise BenchError("%s/%s: the program's monitoring server did not start, see its output:\n%s"
                     % (sender, link, open(log_path).read()[-2000:]))


# ---- statistics and the table ----------------------------------------------------------------------

def pct(values, p):
    """Nearest rank, as the simulator computes its per-second figures."""
    v = sorted(values)
    return v[max(int(math.ceil(p / 100.0 * len(v))), 1) - 1]


def summary(values):
    if not values:
        return None
    return (statistics.median(values), pct(values, 99), max(values))


def figures(r):
    secs = r["seconds"]
    first = [s["first_char_ms"] for s in secs if s.get("first_char_ms") is not None]
    ici = [v for s in secs for v in s.get("ici_ms") or []]
    return {
        "late": summary(r["lateness"]),
        "early": sum(1 for v in r["lateness"] if v < 0),
        "ticks": len(r["lateness"]),
        "first": summary(first),
        "ici": summary(ici),
        "short": sum(1 for s in secs if s["frames"] < ROUNDS),
        "wrong": sum(1 for s in secs if s.get("frame_minus_local_s") not in (0,)),
        "n": len(secs),
        "cpu": r["cpu_pct"],
        "hwm": r["hwm_kib"],
    }


def fmt3(t, nd):
    return "-" if t is None else " / ".join("%.*f" % (nd, v) for v in t)


def ratio(a, b):
    if a is None or b is None:
        return "-"
    if b == 0:
        return "n/a"
    return "%.2f" % (a / b)


def ratio3(a, b):
    if a is None or b is None:
        return "-"
    return " / ".join(ratio(x, y) for x, y in zip(a, b))


def link_name(r):
    if r["link"] == "tcp":
        return "raw TCP"
    return "COM%d on a pty" % WINDOWS_COM if r["sender"] == WINDOWS else "pty"


def table(title, results):
    head = ["run", "tick lateness ms", "first char ms", "char interval ms", "<6 frames", "CPU %",
            "VmHWM MiB"]
    head2 = ["", "med / p99 / max", "med / p99 / max", "med / p99 / max", "seconds", "1 core", ""]
    rows = []
    figs = {}
    for r in results:
        f = figures(r)
        figs[(r["sender"], r["link"])] = f
        rows.append([
            "%s %s" % (NAMES[r["sender"]], link_name(r)),
            fmt3(f["late"], 3),
            fmt3(f["first"], 2),
            fmt3(f["ici"], 2),
            "%d of %d" % (f["short"], f["n"]),
            "-" if f["cpu"] is None else "%.2f" % f["cpu"],
            "-" if f["hwm"] is None else "%.1f" % (f["hwm"] / 1024.0),
        ])
    pairs = ([(s, "naive") for s in ("program", "aligned")] + [(s, "floor") for s in PROGRAMS + (WINDOWS,)] +
             [("daemon", "headless"), ("scraped", "headless"), ("attacked", "headless"), ("timed", "daemon"),
              ("flooded", "daemon")])
    for sender, base, link, name in ((s, b, l, n) for s, b in pairs for l, n in (("tcp", "raw TCP"), ("pty", "pty"))):
        p, n = figs.get((sender, link)), figs.get((base, link))
        if not p or not n:
            continue
        label = ("with /metrics %d/s / without" % SCRAPES_PER_SECOND if sender == "scraped"
                 else "under pipelining / without" if sender == "attacked"
                 else "with NTP every 2 s / without" if sender == "timed"
                 else "port flooded / not a pair" if sender == "flooded"
                 else "%s / %s" % (NAMES[sender], NAMES[base] if sender == "daemon" else base))
        rows.append([
            "%s, %s" % (label, name),
            ratio3(p["late"], n["late"]),
            ratio3(p["first"], n["first"]),
            ratio3(p["ici"], n["ici"]),
            ratio(p["short"], n["short"]),
            ratio(p["cpu"], n["cpu"]),
            ratio(p["hwm"], n["hwm"]),
        ])
    widths = [max(len(x[i]) for x in [head, head2] + rows) for i in range(len(head))]
    out = [title, ""]

    def line(cells):
        return "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"

    out.append(line(head))
    out.append(line(head2))
    out.append("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    out.extend(line(r) for r in rows)
    out.append("")
    for r in results:
        f = figs[(r["sender"], r["link"])]
        notes = []
        if f["early"]:
            notes.append("%d of %d ticks early (before the boundary, counted negative; min %.3f ms)"
                         % (f["early"], f["ticks"], min(r["lateness"])))
        if f["wrong"]:
            notes.append("%d seconds whose first frame shows another second than the receiver's"
                         % f["wrong"])
        if r.get("reads") and r["sender"] == "attacked":
            m = r["reads"]
            notes.append("%d pipelined requests in %.0f s (%.0f/s) on %d connections, %d cut by the server"
                         % (m["requests"], m["seconds"], m["per_second"], m["connections"], m["cut"]))
        elif r.get("reads") and r["sender"] == "flooded":
            m = r["reads"]
            notes.append("%d junk datagrams sent at its heartbeat port in %.0f s (%.0f/s)"
                         % (m["sent"], m["seconds"], m["sent"] / max(m["seconds"], 1e-9)))
        elif r.get("reads"):
            m = r["reads"]
            notes.append("/metrics read %d times in %.0f s (%.1f/s, %d bytes each, slowest %.1f ms), "
                         "%d failed" % (m["answers"], m["seconds"], m["per_second"], m["bytes_per_answer"],
                                        m["slowest_ms"], m["failures"]))
        if notes:
            out.append("%s %s: %s" % (NAMES[r["sender"]], r["link"], "; ".join(notes)))
    return "\n".join(out)


NOTES = """\
Notes: "program" keeps the pacing timer's own phase (the default); "program aligned" runs with
[Data] AlignToSecond=1; "program aligned headless" the same with --headless (no window);
"corvaneclockd aligned" the same settings in the service program, which links no Qt Gui or Widgets;
"..., /metrics 100/s" the same again with its monitoring server on 127.0.0.1, read by metrics_reader.py
100 times a second over one kept-alive connection for the whole run (how often it answered is noted
below the table); "..., pipelining 2000/s unread" the same with pipeline_attack.py sending requests for
the page back to back and never reading an answer, reconnecting when cut off; "..., standby port
flooded" the service as one PC of a standby pair whose peer is gone (it holds the line after a second of
listening for it), with udp_flood.py sending junk of a heartbeat's size to its heartbeat port as fast as
it can ("port flooded / not a pair": that run's figure / the plain service's). Tick
lateness = the sender's wake-up for the second (the program's frame tick, the naive sender's return
from sleep) minus the nearest second boundary of the PC clock. First char = when the receiver read
the "X" of the second's first whole frame, from its own second boundary. Char interval =
between the characters inside whole frames, at the receiver. The naive sender writes all 6 frames in
one write, so its characters come together (interval ~0) and it has no pacing to compare; a pty has no
baud rate, so on a real 9600 8N2 line its characters would be ~1.15 ms apart. CPU = user+sys of the
sender over the measured seconds; VmHWM = its peak resident memory just before it was stopped.
"floor" (floor_sender.cpp) sleeps to each character's absolute deadline and writes it, the first on
the boundary: the least any paced sender does, so its figures are what the machine allows.
Ratio rows: program figure / naive or floor figure for the same link ("n/a" where that figure is 0);
"with /metrics 100/s / without" and "under pipelining / without": that run's figure / the headless
aligned run's.
Percentiles are nearest-rank: with fewer than 100 seconds, the p99 of the once-a-second figures (tick
lateness, first char) is their max.
"Windows program headless (Wine)" (with --windows-build): corvaneclock.exe of the Windows build under
Wine, --headless, default pacing, over raw TCP and over COM7, which Wine maps to the simulator's pty.
Its CPU and VmHWM are those of the program's own process; Wine's server (wineserver) works for it
too and is not counted. Wine is not Windows: these figures are a lower bound for a Windows PC."""


# ---- load ------------------------------------------------------------------------------------------

def start_load(procs):
    n = os.cpu_count() or 2
    return [procs.start(["sh", "-c", "while :; do :; done"]) for _ in range(min(n, 2))]


def measure(mode, seconds, paths, dump, only=None):
    load = Procs()
    results = []
    senders = SENDERS + ((WINDOWS,) if paths.get("windows") else ())
    senders = tuple(s for s in senders if not only or s in only)
    try:
        if mode == "load":
            start_load(load)
            time.sleep(1)
        for sender in senders:
            for link in ("tcp", "pty"):
                print("  %s over %s (%s) ..." % (sender, link, mode), file=sys.stderr, flush=True)
                with tempfile.TemporaryDirectory(prefix="corvane-bench-") as tmp:
                    procs = Procs()
                    try:
                        results.append(run_one(sender, link, seconds, paths, procs, tmp,
                                               dump and os.path.join(dump, mode)))
                    finally:
                        procs.stop_all()  # before the directory goes
    finally:
        load.stop_all()
    return results


# ---- beside the floor ------------------------------------------------------------------------------

# One program and the floor sender send at the same time, each to a simulator of its own, and their
# seconds are set side by side by the PC clock's second: whatever else runs (a window dragged, the
# monitoring server read, both cores busy) runs beside both, so the floor shows what the machine allowed
# in those very seconds. Raw TCP only; the programs aligned to the second, as the floor is.
SIDE_CONDITIONS = ("idle", "drag", "scraped", "loaded")
# the window program shown on a private X display (Xvfb, with openbox as its window manager), the
# service, and the Windows program under Wine with its window on the same display
SIDE_SENDERS = ("shown", "daemon", WINDOWS)
SIDE_ROWS = (("idle", "shown"), ("idle", "daemon"), ("idle", WINDOWS), ("drag", "shown"), ("drag", WINDOWS),
             ("scraped", "shown"), ("scraped", "daemon"), ("loaded", "shown"), ("loaded", "daemon"))
SIDE_NAMES = {"shown": "program shown", "daemon": "corvaneclockd", WINDOWS: "Windows program shown (Wine)"}
SIDE_TITLES = {"idle": "idle", "drag": "window dragged", "scraped": "/metrics %d/s" % SCRAPES_PER_SECOND,
               "loaded": "2 busy loops"}
WINDOW_TITLE = "Corvane VX-5170 Clock Set"


class SimEvents:
    """One simulator on 127.0.0.1 (raw TCP) and the JSON lines it prints."""

    def __init__(self, procs, sim, seconds, what):
        self.what = what
        self.proc = procs.start([sim, "--json", "--headless", "--duration", str(seconds + 90), "--port", "0"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.events = queue.Queue()
        threading.Thread(target=line_reader, args=(self.proc.stdout, self.events), daemon=True).start()
        hello = self.next(10)
        if hello.get("type") != "listening" or not hello.get("port"):
            raise BenchError("%s: unexpected first line from the simulator: %r" % (what, hello))
        self.port = hello["port"]

    def next(self, timeout):
        try:
            e = self.events.get(timeout=timeout)
        except queue.Empty:
            raise BenchError("%s: the simulator fell silent" % self.what)
        if e is None:
            raise BenchError("%s: the simulator ended early" % self.what)
        return e

    def seconds(self):
        """The second reports that came so far, without waiting."""
        out = []
        while True:
            try:
                e = self.events.get_nowait()
            except queue.Empty:
                return out
            if e is None:
                raise BenchError("%s: the simulator ended early" % self.what)
            if e.get("type") == "second":
                out.append(e)


class XDisplay:
    """A private X server (Xvfb) on a display it picks itself, with openbox as the window manager, whose
    own files stay in the run's temporary folder."""

    def __init__(self, procs, tmp):
        r, w = os.pipe()
        try:
            self.server = procs.start(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten",
                                       "tcp"], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(w)
            w = None
            got = b""
            deadline = time.monotonic() + 15
            while not got.endswith(b"\n") and time.monotonic() < deadline:
                chunk = os.read(r, 16)
                if not chunk:
                    break
                got += chunk
        finally:
            os.close(r)
            if w is not None:
                os.close(w)
        if not got.strip().isdigit():
            raise BenchError("Xvfb did not come up")
        self.display = ":" + got.decode().strip()
        home = os.path.join(tmp, "x-home")
        os.makedirs(home)
        self.env = dict(os.environ, DISPLAY=self.display, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                        XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_DATA_HOME=os.path.join(home, "data"))
        self.env.pop("WAYLAND_DISPLAY", None)
        self.wm = procs.start(["openbox"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # openbox has taken the screen once the root window tells the current desktop
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self.wm.poll() is not None:
                raise BenchError("openbox ended at its start")
            p = subprocess.run(["xdotool", "get_desktop"], env=self.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if p.returncode == 0:
                return
            time.sleep(0.1)
        raise BenchError("openbox did not take the display")


class Dragger:
    """Drags a window about with the pointer (Alt + left button, openbox's move) and, in turns, resizes
    it larger and back, a step every 20 ms, until stopped."""

    STEP_S = 0.02
    STEPS = 25

    def __init__(self, procs, env, title, what):
        self.procs, self.env, self.title, self.what = procs, env, title, what
        self.stopping = threading.Event()
        self.error = None
        self.drags = self.moved = self.resized = 0
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def stop(self):
        self.stopping.set()
        self.thread.join(timeout=10)

    def _xdotool(self, args, timeout):
        p = self.procs.start(["xdotool"] + args, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             text=True)
        try:
            out, _ = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.procs.stop(p)
            raise BenchError("%s: xdotool %s did not end" % (self.what, args[0]))
        return p.returncode, out

    @staticmethod
    def _geometries(out):
        g, found = {}, []
        for line in out.splitlines():
            k, _, v = line.partition("=")
            if k in ("X", "Y", "WIDTH", "HEIGHT"):
                g[k] = int(v)
                if k == "HEIGHT":
                    found.append((g["X"], g["Y"], g["WIDTH"], g["HEIGHT"]))
        return found

    def _run(self):
        try:
            deadline = time.monotonic() + 60
            wid = None
            while wid is None and not self.stopping.is_set():
                if time.monotonic() > deadline:
                    raise BenchError("%s: no window named %r showed" % (self.what, self.title))
                rc, out = self._xdotool(["search", "--onlyvisible", "--name", "^%s$" % self.title], 10)
                if rc == 0 and out.split():
                    wid = out.split()[0]
                else:
                    time.sleep(0.2)
            while not self.stopping.is_set():
                rc, out = self._xdotool(["getwindowgeometry", "--shell", wid], 10)
                g = self._geometries(out)
                if rc != 0 or not g:
                    raise BenchError("%s: its window is gone" % self.what)
                x, y, w, h = g[0]
                # around a circle with the window's middle, then the lower right corner out and back
                cx, cy = x + w // 2, y + h // 2
                move = ["mousemove", str(cx), str(cy), "keydown", "alt", "mousedown", "1"]
                for n in range(1, self.STEPS + 1):
                    a = 2 * math.pi * n / self.STEPS
                    move += ["sleep", str(self.STEP_S), "mousemove", str(int(cx + 60 * math.sin(a))),
                             str(int(cy + 40 - 40 * math.cos(a)))]
                    if n == self.STEPS // 2:
                        move += ["getwindowgeometry", "--shell", wid]
                move += ["mouseup", "1", "keyup", "alt"]
                # openbox's own resize does not follow a pointer that XTEST moves, so the sizes are
                # asked of it as a program would (a ConfigureRequest each)
                size = []
                for n in range(1, self.STEPS + 1):
                    d = math.sin(math.pi * n / self.STEPS)
                    size += ["sleep", str(self.STEP_S), "windowsize", wid, str(int(w + 120 * d)), str(int(h + 80 * d))]
                    if n == self.STEPS // 2:
                        size += ["sleep", str(self.STEP_S), "getwindowgeometry", "--shell", wid]
                rc, out = self._xdotool(move + ["getwindowgeometry", "--shell", wid] + size, 10)
                g2 = self._geometries(out)
                if len(g2) >= 3:
                    self.moved += g2[0][:2] != (x, y)
                    self.resized += g2[2][2:] != g2[1][2:]
                self.drags += 1
        except BenchError as e:
            self.error = str(e)


def floor_argv(paths, port, trace):
    return [paths["floor"], "--trace", trace, "--tcp", "127.0.0.1:%d" % port]


def run_side(condition, sender, seconds, paths, procs, tmp, display, dump=None):
    """One program and the floor sender at once, each to its own simulator, until both simulators have
    reported `seconds` seconds after warm-up."""
    what = "%s, %s" % (SIDE_NAMES[sender], SIDE_TITLES[condition])
    sims = {"sender": SimEvents(procs, paths["sim"], seconds, what),
            "floor": SimEvents(procs, paths["sim"], seconds, what + " (floor)")}
    if condition == "loaded":
        start_load(procs)
    log = open(os.path.join(tmp, "sender.log"), "w")
    where = sims["sender"].port
    trace = os.path.join(tmp, "trace")
    if sender == WINDOWS:
        data = os.path.join(tmp, "data")
        os.makedirs(data)
        with open(os.path.join(data, "corvaneclock.ini"), "w", newline="\r\n") as f:
            f.write("[Data]\nMode=1\nIP=127.0.0.1\nSocket=%d\nRaw=1\nAlignToSecond=1\n" % where)
        # Wine's desktop process keeps the display of the prefix's first program: none runs yet
        wine_stop(paths["wineprefix-window"])
        env = dict(wine_env(paths["wineprefix-window"]), DISPLAY=display.display,
                   CORVANE_TICK_TRACE=windows_path(trace))
        argv = [WINE, paths["windows"], "--data-dir", windows_path(data)]
    else:
        config = os.path.join(tmp, "config")
        write_settings(config, "tcp", where, aligned=True)
        runtime = os.path.join(tmp, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(os.environ, XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime, CORVANE_TICK_TRACE=trace)
        if sender == "shown":
            env.update(DISPLAY=display.display, QT_QPA_PLATFORM="xcb")
            env.pop("WAYLAND_DISPLAY", None)
            argv = [paths["app"]]
        else:
            argv = [paths["daemon"]]
        if condition == "scraped":
            argv += ["--status-listen", "127.0.0.1:0"]
    proc = procs.start(argv, env=env, stdout=log, stderr=subprocess.STDOUT, cwd=tmp)
    floor = procs.start(floor_argv(paths, sims["floor"].port, os.path.join(tmp, "floor-trace")),
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    reader = start_metrics_reader(log.name, proc, procs, "scraped", "tcp") if condition == "scraped" else None
    dragger = Dragger(procs, display.env, WINDOW_TITLE, what) if condition == "drag" else None

    got = {"sender": {}, "floor": {}}
    first = {}
    begin = cpu0 = t0 = None
    deadline = time.monotonic() + seconds + 60
    try:
        while True:
            if time.monotonic() > deadline:
                raise BenchError("%s: not enough seconds with data in time" % what)
            for p, whose in ((proc, "the program"), (floor, "the floor sender")):
                if p.poll() is not None:
                    raise BenchError("%s: %s ended early (exit %s), see its output:\n%s"
                                     % (what, whose, p.returncode, open(log.name).read()[-2000:]))
            if dragger and dragger.error:
                raise BenchError(dragger.error)
            for key, sim in sims.items():
                for e in sim.seconds():
                    got[key][e["epoch_ms"]] = e
                    if key not in first and e.get("bytes", 0) > 0:
                        first[key] = e["epoch_ms"]
            if begin is None and len(first) == 2:
                begin = max(first.values()) + WARMUP_S * 1000
            if begin is not None:
                # a second is reported just after it ends: the measured stretch starts once the one
                # before it has been
                if cpu0 is None and any(begin - 1000 in g for g in got.values()):
                    cpu0, t0 = (cpu_ticks(proc.pid), cpu_ticks(floor.pid)), time.monotonic()
                last = begin + (seconds - 1) * 1000
                if cpu0 and all(last in g for g in got.values()):
                    break
            time.sleep(0.05)
        cpu1, t1 = (cpu_ticks(proc.pid), cpu_ticks(floor.pid)), time.monotonic()
    finally:
        if dragger:
            dragger.stop()
    reads = stop_reader(procs, reader)
    procs.stop(floor)
    procs.stop(proc)
    log.close()
    if sender == WINDOWS:
        wine_stop(paths["wineprefix-window"])
    stretch = range(begin, last + 1, 1000)
    result = {
        "condition": condition,
        "sender": sender,
        "seconds": [got["sender"].get(s) for s in stretch],
        "floor": [got["floor"].get(s) for s in stretch],
        "cpu_pct": 100.0 * (cpu1[0] - cpu0[0]) / CLK_TCK / (t1 - t0),
        "floor_cpu_pct": 100.0 * (cpu1[1] - cpu0[1]) / CLK_TCK / (t1 - t0),
        "reads": reads,
        "drags": dragger and (dragger.drags, dragger.moved, dragger.resized),
    }
    if dump:
        os.makedirs(dump, exist_ok=True)
        with open(os.path.join(dump, "%s-%s.jsonl" % (condition, sender)), "w") as f:
            for s, fl in zip(result["seconds"], result["floor"]):
                f.write(json.dumps({"sender": s, "floor": fl}) + "\n")
    return result


def side_figures(secs):
    ici = [v for s in secs if s for v in s.get("ici_ms") or []]
    return {"ici": summary(ici), "short": [not s or s["frames"] < ROUNDS for s in secs], "n": len(secs)}


def side_table(results):
    head = ["row", "sender", "interval median ms", "p99 ms", "max ms", "<6 frames", "CPU %", "p99 - floor ms",
            "CPU / floor"]
    rows, notes = [], []
    for r in results:
        f, fl = side_figures(r["seconds"]), side_figures(r["floor"])
        # the seconds the program was short of six whole frames in which the floor had them all
        own = sum(1 for a, b in zip(f["short"], fl["short"]) if a and not b)
        cells = []
        for g in (f, fl):
            cells.append(["-"] * 3 if g["ici"] is None else ["%.2f" % v for v in g["ici"]])
        diff = "-" if f["ici"] is None or fl["ici"] is None else "%+.2f" % (f["ici"][1] - fl["ici"][1])
        cpu_ratio = ratio(r["cpu_pct"], r["floor_cpu_pct"]) if r["condition"] == "idle" else ""
        rows.append([SIDE_TITLES[r["condition"]], SIDE_NAMES[r["sender"]]] + cells[0] +
                    ["%d of %d" % (own, f["n"]), "%.2f" % r["cpu_pct"], diff, cpu_ratio])
        rows.append(["", "floor beside it"] + cells[1] +
                    ["%d of %d" % (sum(fl["short"]), fl["n"]), "%.2f" % r["floor_cpu_pct"], "", ""])
        label = "%s, %s" % (SIDE_NAMES[r["sender"]], SIDE_TITLES[r["condition"]])
        if sum(f["short"]) != own:
            notes.append("%s: %d of %d seconds short of six whole frames in all" % (label, sum(f["short"]), f["n"]))
        if r.get("reads"):
            m = r["reads"]
            notes.append("%s: /metrics read %d times in %.0f s (%.1f/s, %d bytes each, slowest %.1f ms), %d failed"
                         % (label, m["answers"], m["seconds"], m["per_second"], m["bytes_per_answer"],
                            m["slowest_ms"], m["failures"]))
        if r.get("drags"):
            drags, moved, resized = r["drags"]
            notes.append("%s: %d drags, the window seen moved in %d and resized in %d of them"
                         % (label, drags, moved, resized))
    widths = [max(len(x[i]) for x in [head] + rows) for i in range(len(head))]

    def line(cells):
        return "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"

    out = [line(head), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    out.extend(line(r) for r in rows)
    if notes:
        out.append("")
        out.extend(notes)
    return "\n".join(out)


SIDE_NOTES = """\
Notes: each row is one run in which the program and the floor sender send at the same time, each to a
simulator of its own over raw TCP on 127.0.0.1, both on the second boundary and every 13 ms after it
(the programs with [Data] AlignToSecond=1). "program shown" is the window program with its window on
a private Xvfb display under openbox; "Windows program shown (Wine)" corvaneclock.exe under Wine with
its window on the same display. "window dragged": xdotool drags the window about with the pointer
(openbox's Alt + left button move) for 0.5 s, then resizes it up to 120x80 pixels larger and back
(xdotool windowsize) for 0.5 s, in turns, a step every 20 ms for the whole run. "/metrics 100/s":
--status-listen 127.0.0.1:0, read by metrics_reader.py 100 times a second over one kept-alive
connection. "2 busy loops": two sh busy
loops for the whole run. Interval = between the characters inside whole frames, at the receiver,
every interval of the measured seconds. <6 frames: for the program, the seconds it was short of six
whole frames in which the floor had all six; for the floor, its own short seconds. CPU = user+sys
over the measured seconds in % of one core (for Wine, the program's process; Wine's server is not
counted). "p99 - floor": the program's interval p99 minus the floor's in the same run; "CPU / floor"
(idle only): its CPU over the floor's."""


def measure_side(seconds, paths, dump, only=None):
    rows = [(c, s) for c, s in SIDE_ROWS if (s != WINDOWS or paths.get("windows"))
            and (not only or not set(only) & set(SIDE_CONDITIONS) or c in only)
            and (not only or not set(only) & set(SIDE_SENDERS) or s in only)]
    results = []
    with tempfile.TemporaryDirectory(prefix="corvane-bench-x-") as xtmp:
        xprocs = Procs()
        try:
            display = XDisplay(xprocs, xtmp) if any(c == "drag" or s != "daemon" for c, s in rows) else None
            if display and any(s == WINDOWS for _, s in rows):
                prefix = paths["wineprefix-window"]
                if not os.path.exists(os.path.join(prefix, "system.reg")):
                    print("  making the Wine prefix %s ..." % prefix, file=sys.stderr, flush=True)
                os.makedirs(prefix, exist_ok=True)
                subprocess.run([WINE, "wineboot", "--init"], env=dict(wine_env(prefix), DISPLAY=display.display),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=600)
            for condition, sender in rows:
                print("  %s, %s ..." % (SIDE_NAMES[sender], SIDE_TITLES[condition]), file=sys.stderr, flush=True)
                with tempfile.TemporaryDirectory(prefix="corvane-bench-") as tmp:
                    procs = Procs()
                    try:
                        results.append(run_side(condition, sender, seconds, paths, procs, tmp, display, dump))
                    finally:
                        procs.stop_all()  # before the directory goes
                        if sender == WINDOWS:
                            wine_stop(paths["wineprefix-window"])
        finally:
            xprocs.stop_all()
    return results


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    which = ap.add_mutually_exclusive_group()
    which.add_argument("--idle", action="store_true", help="measure idle only")
    which.add_argument("--load", action="store_true", help="measure with both cores busy only")
    ap.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build-bench"))
    ap.add_argument("--dump", metavar="DIR", help="keep each run's seconds and tick trace in DIR")
    ap.add_argument("--windows-build", metavar="DIR",
                    help="also measure the Windows program of this Windows build under Wine")
    ap.add_argument("--floor", metavar="PATH", help="the floor sender (default: floor_sender in the build)")
    ap.add_argument("--threads", action="store_true",
                    help="only the runs beside the floor sender: each program idle, its window dragged, its "
                         "monitoring server read %d times a second, both cores busy" % SCRAPES_PER_SECOND)
    ap.add_argument("--only", metavar="WORD", action="append",
                    choices=SENDERS + (WINDOWS,) + SIDE_CONDITIONS + ("shown",),
                    help="measure only this sender (repeatable), e.g. for a quick check; with --threads, "
                         "only these of %s and %s" % ("/".join(SIDE_CONDITIONS), "/".join(SIDE_SENDERS)))
    ap.add_argument("seconds", nargs="?", type=int, default=60)
    args = ap.parse_args()
    if args.seconds < 1:
        ap.error("SECONDS must be at least 1")
    if args.only:
        fits = SIDE_CONDITIONS + SIDE_SENDERS if args.threads else SENDERS + (WINDOWS,)
        wrong = [w for w in args.only if w not in fits]
        if wrong:
            ap.error("--only %s: not one of %s" % (wrong[0], ", ".join(fits)))
    build = os.path.abspath(args.build)
    paths = {"app": os.path.join(build, "app", "corvaneclock"),
             "daemon": os.path.join(build, "service", "corvaneclockd"),
             "sim": os.path.join(build, "tools", "sim", "corvaneclock-sim"),
             "floor": os.path.abspath(args.floor) if args.floor else os.path.join(build, "floor_sender")}
    for p in paths.values():
        if not os.access(p, os.X_OK):
            sys.exit("bench: %s is missing; build it first (bench/run.sh does)" % p)
    if args.only and WINDOWS not in args.only and (not args.threads or set(args.only) & set(SIDE_SENDERS)):
        args.windows_build = None
    if args.windows_build:
        windows_build = os.path.abspath(args.windows_build)
        paths["windows"] = os.path.join(windows_build, "bin", "corvaneclock.exe")
        paths["wineprefix"] = os.path.join(windows_build, "wineprefix-bench")
        # its own prefix: Wine's desktop process keeps the display of the prefix's first program
        paths["wineprefix-window"] = os.path.join(windows_build, "wineprefix-bench-window")
        if not os.path.exists(paths["windows"]):
            sys.exit("bench: %s is missing; build the Windows build first" % paths["windows"])
        if not args.threads:
            wine_prefix(paths["wineprefix"])

    # Ctrl-C and SIGTERM both unwind through the finally blocks that stop every child.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(130))
    modes = ["idle"] if args.idle else ["load"] if args.load else ["idle", "load"]
    uname = os.uname()
    print("%s, %s %s, %d CPUs, %d s per run after %d s warm-up"
          % (time.strftime("%Y-%m-%d %H:%M %Z"), uname.sysname, uname.release, os.cpu_count(),
             args.seconds, WARMUP_S), flush=True)
    if args.threads:
        try:
            before = os.getloadavg()[0]
            results = measure_side(args.seconds, paths, args.dump, args.only)
            print()
            print("Beside the floor sender, raw TCP (1-min load average %.2f before, %.2f after)"
                  % (before, os.getloadavg()[0]))
            print()
            print(side_table(results))
        except BenchError as e:
            sys.exit("bench: %s" % e)
        print()
        print(SIDE_NOTES)
        return
    try:
        for mode in modes:
            before = os.getloadavg()[0]
            results = measure(mode, args.seconds, paths, args.dump, args.only)
            title = "Idle" if mode == "idle" else "Loaded (2 busy-loop processes)"
            # Other work on the machine shows here.
            title += " (1-min load average %.2f before, %.2f after)" % (before, os.getloadavg()[0])
            print()
            print(table(title, results), flush=True)
    except BenchError as e:
        sys.exit("bench: %s" % e)
    finally:
        if paths.get("wineprefix"):
            wine_stop(paths["wineprefix"])
    print()
    print(NOTES)


if __name__ == "__main__":
    main()
