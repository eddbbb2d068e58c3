"""What the Windows programs write to standard output and error, with a folder named outside the ANSI
code page (1252) and the console's (437): redirected to a file or pipe it is UTF-8, and in a console it
is written with the wide console calls, so it reads right either way.

Wine differs from Windows here: a Wine program started on a Linux terminal gets a console of Wine's own
(its conhost), which shows the wide calls' text in the terminal's UTF-8; a Windows console shows it in
its font.
"""
import os
import pty
import re
import select
import struct
import subprocess
import termios
import fcntl
import time

from winetest import WINE, WINDOWS_BIN, WineTestCase, windows_path

FOLDER = "Studio \u0141\u00f3d\u017a \u00dc"  # "Studio Łódź Ü"
DAEMON = windows_path(os.path.join(WINDOWS_BIN, "corvaneclockd.exe"))


class ConsoleText(WineTestCase):
    programs = ("corvaneclockd.exe",)

    def env(self):
        # the Linux side's names and terminal in UTF-8, whatever the caller's locale
        return dict(self.prefix.env, LC_ALL="C.UTF-8")

    def on_terminal(self, *args, timeout=120):
        """The program on a pseudo-terminal of its own, as from a Linux terminal: what the terminal got,
        escape sequences removed, and the exit code."""
        master, slave = pty.openpty()
        # wide enough that no line is wrapped
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 400, 0, 0))
        proc = subprocess.Popen([WINE] + list(args), env=self.env(), stdin=slave, stdout=slave, stderr=slave,
                                close_fds=True)
        os.close(slave)
        got = b""
        deadline = time.monotonic() + timeout
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], 0.5)
                if ready:
                    try:
                        chunk = os.read(master, 65536)
                    except OSError:  # the terminal's last writer is gone
                        break
                    if not chunk:
                        break
                    got += chunk
                elif proc.poll() is not None:
                    break
            code = proc.wait(timeout=max(1, deadline - time.monotonic()))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(master)
        text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07", "", got.decode("utf-8", "replace"))
        return text, code

    def test_redirected_lines_are_utf8(self):
        data = os.path.join(self.tmp, FOLDER)
        # no settings there: one line on standard error naming the settings file, and code 78
        r = self.prefix.run(DAEMON, "--data-dir", windows_path(data), env=self.env())
        self.assertEqual(r.returncode, 78, r.stderr)
        err = r.stderr.decode("utf-8")
        self.assertIn(windows_path(os.path.join(data, "corvaneclock.ini")), err)
        # an argument it does not take, named back as it was given
        r = self.prefix.run(DAEMON, FOLDER, env=self.env())
        self.assertEqual(r.returncode, 2)
        self.assertIn("'%s'" % FOLDER, r.stderr.decode("utf-8"))

    def test_console_shows_every_character(self):
        text, code = self.on_terminal(DAEMON, FOLDER)
        self.assertEqual(code, 2, text)
        self.assertIn("'%s'" % FOLDER, text)
        data = os.path.join(self.tmp, FOLDER)
        text, code = self.on_terminal(DAEMON, "--data-dir", windows_path(data))
        self.assertEqual(code, 78, text)
        self.assertIn(windows_path(os.path.join(data, "corvaneclock.ini")), text)


if __name__ == "__main__":
    import unittest
    unittest.main(verbosity=2)
