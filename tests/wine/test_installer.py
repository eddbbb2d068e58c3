"""The Windows installer (cpack -G NSIS) in a fresh Wine prefix: a silent install, the installed program
run against the Linux simulator, a silent uninstall, and what is left."""
import glob
import os
import shutil
import tempfile
import time
import unittest

from winetest import (WINDOWS_BUILD, WinePrefix, WineTestCase, left_outside_prefix, tcp_settings, windows_path,
                      write_ini)

RUN_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane Clock"


def installer():
    found = sorted(glob.glob(os.path.join(WINDOWS_BUILD, "corvaneclock-*-win64.exe")))
    return found[-1] if found else None


class Installer(WineTestCase):
    @classmethod
    def setUpClass(cls):
        if not installer():
            raise unittest.SkipTest("no installer in %s: run cpack -G NSIS there first" % WINDOWS_BUILD)
        cls.prefix_dir = tempfile.mkdtemp(prefix="corvane-wine-install-")
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.prefix_dir, ignore_errors=True)

    def test_install_run_uninstall(self):
        p = self.prefix
        self.assertEqual(p.run(installer(), "/S", timeout=300).returncode, 0)
        folder = os.path.join(p.path, "drive_c", "Program Files", "Corvane Clock")
        installed = sorted(os.path.relpath(os.path.join(d, f), folder)
                           for d, _, files in os.walk(folder) for f in files)
        for f in ("bin/corvaneclock.exe", "bin/corvaneclock-sim.exe", "bin/Qt6Core.dll", "bin/Qt6Widgets.dll",
                  "bin/Qt6SerialPort.dll", "bin/Qt6Network.dll", "bin/platforms/qwindows.dll",
                  "bin/libstdc++-6.dll", "bin/libgcc_s_seh-1.dll", "bin/libwinpthread-1.dll", "README.md",
                  "Uninstall.exe"):
            self.assertIn(f, installed)
        self.assertNotIn("bin/Qt6Test.dll", installed)
        menu = os.path.join(p.path, "drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs",
                            "Corvane Clock")
        self.assertTrue(os.path.exists(os.path.join(menu, "Corvane Clock.lnk")), "Start-menu entry, for all users")
        # and only there: Wine's menu builder, which would copy it into the Linux desktop's menus, is off
        self.assertEqual(left_outside_prefix(self.outside_before), [])
        run = p.run("reg", "query", RUN_KEY, "/v", "Corvane Clock").stdout.decode()
        self.assertIn('"C:\\Program Files\\Corvane Clock\\bin\\corvaneclock.exe" --minimized', run)

        exe = "C:\\Program Files\\Corvane Clock\\bin\\corvaneclock.exe"
        version = p.run(exe, "--version", timeout=120)
        self.assertEqual(version.returncode, 0)
        self.assertRegex(version.stdout.decode(), r"^corvaneclock \d+\.\d+\.\d+ ")

        # the installed program, headless, sets a clock; its files stay in the user's folder
        sim = self.sim("--port", "0", "--headless")
        data = os.path.join(p.appdata(), "CorvaneClock")
        write_ini(data, tcp_settings(sim.port()))
        program = self.program(["--headless"], exe=exe)
        self.assert_whole_seconds(sim, "stderr: %s" % program.err.texts())
        program.stop()
        self.assertTrue(os.path.exists(os.path.join(data, "Status.log")))

        self.assertEqual(p.run(os.path.join(folder, "Uninstall.exe"), "/S", timeout=300).returncode, 0)
        # the uninstaller runs on from a copy of itself; give it time
        deadline = time.monotonic() + 60
        while os.path.exists(folder) and time.monotonic() < deadline:
            time.sleep(0.5)
        self.assertFalse(os.path.exists(folder), "left in Program Files: %s" % list(os.walk(folder)))
        self.assertFalse(os.path.exists(menu))
        self.assertNotIn("Corvane Clock", p.run("reg", "query", RUN_KEY).stdout.decode())
        self.assertNotEqual(p.run("reg", "query", UNINSTALL_KEY).returncode, 0)
        # the user's settings and logs stay
        self.assertEqual(sorted(os.listdir(data)), ["Status.log", "corvaneclock.ini"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
