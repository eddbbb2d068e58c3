"""corvaneclockd.exe as a Windows service under Wine's service manager, in a Wine prefix of its own:
registered, started, fed to the Linux simulator, started again with the Wine session, stopped with its
exit record, and removed.

Wine differs from Windows here, and the tests say where:
- A service process is a "system" process for Wine: it lives only while some ordinary program keeps
  the session (the wineserver) up, so each test keeps one running (Keeper). When the last one ends, Wine
  ends the service without a stop control, so that end leaves no exit record.
- Wine's service manager keeps no recovery actions (SERVICE_CONFIG_FAILURE_ACTIONS is accepted and
  dropped, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG refused) and starts no ended service again.
- Every user of a Wine prefix is an administrator: the refusal without administrator rights cannot be
  seen here.
"""
import os
import re
import shutil
import tempfile
import time
import unittest

from winetest import WINDOWS_BIN, WineTestCase, tcp_settings, windows_path, write_ini

SERVICE_KEY = "HKLM\\System\\CurrentControlSet\\Services\\CorvaneClock"
SOURCE_KEY = "HKLM\\System\\CurrentControlSet\\Services\\EventLog\\Application\\Corvane Clock"
ENVIRONMENT_KEY = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment"
EXE = windows_path(os.path.join(WINDOWS_BIN, "corvaneclockd.exe"))
# the exit record's stamp (month first) and the failure lines' (year first); the separators are the
# locale's
STAMP = r"\d\d[^\d\s]\d\d[^\d\s]\d\d\d\d \d\d[^\d\s]\d\d[^\d\s]\d\d"
LOG_STAMP = r"\d{4}[^\d\s]\d\d[^\d\s]\d\d \d\d[^\d\s]\d\d[^\d\s]\d\d"


def reg_values(prefix, key):
    """The values of a registry key as {name: (type, data)}; None when the key is missing."""
    r = prefix.run("reg", "query", key)
    if r.returncode != 0:
        return None
    values = {}
    for line in r.stdout.decode(errors="replace").splitlines():
        m = re.match(r"^\s{4}(\S.*?)\s{4}(REG_\w+)\s{4}(.*)$", line)
        if m:
            values[m.group(1)] = (m.group(2), m.group(3))
    return values


class Service(WineTestCase):
    programs = ("corvaneclockd.exe", "corvaneclock.exe")

    @classmethod
    def setUpClass(cls):
        cls.prefix_dir = tempfile.mkdtemp(prefix="corvane-wine-service-")
        try:
            super().setUpClass()
        except unittest.SkipTest:
            shutil.rmtree(cls.prefix_dir, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.prefix_dir, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.keeper = None
        self.service_folder = os.path.join(self.prefix.path, "drive_c", "ProgramData", "CorvaneClock")
        # whatever a test leaves, the next one begins without the service, its folder or a test fault
        self._stops.append(self.clean_prefix)
        self.clean_prefix()

    def clean_prefix(self):
        self.keep_session()
        self.prefix.run("reg", "delete", ENVIRONMENT_KEY, "/v", "CORVANE_TEST_FAULT", "/f")
        # (1060 when there is none)
        self.prefix.run(EXE, "--remove-service", timeout=120)
        self.end_session()
        shutil.rmtree(self.service_folder, ignore_errors=True)

    # --- the Wine session ---

    def keep_session(self):
        """An ordinary program that keeps the session, and so the service, alive."""
        if self.keeper is None or self.keeper.poll() is not None:
            self.keeper = self.prefix.keep_session()
            # the session's services up (an automatic service among them) before the test goes on
            self.prefix.run("wineboot", timeout=120)

    def end_session(self):
        if self.keeper is not None and self.keeper.poll() is None:
            self.keeper.kill()
            self.keeper.wait()
        self.keeper = None
        self.prefix.kill_server()

    # --- the service ---

    def daemon(self, *args):
        return self.prefix.run(EXE, *args, timeout=120)

    def sc(self, *args):
        return self.prefix.run("sc", *args, timeout=120)

    def installed_and_linked(self):
        """The service installed and started on its folder, linked to a simulator of its own."""
        sim = self.sim("--port", "0", "--headless")
        self.keep_session()
        write_ini(self.service_folder, tcp_settings(sim.port()))
        self.assertEqual(self.daemon("--install-service").returncode, 0)
        self.start_service()
        self.assertIsNotNone(sim.wait_for("connect", timeout=60))
        return sim

    def start_service(self):
        # Wine's service manager may have started the automatic service by itself already, when its
        # session began after the install: then sc start finds it running (and says 1)
        if self.sc("start", "CorvaneClock").returncode != 0:
            self.assertIn(self.state(), ("RUNNING", "START_PENDING"))

    def state(self):
        out = self.sc("query", "CorvaneClock").stdout.decode(errors="replace")
        m = re.search(r"STATE\s*:\s*\d+\s+(\w+)", out)
        return m.group(1) if m else None

    def wait_state(self, wanted, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.state() == wanted:
                return True
            time.sleep(0.5)
        return False

    def lines(self, name):
        path = os.path.join(self.service_folder, name)
        if not os.path.exists(path):
            return []
        with open(path, "rb") as f:
            return f.read().decode("cp1252").split("\r\n")[:-1]

    def wait_line(self, name, pattern, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = [line for line in self.lines(name) if re.search(pattern, line)]
            if found:
                return found
            time.sleep(0.5)
        return []

    # --- the tests ---

    def test_install_update_remove(self):
        self.keep_session()
        data = os.path.join(self.tmp, "service data")
        installed = self.daemon("--install-service", "--data-dir", windows_path(data), "--status-listen", "")
        self.assertEqual(installed.returncode, 0, installed.stderr.decode(errors="replace"))
        self.assertIn("CorvaneClock is installed", installed.stdout.decode(errors="replace"))
        self.assertTrue(os.path.isdir(data), "the data directory is made at install")

        service = reg_values(self.prefix, SERVICE_KEY)
        self.assertIsNotNone(service, "no service key")
        self.assertEqual(service["Start"], ("REG_DWORD", "0x2"), "automatic start")
        self.assertEqual(service["Type"], ("REG_DWORD", "0x10"), "a process of its own")
        self.assertEqual(service["ObjectName"][1], "NT AUTHORITY\\LocalService")
        self.assertEqual(service["DisplayName"][1], "Corvane Clock")
        self.assertTrue(service["Description"][1].startswith("Sets the studio's console clocks"))
        self.assertEqual(service["ImagePath"][1],
                         '"%s" --data-dir "%s" --status-listen ""' % (EXE, windows_path(data)))
        source = reg_values(self.prefix, SOURCE_KEY)
        self.assertEqual(source["EventMessageFile"][1], EXE)
        self.assertEqual(source["TypesSupported"], ("REG_DWORD", "0x7"))
        # Wine keeps no recovery actions: the install says so, once, on standard error
        self.assertEqual(len(installed.stderr.decode(errors="replace").strip().splitlines()), 1,
                         installed.stderr.decode(errors="replace"))

        # a second install updates the registration, keeping the options it is not given again, and
        # says which it keeps
        image = service["ImagePath"][1]
        again = self.daemon("--install-service")
        self.assertEqual(again.returncode, 0, again.stderr.decode(errors="replace"))
        out = again.stdout.decode(errors="replace")
        self.assertIn("CorvaneClock is updated", out)
        kept = [line for line in out.splitlines() if "keeping" in line]
        self.assertEqual(kept, ['corvaneclockd: keeping the registered --data-dir "%s" and --status-listen "" '
                                '(give an option again to change it)' % windows_path(data)], out)
        self.assertEqual(reg_values(self.prefix, SERVICE_KEY)["ImagePath"][1], image)
        self.assertFalse(os.path.isdir(self.service_folder), "the data directory is still the one given")
        # one given again replaces only that one
        again = self.daemon("--install-service", "--status-listen", "127.0.0.1:8470")
        self.assertEqual(again.returncode, 0, again.stderr.decode(errors="replace"))
        self.assertIn('keeping the registered --data-dir "%s" (' % windows_path(data),
                      again.stdout.decode(errors="replace"))
        self.assertEqual(reg_values(self.prefix, SERVICE_KEY)["ImagePath"][1],
                         '"%s" --data-dir "%s" --status-listen 127.0.0.1:8470' % (EXE, windows_path(data)))

        removed = self.daemon("--remove-service")
        self.assertEqual(removed.returncode, 0, removed.stderr.decode(errors="replace"))
        self.assertIsNone(reg_values(self.prefix, SERVICE_KEY))
        self.assertIsNone(reg_values(self.prefix, SOURCE_KEY))
        self.assertTrue(os.path.isdir(data), "the settings and logs stay")

        # installed afresh, without options: the service's own folder, and nothing kept
        plain = self.daemon("--install-service")
        self.assertEqual(plain.returncode, 0, plain.stderr.decode(errors="replace"))
        self.assertNotIn("keeping", plain.stdout.decode(errors="replace"))
        self.assertEqual(reg_values(self.prefix, SERVICE_KEY)["ImagePath"][1], '"%s"' % EXE)
        self.assertTrue(os.path.isdir(self.service_folder), "the service's own folder is made")
        self.assertEqual(self.daemon("--remove-service").returncode, 0)

        # each failure: one line and the system's error code
        for args, code, text in ((["--remove-service"], 1060, "is not installed"),
                                 (["--install-service", "--remove-service"], 2, "exclude each other")):
            with self.subTest(args=args):
                r = self.daemon(*args)
                # Linux sees the low 8 bits of a Windows exit code
                self.assertEqual(r.returncode, code & 0xFF)
                err = r.stderr.decode(errors="replace").strip().splitlines()
                self.assertEqual(len(err), 1, err)
                self.assertIn(text, err[0])

    def test_install_refuses_options_the_service_cannot_use(self):
        self.keep_session()
        data = os.path.join(self.tmp, "data")
        registered = self.daemon("--install-service", "--data-dir", windows_path(data), "--status-listen",
                                 "127.0.0.1:8470")
        self.assertEqual(registered.returncode, 0, registered.stderr.decode(errors="replace"))
        image = reg_values(self.prefix, SERVICE_KEY)["ImagePath"][1]
        # a file where the data directory would go
        blocked = os.path.join(self.tmp, "a file")
        with open(blocked, "w") as f:
            f.write("not a folder\n")
        for name, args, text in (
                ("no address", ["--status-listen", "not an address"], "--status-listen"),
                ("port out of range", ["--status-listen", "127.0.0.1:70000"], "--status-listen"),
                ("host name", ["--status-listen", "clock.example.com:8470"], "--status-listen"),
                ("IPv6 without brackets", ["--status-listen", "::1:8470"], "--status-listen"),
                ("data directory under a file", ["--data-dir", windows_path(os.path.join(blocked, "sub"))],
                 "data directory")):
            with self.subTest(name):
                r = self.daemon("--install-service", *args)
                self.assertEqual(r.returncode, 2)
                err = r.stderr.decode(errors="replace").strip().splitlines()
                self.assertEqual(len(err), 1, err)
                self.assertIn(text, err[0])
                self.assertEqual(r.stdout, b"")
                self.assertEqual(reg_values(self.prefix, SERVICE_KEY)["ImagePath"][1], image,
                                 "the registration as it was")
        # an empty address serves none, as at the start: taken
        none = self.daemon("--install-service", "--status-listen", "")
        self.assertEqual(none.returncode, 0, none.stderr.decode(errors="replace"))

    def test_install_names_a_folder_outside_the_code_page(self):
        # "Ł" and "ź" are outside the ANSI code page (1252), "ó" and "Ü" outside the console's (437);
        # redirected, the lines are UTF-8
        self.keep_session()
        data = os.path.join(self.tmp, "Studio \u0141\u00f3d\u017a \u00dc")
        env = dict(self.prefix.env, LC_ALL="C.UTF-8")
        installed = self.prefix.run(EXE, "--install-service", "--data-dir", windows_path(data), env=env)
        self.assertEqual(installed.returncode, 0, installed.stderr.decode(errors="replace"))
        self.assertTrue(os.path.isdir(data))
        out = installed.stdout.decode("utf-8").splitlines()
        self.assertIn("corvaneclockd: settings and logs in %s" % windows_path(data), out)
        self.assertEqual(self.daemon("--remove-service").returncode, 0)

    def test_feeds_from_start_and_with_the_session_then_stops(self):
        sim = self.sim("--port", "0", "--headless", duration=600)
        port = sim.port()
        self.keep_session()
        # the service's own folder, not the user's
        write_ini(self.service_folder, tcp_settings(port))
        installed = self.daemon("--install-service")
        self.assertEqual(installed.returncode, 0, installed.stderr.decode(errors="replace"))

        self.start_service()
        self.assertTrue(self.wait_state("RUNNING"), "state %s" % self.state())
        self.assert_whole_seconds(sim, "started with sc start")
        self.assertTrue(self.wait_line("Status.log", r"PC clock", 10), "the service writes its logs there")

        # the session ends (Wine ends its service processes with it) and begins again: the service
        # starts by itself, as at boot
        self.end_session()
        mark = sim.mark()
        self.keep_session()
        self.assertEqual(self.prefix.run("wineboot", timeout=120).returncode, 0)
        self.assertIsNotNone(sim.wait_for("connect", timeout=60, since=mark),
                             "no new connection after the session began again")
        self.assertTrue(self.wait_state("RUNNING"), "state %s" % self.state())
        self.assert_whole_seconds(sim, "after the session began again", since=mark)

        exits = len(self.lines("PGMOPS.LOG"))
        mark = sim.mark()
        self.sc("stop", "CorvaneClock")
        self.assertTrue(self.wait_state("STOPPED"), "state %s" % self.state())
        records = self.lines("PGMOPS.LOG")[exits:]
        self.assertEqual(len(records), 1, records)
        self.assertRegex(records[0], "^" + STAMP + r" Program Exit \(0\)$")
        self.assertIsNotNone(sim.wait_for("disconnect", timeout=30, since=mark), "the link is closed")

        removed = self.daemon("--remove-service")
        self.assertEqual(removed.returncode, 0, removed.stderr.decode(errors="replace"))

    def test_reload_reads_the_settings_again(self):
        """--reload-service sends the service manager's "parameters changed" (which Wine's sc cannot
        send): another device server takes the line in the same process, and a typo is refused there
        while the clocks go on."""
        first = self.installed_and_linked()
        self.assertTrue(self.wait_state("RUNNING"), "state %s" % self.state())
        second = self.sim("--port", "0", "--headless")
        exits = len(self.lines("PGMOPS.LOG"))

        write_ini(self.service_folder, tcp_settings(second.port()))
        reloaded = self.daemon("--reload-service")
        self.assertEqual(reloaded.returncode, 0, reloaded.stderr.decode(errors="replace"))
        self.assertIsNotNone(second.wait_for("connect", timeout=60), "no connection to the new device server")
        self.assertIsNotNone(first.wait_for("disconnect", timeout=30), "the old link stays open")
        self.assert_whole_seconds(second, "after the reload")

        write_ini(self.service_folder, "[Data]\nMode=1\nIP=127.0.0.1\nSocket=telnt\n")
        mark = second.mark()
        self.assertEqual(self.daemon("--reload-service").returncode, 0)
        refused = self.wait_line(
            "Exception.log", r"the settings in .*corvaneclock\.ini are not applied, the clock line goes on as it "
            r"was: \[Data\] Socket=telnt is neither a TCP port number", 30)
        self.assertTrue(refused, self.lines("Exception.log"))
        self.assert_whole_seconds(second, "after a refused reload", since=mark)
        self.assertEqual(len(second.of("connect")), 1)
        self.assertEqual(len(second.of("disconnect")), 0)
        # the same process throughout: no exit record, still running
        self.assertEqual(len(self.lines("PGMOPS.LOG")), exits)
        self.assertEqual(self.state(), "RUNNING")

    def test_control_channel_finds_and_steers_the_service(self):
        """corvaneclockctl reaches the service through its pipe: found from the service's registration
        when no folder is named (here one given with --data-dir at install), its status read, and a set
        applied to the running service. (Wine gives every user administrator rights, so the refusal of a
        user who is not one cannot be met here; Linux's test meets it with another user id.)"""
        first = self.sim("--port", "0", "--headless")
        second = self.sim("--port", "0", "--headless")
        self.keep_session()
        data = os.path.join(self.tmp, "clock data")
        write_ini(data, "; the studio's line\n" + tcp_settings(first.port()))
        installed = self.daemon("--install-service", "--data-dir", windows_path(data))
        self.assertEqual(installed.returncode, 0, installed.stderr.decode(errors="replace"))
        self.start_service()
        self.assertIsNotNone(first.wait_for("connect", timeout=60))
        ctl = windows_path(os.path.join(WINDOWS_BIN, "corvaneclockctl.exe"))

        status = self.prefix.run(ctl, "status", timeout=120)
        self.assertEqual(status.returncode, 0, status.stderr.decode(errors="replace"))
        out = status.stdout.decode(errors="replace")
        self.assertIn("settings:     %s" % windows_path(os.path.join(data, "corvaneclock.ini")), out)
        self.assertRegex(out, r"link: +\S.*\(network 127\.0\.0\.1:%d, raw TCP\)" % first.port())

        # a window beside it follows it there, and opens no link of its own
        window = self.program(["-platform", "offscreen"])
        caption = "Link: The Corvane Clock service feeds the clocks (Connect)"
        self.assertIsNotNone(window.err.wait_for(lambda t: t == caption, 60), window.err.texts())
        self.assertEqual(len(first.of("connect")), 1)

        moved = self.prefix.run(ctl, "set", "Socket=%d" % second.port(), timeout=120)
        self.assertEqual(moved.returncode, 0, moved.stderr.decode(errors="replace"))
        self.assertIn("the link is set up anew to the device server 127.0.0.1, TCP port %d" % second.port(),
                      moved.stdout.decode(errors="replace"))
        self.assertIsNotNone(first.wait_for("disconnect", timeout=30), "the old link stays open")
        self.assert_whole_seconds(second, "after the set")
        with open(os.path.join(data, "corvaneclock.ini"), "rb") as f:
            self.assertIn(b"; the studio's line", f.read(), "the file keeps its other lines")

        self.assertEqual(len(second.of("connect")), 1, "only the service feeds the clocks")
        refused = self.prefix.run(ctl, "--data-dir", windows_path(data), "set", "Socket=telnt", timeout=120)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("Socket=telnt is not set, nothing changes", refused.stderr.decode(errors="replace"))
        self.assertEqual(self.state(), "RUNNING")
        self.assertEqual(self.daemon("--remove-service").returncode, 0)
        self.assertEqual(self.prefix.run(ctl, "--data-dir", windows_path(data), "status", timeout=120).returncode, 3)

    def test_remove_stops_a_running_service(self):
        sim = self.installed_and_linked()

        exits = len(self.lines("PGMOPS.LOG"))
        removed = self.daemon("--remove-service")
        self.assertEqual(removed.returncode, 0, removed.stderr.decode(errors="replace"))
        self.assertIsNone(reg_values(self.prefix, SERVICE_KEY))
        records = self.lines("PGMOPS.LOG")[exits:]
        self.assertEqual(len(records), 1, "stopped, with its exit record, before it was removed: %s" % records)
        self.assertRegex(records[0], r" Program Exit \(0\)$")

    def test_window_beside_the_service_opens_no_link(self):
        sim = self.sim("--port", "0", "--headless")
        self.keep_session()
        write_ini(self.service_folder, tcp_settings(sim.port()))
        # the user's own settings name the same device server
        user_folder = os.path.join(self.prefix.appdata(), "CorvaneClock")
        self._stops.append(lambda: shutil.rmtree(user_folder, ignore_errors=True))
        write_ini(user_folder, tcp_settings(sim.port()))
        self.assertEqual(self.daemon("--install-service").returncode, 0)
        self.start_service()
        self.assertIsNotNone(sim.wait_for("connect", timeout=60))

        window = self.program(["-platform", "offscreen"])
        caption = "Link: The Corvane Clock service feeds the clocks (running)"
        self.assertIsNotNone(window.err.wait_for(lambda t: t == caption, 60), window.err.texts())
        # longer than the connect delay: still the service's one connection, and the window runs on
        time.sleep(5)
        self.assertEqual(len(sim.of("connect")), 1)
        self.assertIsNone(window.proc.poll())

    def test_hang_is_recorded_and_ends_the_process(self):
        # the service's environment is the system's: a test fault set there before the session begins
        self.keep_session()
        self.assertEqual(self.prefix.run("reg", "add", ENVIRONMENT_KEY, "/v", "CORVANE_TEST_FAULT", "/d", "hang",
                                         "/f").returncode, 0)
        self.end_session()
        sim = self.sim("--port", "0", "--headless")
        self.keep_session()
        write_ini(self.service_folder, tcp_settings(sim.port()))
        self.assertEqual(self.daemon("--install-service").returncode, 0)
        self.start_service()

        # 2 s after the start (before the link's first connect) the application's thread stops; 10 s
        # later the watchdog records it and ends the process
        failure = self.wait_line("Exception.log", r"The frame tick has not run for 10 s", 60)
        self.assertEqual(len(failure), 1, self.lines("Exception.log"))
        self.assertRegex(failure[0], "^" + LOG_STAMP + " " + LOG_STAMP + " The frame tick has not run for 10 s")
        exits = self.wait_line("PGMOPS.LOG", r"Program Exit", 30)
        self.assertEqual(len(exits), 1, exits)
        self.assertRegex(exits[0], "^" + STAMP + r" Program Exit \(1\)$")
        # the service manager was told that it stopped, with its own error code: a failure for the
        # recovery (Windows's service manager starts it again 10 s later; Wine's keeps no recovery
        # actions), and a service that can be removed
        self.assertTrue(self.wait_state("STOPPED", 30), "state %s" % self.state())
        query = self.sc("query", "CorvaneClock").stdout.decode(errors="replace")
        self.assertRegex(query, r"WIN32_EXIT_CODE\s*:\s*1066\b", "ERROR_SERVICE_SPECIFIC_ERROR")
        self.assertRegex(query, r"SERVICE_EXIT_CODE\s*:\s*1\b")
        removed = self.daemon("--remove-service")
        self.assertEqual(removed.returncode, 0, removed.stderr.decode(errors="replace"))
        self.assertIsNone(reg_values(self.prefix, SERVICE_KEY))
        self.assertIsNone(reg_values(self.prefix, SOURCE_KEY))

    def test_remove_a_service_whose_process_is_gone(self):
        sim = self.installed_and_linked()
        # ended from outside, without a word to the service manager (Wine's does not watch the process
        # and goes on saying RUNNING; Windows's sees it end)
        killed = self.prefix.run("taskkill", "/f", "/im", "corvaneclockd.exe")
        self.assertEqual(killed.returncode, 0, killed.stdout + killed.stderr)
        self.assertIsNotNone(sim.wait_for("disconnect", timeout=30), "the process is gone")

        removed = self.daemon("--remove-service")
        self.assertEqual(removed.returncode, 0, removed.stderr.decode(errors="replace"))
        self.assertIsNone(reg_values(self.prefix, SERVICE_KEY))
        self.assertIsNone(reg_values(self.prefix, SOURCE_KEY))


if __name__ == "__main__":
    unittest.main(verbosity=2)
