"""scripts/run.sh on a machine without a display: corvaneclockd sends to the simulator, which prints in
the terminal what a console clock on the line shows, and Ctrl-C (SIGINT to the script's process group)
ends both cleanly, leaving no process behind.

Runs the programs already built in $CORVANE_BUILD_DIR (run.sh builds nothing then), with a demo data
directory and a port of the test's own.
"""
import os
import re
import select
import signal
import socket
import subprocess
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAMS = ("corvaneclockd", "corvaneclock-sim")
CLOCK_LINE = re.compile(r"^([01]\d|2[0-3]):[0-5]\d:[0-5]\d  frames [1-9]\d*$")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def process_identity(pid):
    """(process group, start time, program name) of a live process, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            argv0 = f.read().split(b"\0")[0].decode(errors="replace")
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return None
    # fields from the state on: state ppid pgrp session ... starttime is the 20th
    if fields[0] == "Z":
        return None
    return int(fields[2]), fields[19], os.path.basename(argv0)


def group_members(pgid):
    found = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            identity = process_identity(int(entry))
            if identity and identity[0] == pgid:
                found[int(entry)] = identity
    return found


class RunDemoWithoutDisplay(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="corvane-rundemo-")
        self.addCleanup(self.tmp.cleanup)
        self.demo = os.path.join(self.tmp.name, "demo")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        env.update(CORVANE_BUILD_DIR=os.environ["CORVANE_BUILD_DIR"], CORVANE_DEMO_DIR=self.demo,
                   CORVANE_DEMO_PORT=str(free_port()))
        self.proc = subprocess.Popen(["bash", os.path.join(ROOT, "scripts", "run.sh")], cwd=self.tmp.name, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        self.addCleanup(self.kill_group)
        self.output = b""

    def kill_group(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self.proc.stdout.close()

    def lines(self):
        return self.output.decode(errors="replace").splitlines()

    def read_until(self, pattern, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(pattern.match(line) for line in self.lines()):
                return True
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.5)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
                if not chunk:
                    return False
                self.output += chunk
        return False

    def test_clock_shows_in_the_terminal_and_ctrl_c_ends_both(self):
        self.assertTrue(self.read_until(CLOCK_LINE, 90), "no line with the clock's time and its frames:\n" +
                        self.output.decode(errors="replace"))
        started = {pid: identity for pid, identity in group_members(self.proc.pid).items()
                   if identity[2] in PROGRAMS}
        self.assertEqual(sorted(identity[2] for identity in started.values()), sorted(PROGRAMS),
                         "the script's programs: %r" % started)

        os.killpg(self.proc.pid, signal.SIGINT)
        rest, _ = self.proc.communicate(timeout=60)
        self.output += rest
        text = self.output.decode(errors="replace")
        self.assertEqual(self.proc.returncode, 130, text)

        for pid, identity in started.items():
            self.assertNotEqual(process_identity(pid), identity, "%s (%d) is still running" % (identity[2], pid))
        self.assertEqual(group_members(self.proc.pid), {})
        # each ended cleanly: the simulator's closing report, the service's exit record
        self.assertTrue(any(re.match(r"^exit \(SIG(INT|TERM)\): ", line) for line in self.lines()), text)
        self.assertIn("Link: Connect", self.lines())
        with open(os.path.join(self.demo, "CorvaneClock", "PGMOPS.LOG"), "rb") as f:
            exit_log = f.read()
        self.assertTrue(exit_log.endswith(b" Program Exit (0)\r\n"), exit_log)


if __name__ == "__main__":
    unittest.main(verbosity=2)
