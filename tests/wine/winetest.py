"""What the Wine tests share: a Wine prefix, the Windows programs started in it, the Linux console-clock
simulator, and the Linux program for comparison. Python 3 standard library only.

The builds come from the environment: CORVANE_WINDOWS_BUILD (the Windows build's folder, its programs in
bin/) and CORVANE_LINUX_BUILD (the Linux build's folder).
"""
import json
import os
import queue
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINDOWS_BUILD = os.path.abspath(os.environ.get("CORVANE_WINDOWS_BUILD", os.path.join(ROOT, "build-windows")))
LINUX_BUILD = os.path.abspath(os.environ.get("CORVANE_LINUX_BUILD", os.path.join(ROOT, "build")))
WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver64"
SIM = os.path.join(LINUX_BUILD, "tools", "sim", "corvaneclock-sim")
LINUX_PROGRAM = os.path.join(LINUX_BUILD, "app", "corvaneclock")
WINDOWS_BIN = os.path.join(WINDOWS_BUILD, "bin")


def windows_path(path):
    """Drive Z: is the Linux root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def whole_current_second(s):
    return (s.get("frames") == 6 and s.get("partial") == 0 and s.get("stray") == 0
            and s.get("invalid") == 0 and s.get("frame_minus_local_s") == 0)


class Lines:
    """The lines a process writes to one of its streams, each with the wall-clock time it was read."""

    def __init__(self, stream):
        self._q = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            self._q.put((time.time(), raw.decode("utf-8", "replace").rstrip("\r\n")))
        self._q.put(None)

    def pump(self, timeout=0.0):
        try:
            item = self._q.get(timeout=timeout) if timeout else self._q.get_nowait()
        except queue.Empty:
            return False
        if item is None:
            self._q.put(None)  # the end stays the end
            return False
        self.seen.append(item)
        return True

    def wait_for(self, match, timeout, since=0):
        """The first line (time, text) from line number since on that matches, waiting up to timeout
        seconds; None when none came."""
        deadline = time.monotonic() + timeout
        checked = since
        while True:
            while checked < len(self.seen):
                if match(self.seen[checked][1]):
                    return self.seen[checked]
                checked += 1
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            if not self.pump(min(left, 0.2)):
                time.sleep(0.05) if self._q.empty() else None

    def texts(self):
        while self.pump():
            pass
        return [t for _, t in self.seen]


class Sim:
    """One Linux simulator, its JSON lines parsed."""

    def __init__(self, *args, duration=120):
        argv = [SIM, "--json", "--duration", str(duration)] + list(args)
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lines = Lines(self.proc.stdout)

    def wait_for(self, kind, match=None, timeout=30, since=0):
        found = self.lines.wait_for(
            lambda t: t.startswith("{") and json.loads(t).get("type") == kind
            and (match is None or match(json.loads(t))), timeout, since)
        return json.loads(found[1]) if found else None

    def mark(self):
        """The number of lines read so far: wait_for(..., since=mark) looks only at the lines after them."""
        self.lines.texts()
        return len(self.lines.seen)

    def of(self, kind):
        return [json.loads(t) for t in self.lines.texts() if t.startswith("{") and json.loads(t).get("type") == kind]

    def port(self):
        e = self.wait_for("listening", timeout=10)
        return e["port"] if e else None

    def stop(self):
        stop_process(self.proc)


def stop_process(proc, grace=10):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class WinePrefix:
    """A Wine prefix of the tests' own; its wineserver is ended with it."""

    def __init__(self, path):
        self.path = path
        self.env = dict(os.environ, WINEPREFIX=path, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        for name in [n for n in self.env if n.startswith("QT_")]:
            del self.env[name]
        if not os.path.exists(os.path.join(path, "system.reg")):
            os.makedirs(path, exist_ok=True)
            self.run("wineboot", "--init", timeout=300)
        self.run("wineboot", timeout=120)  # the prefix's services up, once

    def run(self, *argv, timeout=120, env=None):
        return subprocess.run([WINE] + list(argv), env=env or self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout)

    def start(self, argv, env=None):
        return subprocess.Popen([WINE] + list(argv), env=env or self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)

    def kill_server(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-w"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)

    def keep_session(self):
        """An ordinary program that keeps the Wine session up while it runs. Wine counts a service's
        process as a system process, which ends with the session: when the last ordinary program of the
        prefix ends, so does every service."""
        return self.start(["cmd", "/c", "ping -n 3600 127.0.0.1 >nul"])

    def appdata(self):
        """The roaming application-data folder of the prefix's user, as a Linux path."""
        users = os.path.join(self.path, "drive_c", "users")
        for user in sorted(os.listdir(users)):
            d = os.path.join(users, user, "AppData", "Roaming")
            if user != "Public" and os.path.isdir(d):
                return d
        raise AssertionError("no AppData\\Roaming in " + users)

    def map_com_port(self, n, device):
        """COMn is the Linux device, as Wine's own port list (so the program finds it present)."""
        self.run("reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", "COM%d" % n, "/d", device, "/f")
        # the port devices are made when the prefix's services start
        self.kill_server()
        self.run("wineboot", timeout=120)


class WindowsProgram:
    """corvaneclock.exe (or another Windows program) under Wine; standard output and error read as lines."""

    def __init__(self, prefix, exe, args, env=None):
        self.proc = prefix.start([exe] + list(args), env=env)
        self.started = time.time()
        self.out = Lines(self.proc.stdout)
        self.err = Lines(self.proc.stderr)

    def wait(self, timeout):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def write_ini(folder, text, encoding="cp1252"):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "corvaneclock.ini"), "wb") as f:
        f.write(text.replace("\n", "\r\n").encode(encoding))


def tcp_settings(port, raw=True):
    return "[Data]\nMode=1\nIP=127.0.0.1\nSocket=%d\nRaw=%d\n" % (port, 1 if raw else 0)


class WineTestCase(unittest.TestCase):
    """One Wine prefix for the whole class, made on first use, its wineserver ended at the end."""

    prefix_dir = os.path.join(WINDOWS_BUILD, "wineprefix-e2e")
    # the Windows programs the class runs
    programs = ("corvaneclock.exe",)

    @classmethod
    def setUpClass(cls):
        for path in [os.path.join(WINDOWS_BIN, p) for p in cls.programs] + [SIM]:
            if not os.path.exists(path):
                raise unittest.SkipTest(path + " is missing: build it first")
        cls.prefix = WinePrefix(cls.prefix_dir)

    @classmethod
    def tearDownClass(cls):
        cls.prefix.kill_server()

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvane-wine-")
        self._stops = []

    def tearDown(self):
        for c in reversed(self._stops):
            c()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def sim(self, *args, **kw):
        s = Sim(*args, **kw)
        self._stops.append(s.stop)
        return s

    def program(self, args, exe=None, env=None):
        p = WindowsProgram(self.prefix, exe or windows_path(os.path.join(WINDOWS_BIN, "corvaneclock.exe")),
                           args, env)
        self._stops.append(p.stop)
        return p

    def linux_program(self, args, data_dir):
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        proc = subprocess.Popen([LINUX_PROGRAM, "--data-dir", data_dir] + list(args), env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self._stops.append(lambda: stop_process(proc))
        return proc

    def assert_whole_seconds(self, sim, what, timeout=60, since=0):
        second = sim.wait_for("second", whole_current_second, timeout, since)
        self.assertIsNotNone(second, "no second with six whole frames of the current time: " + what)
        median = second.get("ici_median_ms", 0)
        self.assertTrue(8 < median < 40, "median character interval %s ms" % median)
        return second


def unix_signal_name(code):
    try:
        return signal.Signals(-code).name
    except (ValueError, TypeError):
        return str(code)
