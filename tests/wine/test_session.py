"""The Windows program with its window under Wine, on Xvfb with openbox: its files in the prefix's
application-data folder as Windows writes them, the end of the Windows session, and a second start."""
import os
import re
import shutil
import time
import unittest

from winetest import WineTestCase, XSession, tcp_settings, windows_path, write_ini

# the main window's title
TITLE = "^Corvane VX-5170 Clock Set$"
# the separators are the locale's
STAMP = rb"\d\d[^\d\s]\d\d[^\d\s]\d\d\d\d \d\d[^\d\s]\d\d[^\d\s]\d\d"


class Session(WineTestCase):
    def setUp(self):
        super().setUp()
        self.x = XSession()
        self._stops.append(self.x.stop)
        self.data = os.path.join(self.prefix.appdata(), "CorvaneClock")
        shutil.rmtree(self.data, ignore_errors=True)
        self._stops.append(lambda: shutil.rmtree(self.data, ignore_errors=True))

    def test_window_keeps_its_files_in_application_data_and_ends_with_the_session(self):
        sim = self.sim("--port", "0", "--headless")
        # a hand edit in the ANSI code page, which "Save Settings" leaves alone
        write_ini(self.data, "; Studio 2 \u2013 R\u00e9gie\n" + tcp_settings(sim.port()))
        program = self.program([], env=self.x.env(self.prefix.env))
        self.assert_whole_seconds(sim, "stderr: %s" % program.err.texts())
        self.assertIsNotNone(program.err.wait_for(lambda t: t == "Link: Connect", 10))
        window = self.x.window("Corvane")
        self.assertIsNotNone(window, "no window")

        # "Save Settings" from the menu bar
        self.x.xdotool("windowactivate", "--sync", window)
        self.x.xdotool("key", "--clearmodifiers", "alt+s")
        ini_path = os.path.join(self.data, "corvaneclock.ini")
        deadline = time.monotonic() + 30
        while b"[Window]" not in open(ini_path, "rb").read() and time.monotonic() < deadline:
            time.sleep(0.5)
        ini = open(ini_path, "rb").read()
        self.assertTrue(ini.startswith("; Studio 2 \u2013 R\u00e9gie\r\n".encode("cp1252")), ini)
        self.assertNotIn(b"\n", ini.replace(b"\r\n", b""), "every line ends in CR LF")
        for line in (b"Mode=1", b"IP=127.0.0.1", b"Socket=%d" % sim.port(), b"[Window]"):
            self.assertIn(line + b"\r\n", ini)

        # the session ends: the program records its end with code 0 while it handles the end-of-session
        # message, since Windows ends the process as soon as it has answered (Wine kills it)
        self.prefix.run("wineboot", "--end-session", timeout=120)
        self.assertIsNotNone(program.wait(60), "the program outlived the session")
        log = open(os.path.join(self.data, "PGMOPS.LOG"), "rb").read()
        self.assertRegex(log, re.compile(rb"\A" + STAMP + rb" Program Exit \(0\)\r\n\Z"))
        status = open(os.path.join(self.data, "Status.log"), "rb").read()
        self.assertRegex(status, re.compile(rb"\A(" + STAMP + rb" [ -~]+\r\n)+\Z"))
        self.assertFalse(os.path.exists(os.path.join(self.data, "Exception.log")))

    def test_window_saved_off_the_screen_and_too_small_lands_on_it_in_its_designed_size(self):
        # saved on a second monitor right of this one (1024 x 768), since removed, and far too small
        sim = self.sim("--port", "0", "--headless")
        write_ini(self.data, "[Window]\nTop=100\nLeft=1900\nWidth=20\nHeight=10\n" + tcp_settings(sim.port()))
        program = self.program([], env=self.x.env(self.prefix.env))
        window = self.x.window("Corvane")
        self.assertIsNotNone(window, "no window; stderr: %s" % program.err.texts())
        time.sleep(2)
        shown = dict(line.split("=", 1) for line in
                     self.x.xdotool("getwindowgeometry", "--shell", window).stdout.split())
        x, y, width, height = (int(shown[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        print("window at %d,%d %dx%d" % (x, y, width, height))
        self.assertTrue(0 <= x and x + width <= 1024 and 0 <= y and y + height <= 768, shown)
        self.assertGreater(width, 400, "the designed width, 446 with the frame")
        self.assertGreater(height, 150, "the designed height")

        # the place saved is where the window is: on the screen (under Wine the saved left edge comes out a
        # pixel left of the 1024 - 446 the window was put at; on Linux it is exact, see tst_windowplace)
        self.x.xdotool("windowactivate", "--sync", window)
        self.x.xdotool("key", "--clearmodifiers", "alt+s")
        ini_path = os.path.join(self.data, "corvaneclock.ini")
        deadline = time.monotonic() + 30
        # the save writes one key at a time: it is done when neither old value is left
        while time.monotonic() < deadline:
            text = open(ini_path, "rb").read()
            if b"Width=20\r\n" not in text and b"Height=10\r\n" not in text:
                break
            time.sleep(0.5)
        saved = dict(re.findall(rb"(Top|Left|Width|Height)=(-?\d+)\r\n", open(ini_path, "rb").read()))
        left, top, width, height = (int(saved[k]) for k in (b"Left", b"Top", b"Width", b"Height"))
        self.assertEqual(width, 446, saved)
        self.assertGreater(height, 206, saved)
        self.assertTrue(0 <= left and left + width <= 1024 and 0 <= top and top + height <= 768, saved)

    def test_headless_program_ends_with_the_session(self):
        # no Qt window has a native window headless; the session's end reaches the program all the same
        # (Wine shares one desktop between its processes only when it has a display)
        sim = self.sim("--port", "0", "--headless")
        write_ini(self.tmp, tcp_settings(sim.port()))
        env = self.x.env(self.prefix.env)
        program = self.program(["--headless", "--data-dir", windows_path(self.tmp)], env=env)
        self.assert_whole_seconds(sim, "stderr: %s" % program.err.texts())
        self.prefix.run("wineboot", "--end-session", timeout=120, env=env)
        self.assertIsNotNone(program.wait(60), "the program outlived the session")
        log = open(os.path.join(self.tmp, "PGMOPS.LOG"), "rb").read()
        self.assertRegex(log, re.compile(rb"\A" + STAMP + rb" Program Exit \(0\)\r\n\Z"))


    def test_a_second_start_brings_the_first_window_forward_and_ends(self):
        sim = self.sim("--port", "0", "--headless")
        write_ini(self.data, tcp_settings(sim.port()))
        env = self.x.env(self.prefix.env)
        # as Windows starts it at logon: in the notification area
        first = self.program(["--minimized"], env=env)
        self.assert_whole_seconds(sim, "stderr: %s" % first.err.texts())
        self.assertIsNone(self.x.window(TITLE, timeout=3), "the window shows before it is asked to")

        second = self.program([], env=env)
        self.assertEqual(second.wait(60), 0, second.err.texts())
        window = self.x.window(TITLE, timeout=30)
        self.assertIsNotNone(window, "the first window did not come forward")
        self.assertEqual(self.x.xdotool("getactivewindow").stdout.strip(), window, "not the active window")
        # one sender: the second start never linked
        time.sleep(4)
        self.assertEqual([c["conn"] for c in sim.of("connect")], [1])
        self.assertIsNone(first.proc.poll())
        self.assertIsNotNone(sim.wait_for("second", lambda s: s["epoch_ms"] > time.time() * 1000 - 2000, 10))


if __name__ == "__main__":
    unittest.main(verbosity=2)
