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
import sys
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


# Wine's menu builder (winemenubuilder.exe, which Wine starts for every shortcut a program saves, an
# installer's Start-menu entries among them) writes what it makes of them, with their icons and file
# types, into the user's own desktop folders, outside the prefix: it is switched off for every program a
# test starts under Wine. (Windows has no such copy.)
DLL_OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe=d"


def outside_prefix_files():
    """The files where Wine's menu builder writes, outside any prefix, with their modification times."""
    home = os.path.expanduser("~")
    data = os.environ.get("XDG_DATA_HOME") or os.path.join(home, ".local", "share")
    config = os.environ.get("XDG_CONFIG_HOME") or os.path.join(home, ".config")
    roots = [os.path.join(data, d) for d in ("applications", "desktop-directories", "icons", "mime")]
    roots += [os.path.join(config, "menus"), os.path.join(home, "Desktop")]
    found = {}
    for root in roots:
        for folder, _, files in os.walk(root):
            for name in files:
                path = os.path.join(folder, name)
                try:
                    found[path] = os.lstat(path).st_mtime_ns
                except OSError:
                    pass
    return found


def left_outside_prefix(before):
    """The files made or changed outside the prefixes since `before` (an outside_prefix_files())."""
    return sorted(p for p, t in outside_prefix_files().items() if before.get(p) != t)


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
        self.env = dict(os.environ, WINEPREFIX=path, WINEDEBUG="-all", WINEDLLOVERRIDES=DLL_OVERRIDES)
        for name in [n for n in self.env if n.startswith("QT_")]:
            del self.env[name]
        if not os.path.exists(os.path.join(path, "system.reg")):
            os.makedirs(path, exist_ok=True)
            self.run("wineboot", "--init", timeout=300)
        self.run("wineboot", timeout=120)  # the prefix's services up, once

    def run(self, *argv, timeout=120, env=None):
        # Output to files, not pipes: a Wine program may start a helper (rpcss, a service's process) that
        # inherits its standard handles and outlives it, and a pipe would not end until that one does.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            command = [WINE] + list(argv)
            process = subprocess.Popen(command, env=env or self.env, stdout=out, stderr=err)
            try:
                process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                # what still runs, before it is ended, says where it stuck (a message box, a child waited for)
                print("timed out: %s\n%s" % (" ".join(argv), self.processes()), file=sys.stderr)
                process.kill()
                process.wait()
                raise
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(command, process.returncode, out.read(), err.read())

    def processes(self):
        """The Windows programs running in this prefix, with their command lines, from /proc."""
        lines = []
        for pid in sorted((d for d in os.listdir("/proc") if d.isdigit()), key=int):
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if ("WINEPREFIX=%s" % self.path).encode() not in f.read().split(b"\0"):
                        continue
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    lines.append("%s %s" % (pid, f.read().replace(b"\0", b" ").decode(errors="replace")))
            except OSError:
                pass
        return "\n".join(lines)

    def start(self, argv, env=None, cwd=None):
        return subprocess.Popen([WINE] + list(argv), env=env or self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, cwd=cwd)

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

    def __init__(self, prefix, exe, args, env=None, cwd=None):
        self.proc = prefix.start([exe] + list(args), env=env, cwd=cwd)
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


class XSession:
    """A private X display with a window manager."""

    def __init__(self):
        for tool in ("Xvfb", "openbox", "xdotool"):
            if not shutil.which(tool):
                raise unittest.SkipTest(tool + " is missing")
        n = 150 + os.getpid() % 300
        while os.path.exists("/tmp/.X11-unix/X%d" % n):
            n += 1
        self.display = ":%d" % n
        self.procs = [subprocess.Popen(["Xvfb", self.display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
        deadline = time.monotonic() + 20
        while not os.path.exists("/tmp/.X11-unix/X%d" % n) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.procs.append(subprocess.Popen(["openbox"], env=self.env(), stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL))

    def env(self, base=None):
        env = dict(base or os.environ, DISPLAY=self.display)
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + list(args), env=self.env(), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True, timeout=30)

    def window(self, name, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.xdotool("search", "--onlyvisible", "--name", name).stdout.split()
            if found:
                return found[0]
            time.sleep(0.5)
        return None

    def stop(self):
        for p in reversed(self.procs):
            p.terminate()
            p.wait(10)


def write_ini(folder, text, encoding="cp1252"):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "corvaneclock.ini"), "wb") as f:
        f.write(text.replace("\n", "\r\n").encode(encoding))


def tcp_settings(port, raw=True):
    return "[Data]\nMode=1\nIP=127.0.0.1\nSocket=%d\nRaw=%d\n" % (port, 1 if raw else 0)


class WineTestCase(unittest.TestCase):
    """One Wine prefix for the whole class, made on first use, its wineserver ended at the end; the class
    fails when Wine left anything outside the prefix meanwhile (menu entries, icons, file types)."""

    prefix_dir = os.path.join(WINDOWS_BUILD, "wineprefix-e2e")
    # the Windows programs the class runs
    programs = ("corvaneclock.exe",)

    @classmethod
    def setUpClass(cls):
        for path in [os.path.join(WINDOWS_BIN, p) for p in cls.programs] + [SIM]:
            if not os.path.exists(path):
                raise unittest.SkipTest(path + " is missing: build it first")
        cls.outside_before = outside_prefix_files()
        cls.prefix = WinePrefix(cls.prefix_dir)

    @classmethod
    def tearDownClass(cls):
        cls.prefix.kill_server()
        left = left_outside_prefix(cls.outside_before)
        if left:
            raise AssertionError("Wine left files outside its prefix: %s" % left)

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

    def program(self, args, exe=None, env=None, cwd=None):
        p = WindowsProgram(self.prefix, exe or windows_path(os.path.join(WINDOWS_BIN, "corvaneclock.exe")),
                           args, env, cwd)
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
