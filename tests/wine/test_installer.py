"""The Windows installer (cpack -G NSIS) in a fresh Wine prefix: a silent install, the installed program
run against the Linux simulator, a silent uninstall, and what is left; the same with the clocks fed by
the service (/SERVICE)."""
import glob
import os
import shutil
import tempfile
import time
import unittest

from winetest import WINDOWS_BUILD, WinePrefix, WineTestCase, tcp_settings, windows_path, write_ini

RUN_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane Clock"
SERVICE_KEY = "HKLM\\System\\CurrentControlSet\\Services\\CorvaneClock"
FOLDER = "C:\\Program Files\\Corvane Clock"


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
        for f in ("bin/corvaneclock.exe", "bin/corvaneclockd.exe", "bin/corvaneclock-sim.exe", "bin/Qt6Core.dll", "bin/Qt6Widgets.dll",
                  "bin/Qt6SerialPort.dll", "bin/Qt6Network.dll", "bin/platforms/qwindows.dll",
                  "bin/libstdc++-6.dll", "bin/libgcc_s_seh-1.dll", "bin/libwinpthread-1.dll", "README.md",
                  "Uninstall.exe"):
            self.assertIn(f, installed)
        self.assertNotIn("bin/Qt6Test.dll", installed)
        menu = os.path.join(p.path, "drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs",
                            "Corvane Clock")
        self.assertTrue(os.path.exists(os.path.join(menu, "Corvane Clock.lnk")), "Start-menu entry, for all users")
        run = p.run("reg", "query", RUN_KEY, "/v", "Corvane Clock").stdout.decode()
        self.assertIn('"C:\\Program Files\\Corvane Clock\\bin\\corvaneclock.exe" --minimized', run)
        self.assertNotEqual(p.run("reg", "query", SERVICE_KEY).returncode, 0, "no service without /SERVICE")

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

    def wait_uninstalled(self, folder):
        # the uninstaller runs on from a copy of itself; give it time
        deadline = time.monotonic() + 60
        while os.path.exists(folder) and time.monotonic() < deadline:
            time.sleep(0.5)
        self.assertFalse(os.path.exists(folder), "left in Program Files: %s" % list(os.walk(folder)))

    def test_service_choice_install_run_uninstall(self):
        p = self.prefix
        # Wine ends a service with the session: an ordinary program keeps it up meanwhile
        keeper = p.keep_session()
        self._stops.append(lambda: (keeper.kill(), keeper.wait()))
        sim = self.sim("--port", "0", "--headless")
        data = os.path.join(p.path, "drive_c", "ProgramData", "CorvaneClock")
        self._stops.append(lambda: shutil.rmtree(data, ignore_errors=True))
        # the settings copied there first, as README says, so the service feeds the clocks at once
        write_ini(data, tcp_settings(sim.port()))

        self.assertEqual(p.run(installer(), "/S", "/SERVICE", timeout=300).returncode, 0)
        service = p.run("reg", "query", SERVICE_KEY).stdout.decode(errors="replace")
        self.assertRegex(service, r"Start\s+REG_DWORD\s+0x2")
        self.assertIn('"%s\\bin\\corvaneclockd.exe"' % FOLDER, service)
        self.assertNotIn("Corvane Clock", p.run("reg", "query", RUN_KEY).stdout.decode(errors="replace"),
                         "the service feeds the clocks: the window does not start at logon")
        # started by the installer
        self.assert_whole_seconds(sim, "the service the installer started")

        folder = os.path.join(p.path, "drive_c", "Program Files", "Corvane Clock")
        self.assertEqual(p.run(os.path.join(folder, "Uninstall.exe"), "/S", timeout=300).returncode, 0)
        self.wait_uninstalled(folder)
        self.assertNotEqual(p.run("reg", "query", SERVICE_KEY).returncode, 0, "the service is removed")
        # stopped before it was removed, and its settings and logs stay
        with open(os.path.join(data, "PGMOPS.LOG"), "rb") as f:
            self.assertRegex(f.read().decode("cp1252").split("\r\n")[-2], r" Program Exit \(0\)$")
        self.assertIn("corvaneclock.ini", os.listdir(data))


if __name__ == "__main__":
    unittest.main(verbosity=2)
