"""The Windows installer (cpack -G NSIS) in a fresh Wine prefix with a display of its own: a silent
install, the installed program run against the Linux simulator in the notification area as a logon
starts it, an upgrade and an uninstall while it runs (each ends it first), an uninstall refused while
another program from the folder holds its files, and what is left; the same with the clocks fed by
the service (/SERVICE)."""
import glob
import os
import re
import shutil
import tempfile
import time
import unittest

from winetest import (WINDOWS_BUILD, WinePrefix, WineTestCase, XSession, left_outside_prefix, tcp_settings,
                      whole_current_second, windows_path,
                      write_ini)

RUN_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane Clock"
SERVICE_KEY = "HKLM\\System\\CurrentControlSet\\Services\\CorvaneClock"
SOURCE_KEY = "HKLM\\System\\CurrentControlSet\\Services\\EventLog\\Application\\Corvane Clock"
VENDOR_KEY = "HKLM\\Software\\Corvane Broadcast Systems"
INSTALLED = "C:\\Program Files\\Corvane Clock"
EXIT_RECORD = rb"\d\d/\d\d/\d{4} \d\d:\d\d:\d\d Program Exit \(0\)\r\n"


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
        # Every program of the prefix on one display: the uninstaller finds the running program's window
        # only on the desktop they share (Wine gives each program a desktop of its own without one).
        cls.x = XSession()
        cls.prefix.env = cls.x.env(cls.prefix.env)
        cls.prefix.kill_server()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.x.stop()
        shutil.rmtree(cls.prefix_dir, ignore_errors=True)

    def installed_files(self, folder):
        return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, files in os.walk(folder) for f in files)

    def start_minimized(self, sim):
        """The installed program as the Run value starts it at logon, setting the simulator's clock."""
        program = self.program(["--minimized"], exe=INSTALLED + "\\bin\\corvaneclock.exe")
        since = program.started * 1000
        self.assertIsNotNone(sim.wait_for("second", lambda s: s["epoch_ms"] > since and whole_current_second(s), 60),
                             "no whole second from the program: %s" % program.err.texts())
        return program

    def uninstall_in_place(self):
        """Uninstall.exe /S run from its own folder (_?=), so that its exit code is its own and not that of
        the copy of itself it would start. _?= takes the rest of the command line, blanks and all, and no
        quotes: a batch file passes the line as it is written (and waits for a program with a window)."""
        batch = os.path.join(self.tmp, "uninstall.bat")
        with open(batch, "w", newline="\r\n") as f:
            f.write('@"%s\\Uninstall.exe" /S _?=%s\n@exit /b %%errorlevel%%\n' % (INSTALLED, INSTALLED))
        return self.prefix.run("cmd", "/c", windows_path(batch), timeout=300).returncode

    def assert_ended_with_its_record(self, program, log, records):
        self.assertEqual(program.wait(60), 0, "the program was not ended: %s" % program.err.texts())
        with open(log, "rb") as f:
            self.assertRegex(f.read(), re.compile(rb"\A(" + EXIT_RECORD + rb"){%d}\Z" % records))

    def test_install_upgrade_and_uninstall_while_the_program_runs(self):
        p = self.prefix
        self.assertEqual(p.run(installer(), "/S", timeout=300).returncode, 0)
        folder = os.path.join(p.path, "drive_c", "Program Files", "Corvane Clock")
        installed = self.installed_files(folder)
        for f in ("bin/corvaneclock.exe", "bin/corvaneclockd.exe", "bin/corvaneclockctl.exe", "bin/corvaneclock-sim.exe",
                  "bin/Qt6Core.dll", "bin/Qt6Widgets.dll",
                  "bin/Qt6SerialPort.dll", "bin/Qt6Network.dll", "bin/platforms/qwindows.dll",
                  "bin/libstdc++-6.dll", "bin/libgcc_s_seh-1.dll", "bin/libwinpthread-1.dll", "README.md",
                  "corvaneclock.example.ini", "Uninstall.exe"):
            self.assertIn(f, installed)
        self.assertNotIn("bin/Qt6Test.dll", installed)
        menu = os.path.join(p.path, "drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs",
                            "Corvane Clock")
        self.assertTrue(os.path.exists(os.path.join(menu, "Corvane Clock.lnk")), "Start-menu entry, for all users")
        # and only there: Wine's menu builder, which would copy it into the Linux desktop's menus, is off
        self.assertEqual(left_outside_prefix(self.outside_before), [])
        run = p.run("reg", "query", RUN_KEY, "/v", "Corvane Clock").stdout.decode()
        self.assertIn('"C:\\Program Files\\Corvane Clock\\bin\\corvaneclock.exe" --minimized', run)
        self.assertNotEqual(p.run("reg", "query", SERVICE_KEY).returncode, 0, "no service without /SERVICE")

        exe = INSTALLED + "\\bin\\corvaneclock.exe"
        version = p.run(exe, "--version", timeout=120)
        self.assertEqual(version.returncode, 0)
        self.assertRegex(version.stdout.decode(), r"^corvaneclock \d+\.\d+\.\d+ ")

        # the installed program sets a clock; its files stay in the user's folder
        sim = self.sim("--port", "0", "--headless")
        data = os.path.join(p.appdata(), "CorvaneClock")
        write_ini(data, tcp_settings(sim.port()))
        log = os.path.join(data, "PGMOPS.LOG")
        program = self.start_minimized(sim)

        # the installer run over it (an upgrade) ends it first, then puts every file in place again
        self.assertEqual(p.run(installer(), "/S", timeout=300).returncode, 0)
        self.assert_ended_with_its_record(program, log, 1)
        self.assertEqual(self.installed_files(folder), installed)
        self.assertIn("Corvane Clock", p.run("reg", "query", RUN_KEY).stdout.decode())

        # a program from the folder that is not Corvane Clock (the simulator) holds its files: the
        # uninstaller says so with exit code 2 and removes nothing
        program = self.start_minimized(sim)
        held = self.program(["--json", "--port", "0", "--headless"], exe=INSTALLED + "\\bin\\corvaneclock-sim.exe")
        self.assertIsNotNone(held.out.wait_for(lambda t: '"listening"' in t, 60), held.err.texts())
        self.assertEqual(self.uninstall_in_place(), 2)
        self.assert_ended_with_its_record(program, log, 2)
        self.assertEqual(self.installed_files(folder), installed)
        self.assertEqual(p.run("reg", "query", UNINSTALL_KEY).returncode, 0)
        # and so does an upgrade, whose silent run must not wait for a click on "Uninstall failed."
        self.assertEqual(p.run(installer(), "/S", timeout=300).returncode, 2)
        self.assertEqual(self.installed_files(folder), installed)
        self.assertEqual(p.run("reg", "query", UNINSTALL_KEY).returncode, 0)
        self.assertIn("Corvane Clock", p.run("reg", "query", RUN_KEY).stdout.decode())
        held.stop()

        # the uninstaller as a user starts it, with the program running: it ends the program, and nothing
        # but the user's files is left
        program = self.start_minimized(sim)
        self.assertEqual(p.run(os.path.join(folder, "Uninstall.exe"), "/S", timeout=300).returncode, 0)
        # the uninstaller runs on from a copy of itself, the Start-menu entry after the folder; give it time
        deadline = time.monotonic() + 90
        while (os.path.exists(folder) or os.path.exists(menu)) and time.monotonic() < deadline:
            time.sleep(0.5)
        self.assertFalse(os.path.exists(folder), "left in Program Files: %s" % list(os.walk(folder)))
        self.assert_ended_with_its_record(program, log, 3)
        self.assertFalse(os.path.exists(menu))
        self.assertNotIn("Corvane Clock", p.run("reg", "query", RUN_KEY).stdout.decode())
        self.assertNotEqual(p.run("reg", "query", UNINSTALL_KEY).returncode, 0)
        self.assertNotEqual(p.run("reg", "query", VENDOR_KEY).returncode, 0, "the vendor's empty key stays")
        # the frames have stopped
        sim.lines.texts()
        since = time.time() * 1000
        time.sleep(3)
        self.assertFalse([s for s in sim.of("second") if s["epoch_ms"] > since and s.get("frames")])
        # the user's settings and logs stay
        self.assertEqual(sorted(os.listdir(data)), ["PGMOPS.LOG", "Status.log", "corvaneclock.ini"])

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
        self.assertIn('"%s\\bin\\corvaneclockd.exe"' % INSTALLED, service)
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

    def image_path(self):
        found = re.search(r"ImagePath\s+REG_\w+\s+(.*)",
                          self.prefix.run("reg", "query", SERVICE_KEY, "/v", "ImagePath").stdout.decode(errors="replace"))
        return found.group(1).strip() if found else None

    def test_upgrade_keeps_the_service_and_its_options(self):
        p = self.prefix
        keeper = p.keep_session()
        self._stops.append(lambda: (keeper.kill(), keeper.wait()))
        # the folder a plain /SERVICE install makes
        self._stops.append(lambda: shutil.rmtree(os.path.join(p.path, "drive_c", "ProgramData", "CorvaneClock"),
                                                 ignore_errors=True))
        sim = self.sim("--port", "0", "--headless", duration=900)
        # the service's settings and logs in a folder of the administrator's choice, with monitoring
        data = os.path.join(self.tmp, "clock data")
        write_ini(data, tcp_settings(sim.port()))
        self.assertEqual(p.run(installer(), "/S", "/SERVICE", timeout=300).returncode, 0)
        daemon = INSTALLED + "\\bin\\corvaneclockd.exe"
        registered = p.run(daemon, "--install-service", "--data-dir", windows_path(data), "--status-listen",
                           "127.0.0.1:0", timeout=120)
        self.assertEqual(registered.returncode, 0, registered.stderr.decode(errors="replace"))
        image = self.image_path()
        self.assertEqual(image, '"%s" --data-dir "%s" --status-listen 127.0.0.1:0' % (daemon, windows_path(data)))
        p.run("sc", "stop", "CorvaneClock", timeout=120)

        # the installer run again (an upgrade), silently: the same registration, the service started from it
        mark = sim.mark()
        self.assertEqual(p.run(installer(), "/S", timeout=300).returncode, 0)
        self.assertEqual(self.image_path(), image)
        self.assert_whole_seconds(sim, "the service after the upgrade", since=mark)
        self.assertTrue(os.path.exists(os.path.join(data, "Status.log")), "fed from its own folder")

        # options an older version took and this one refuses (a monitoring address that is no address):
        # the upgrade keeps the service, registered without them
        self.assertEqual(p.run("reg", "add", SERVICE_KEY, "/v", "ImagePath", "/t", "REG_EXPAND_SZ", "/d",
                               '"%s" --status-listen "not an address"' % daemon, "/f").returncode, 0)
        self.assertEqual(p.run(installer(), "/S", timeout=300).returncode, 0)
        self.assertEqual(self.image_path(), '"%s"' % daemon)

        folder = os.path.join(p.path, "drive_c", "Program Files", "Corvane Clock")
        self.assertEqual(p.run(os.path.join(folder, "Uninstall.exe"), "/S", timeout=300).returncode, 0)
        self.wait_uninstalled(folder)
        self.assertNotEqual(p.run("reg", "query", SERVICE_KEY).returncode, 0, "the service is removed")

    def test_uninstall_refused_while_the_service_cannot_be_removed(self):
        p = self.prefix
        keeper = p.keep_session()
        self._stops.append(lambda: (keeper.kill(), keeper.wait()))
        self._stops.append(lambda: shutil.rmtree(os.path.join(p.path, "drive_c", "ProgramData", "CorvaneClock"),
                                                 ignore_errors=True))
        self.assertEqual(p.run(installer(), "/S", "/SERVICE", timeout=300).returncode, 0)
        folder = os.path.join(p.path, "drive_c", "Program Files", "Corvane Clock")
        installed = self.installed_files(folder)
        # a key inside the Application log's source that the uninstall cannot delete (a key with keys
        # below it is not deleted on its own), so --remove-service fails at its end
        held = SOURCE_KEY + "\\Held"
        self.assertEqual(p.run("reg", "add", held, "/f").returncode, 0)
        self._stops.append(lambda: p.run("reg", "delete", held, "/f"))

        self.assertEqual(self.uninstall_in_place(), 2)
        self.assertEqual(self.installed_files(folder), installed, "nothing is removed")
        self.assertEqual(p.run("reg", "query", UNINSTALL_KEY).returncode, 0)
        self.assertEqual(p.run("reg", "query", SERVICE_KEY).returncode, 0, "the registration stays with its program")

        # once the service can go, the uninstall goes through and leaves no registration behind
        self.assertEqual(p.run("reg", "delete", held, "/f").returncode, 0)
        self.assertEqual(self.uninstall_in_place(), 0)
        # (run in place, the uninstaller cannot remove itself)
        self.assertEqual(self.installed_files(folder), ["Uninstall.exe"])
        self.assertNotEqual(p.run("reg", "query", SERVICE_KEY).returncode, 0, "the service is removed")
        self.assertNotEqual(p.run("reg", "query", SOURCE_KEY).returncode, 0, "its log source too")


if __name__ == "__main__":
    unittest.main(verbosity=2)
