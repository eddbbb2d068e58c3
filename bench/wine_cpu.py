#!/usr/bin/env python3
"""CPU of the Windows program under Wine against the console-clock simulator, with Wine's server and
Wine's other processes of the prefix beside it: with the link up (frames paced out) and with the link
down (the simulator gone, a connection refused every 3.5 s).

    wine_cpu.py --build DIR --windows-build DIR [--link tcp|com] [SECONDS]

SECONDS (default 60) is the length of each stretch, after 5 s of settling. Figures are user+sys time
from /proc/<pid>/stat in % of one core; the 1-min load average is read before and after each stretch.
Python 3 standard library only.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver64"
CLK_TCK = os.sysconf("SC_CLK_TCK")
SETTLE_S = 5
COM = 7


def wine_env(prefix):
    return dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")


def ticks(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0
    return int(fields[11]) + int(fields[12])  # utime, stime


def prefix_processes(prefix):
    """pid -> command name of every process of this user that runs in the Wine prefix."""
    found = {}
    marker = ("WINEPREFIX=%s" % prefix).encode()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % name, "rb") as f:
                if marker not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/comm" % name) as f:
                found[int(name)] = f.read().strip()
        except OSError:
            pass
    return found


def measure(seconds, program_pid, prefix):
    """CPU % of one core over `seconds`: the program, wineserver, and Wine's other processes."""
    procs = prefix_processes(prefix)
    server = [p for p, c in procs.items() if c.startswith("wineserver")]
    others = [p for p, c in procs.items() if p != program_pid and not c.startswith("wineserver")]
    load0 = os.getloadavg()[0]
    before = {p: ticks(p) for p in [program_pid] + server + others}
    t0 = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - t0
    after = {p: ticks(p) for p in before}

    def pct(pids):
        return 100.0 * sum(after[p] - before[p] for p in pids) / CLK_TCK / elapsed

    return {"program": pct([program_pid]), "wineserver": pct(server), "others": pct(others),
            "other_names": sorted(procs[p] for p in others), "load": (load0, os.getloadavg()[0]),
            "seconds": elapsed}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", required=True, help="the Linux build (its simulator)")
    ap.add_argument("--windows-build", required=True, help="the Windows build (bin/corvaneclock.exe)")
    ap.add_argument("--link", choices=("tcp", "com"), default="tcp")
    ap.add_argument("seconds", nargs="?", type=int, default=60)
    args = ap.parse_args()
    sim_path = os.path.join(args.build, "tools", "sim", "corvaneclock-sim")
    exe = os.path.join(args.windows_build, "bin", "corvaneclock.exe")
    prefix = os.path.join(os.path.abspath(args.windows_build), "wineprefix-bench")
    env = wine_env(prefix)
    tmp = tempfile.mkdtemp(prefix="corvane-winecpu-")
    started = []

    def start(argv, **kw):
        p = subprocess.Popen(argv, **kw)
        started.append(p)
        return p

    try:
        os.makedirs(prefix, exist_ok=True)
        subprocess.run([WINE, "wineboot", "--init"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=600)
        sim_args = ["--port", "0"] if args.link == "tcp" else ["--pty"]
        sim = start([sim_path, "--json", "--headless"] + sim_args, stdout=subprocess.PIPE,
                    stderr=subprocess.DEVNULL, text=True)
        first = json.loads(sim.stdout.readline())
        data = os.path.join(tmp, "data")
        os.makedirs(data)
        with open(os.path.join(data, "corvaneclock.ini"), "w", newline="\r\n") as f:
            if args.link == "tcp":
                f.write("[Data]\nMode=1\nIP=127.0.0.1\nSocket=%d\nRaw=1\n" % first["port"])
            else:
                subprocess.run([WINE, "reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", "COM%d" % COM, "/d",
                                first["path"], "/f"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, check=True)
                subprocess.run([WINESERVER, "-k"], env=env)
                subprocess.run([WINESERVER, "-w"], env=env, timeout=60)
                subprocess.run([WINE, "wineboot"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=600)
                f.write("[Data]\nMode=0\nPort=COM%d\nBaud=7\n" % COM)
        program = start([WINE, exe, "--headless", "--data-dir", "Z:" + data.replace("/", "\\")], env=env,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 120
        for line in sim.stdout:
            e = json.loads(line) if line.startswith("{") else {}
            if e.get("type") == "second" and e.get("frames", 0) >= 6:
                break
            if time.monotonic() > deadline:
                sys.exit("wine_cpu: no whole second from the program within 120 s")
        with open("/proc/%d/comm" % program.pid) as f:
            name = f.read().strip()
        # the process Wine started is the program's own (Wine's loader becomes it)
        if not name.startswith("corvaneclock"):
            sys.exit("wine_cpu: process %d is %s, not the program" % (program.pid, name))
        # the rest of the simulator's reports are read and dropped
        threading.Thread(target=lambda: [None for _ in sim.stdout], daemon=True).start()
        time.sleep(SETTLE_S)
        up = measure(args.seconds, program.pid, prefix)
        sim.send_signal(signal.SIGTERM)
        sim.wait(10)
        time.sleep(SETTLE_S)
        down = measure(args.seconds, program.pid, prefix)
        if program.poll() is not None:
            sys.exit("wine_cpu: the program ended (exit %s)" % program.returncode)
    finally:
        for p in reversed(started):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        subprocess.run([WINESERVER, "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-w"], env=env, timeout=60)
        shutil.rmtree(tmp, ignore_errors=True)

    print("%s, %s, %d CPUs, %s link, %.0f s per stretch after %d s settling"
          % (time.strftime("%Y-%m-%d %H:%M %Z"), os.uname().release, os.cpu_count(), args.link,
             args.seconds, SETTLE_S))
    print("| link | program CPU % | wineserver CPU % | Wine's other processes CPU % | 1-min load average before / after |")
    print("|---|---|---|---|---|")
    for name, r in (("up", up), ("down", down)):
        print("| %s | %.2f | %.2f | %.2f | %.2f / %.2f |"
              % (name, r["program"], r["wineserver"], r["others"], r["load"][0], r["load"][1]))
    print("Wine's other processes: %s" % ", ".join(up["other_names"]))


if __name__ == "__main__":
    main()
