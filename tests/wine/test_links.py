"""The Windows program under Wine against the Linux console-clock simulator: raw TCP and Telnet, the link
recycled after the device server drops it, the connect time-out, and a COM port on a pseudo-terminal,
also one whose far end is pulled away again and again."""
import errno
import os
import random
import re
import select
import socket
import termios
import time
import tty
import unittest

from winetest import WineTestCase, tcp_settings, whole_current_second, windows_path, write_ini


class Links(WineTestCase):
    def headless(self, data_dir):
        return self.program(["--headless", "--data-dir", windows_path(data_dir)])

    def test_raw_tcp_and_telnet_frames_whole_and_the_same_negotiation_as_on_linux(self):
        answers = {}
        for raw in (True, False):
            with self.subTest(link="raw TCP" if raw else "Telnet"):
                sim = self.sim("--port", "0", "--headless", *([] if raw else ["--telnet"]))
                port = sim.port()
                data = os.path.join(self.tmp, "raw" if raw else "telnet")
                write_ini(data, tcp_settings(port, raw))
                program = self.headless(data)
                second = self.assert_whole_seconds(sim, "stderr: %s" % program.err.texts())
                print("first whole second %.1f s after start, character interval median %s ms"
                      % (time.time() - program.started, second["ici_median_ms"]))
                self.assertIsNotNone(program.err.wait_for(lambda t: t == "Link: Connect", 10), program.err.texts())
                if not raw:
                    answers["windows"] = [t["text"] for t in sim.of("telnet") if t["dir"] == "in"]
                    self.assertIn("IAC DO ECHO", answers["windows"])
                    self.assertIn("IAC WILL BINARY", answers["windows"])
                    terminal = [t["terminal_type"] for t in sim.of("telnet") if "terminal_type" in t]
                    self.assertEqual(terminal, ["vt100"])
                program.stop()
                sim.stop()

        # the Linux program answers the same server's opening with the same bytes, in the same order
        sim = self.sim("--port", "0", "--headless", "--telnet")
        data = os.path.join(self.tmp, "linux")
        write_ini(data, tcp_settings(sim.port(), raw=False))
        self.linux_program(["--headless"], data)
        self.assertIsNotNone(sim.wait_for("second", whole_current_second, 30))
        answers["linux"] = [t["text"] for t in sim.of("telnet") if t["dir"] == "in"]
        self.assertEqual(answers["windows"], answers["linux"])

    def test_link_dropped_by_the_server_comes_back_after_the_restart_cycle(self):
        sim = self.sim("--port", "0", "--headless", "--close-after", "3")
        write_ini(self.tmp, tcp_settings(sim.port()))
        program = self.headless(self.tmp)

        drop = sim.wait_for("disconnect", timeout=60)
        self.assertIsNotNone(drop, program.err.texts())
        again = sim.wait_for("connect", lambda c: c["conn"] >= 2, 30)
        self.assertIsNotNone(again, program.err.texts())
        gap = again["epoch_ms"] - drop["epoch_ms"]
        print("reconnected %d ms after the drop" % gap)
        self.assertGreaterEqual(gap, 3000, "the recycle waits 500 ms and then 3000 ms")
        self.assertIsNotNone(sim.wait_for(
            "second", lambda s: s["epoch_ms"] > again["epoch_ms"] + 1000 and whole_current_second(s), 30))
        lines = [t for t in program.err.texts() if t.startswith("Link: ")]
        self.assertEqual(lines[0], "Link: Connect", lines)
        # the drop shows as "Disconnect", or first as the error text of a write that met the closed
        # connection (under load a pacing tick can write before the close is seen), then the link is back
        self.assertNotEqual(lines[1], "Link: Connect", lines)
        self.assertIn("Link: Connect", lines[2:], lines)

    def test_a_refused_connection_says_so_and_is_tried_again_every_cycle(self):
        # Wine, like a loopback on Linux, refuses at once, before the program watches the connect
        sim = self.sim("--port", "0", "--headless", "--refuse")
        write_ini(self.tmp, tcp_settings(sim.port()))
        trace = os.path.join(self.tmp, "caption.trace")
        env = dict(self.prefix.env, CORVANE_CAPTION_TRACE=windows_path(trace))
        program = self.program(["--headless", "--data-dir", windows_path(self.tmp)], env=env)
        refused = "The attempt to connect was forcibly refused"
        self.assertIsNotNone(program.err.wait_for(lambda t: t == "Link: " + refused, 30), program.err.texts())
        deadline = time.monotonic() + 30
        times = []
        while len(times) < 3 and time.monotonic() < deadline:
            time.sleep(0.5)
            with open(trace) as f:
                times = [int(line.split(" ", 1)[0]) // 1000 for line in f if line.rstrip().endswith(refused)]
        self.assertGreaterEqual(len(times), 3, "retries")
        for a, b in zip(times, times[1:]):
            print("retry after %d ms" % (b - a))
            self.assertGreaterEqual(b - a, 3000, "retries follow the 3.5-second cycle")
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "Exception.log")))

    def test_a_server_that_never_answers_times_out_after_five_seconds_and_is_tried_again(self):
        # a listener whose accept queue is full: the system drops the next connection's SYN, so the
        # connect neither completes nor fails
        server = socket.socket()
        self.addCleanup(server.close)
        server.bind(("127.0.0.1", 0))
        server.listen(0)
        port = server.getsockname()[1]
        fillers = []
        for _ in range(2):
            c = socket.socket()
            c.setblocking(False)
            c.connect_ex(("127.0.0.1", port))
            fillers.append(c)
        self.addCleanup(lambda: [c.close() for c in fillers])
        probe = socket.socket()
        probe.settimeout(2)
        with self.assertRaises(OSError, msg="the accept queue is not full"):
            probe.connect(("127.0.0.1", port))
        probe.close()

        write_ini(self.tmp, tcp_settings(port))
        program = self.headless(self.tmp)
        timed_out = program.err.wait_for(lambda t: t == "Link: The operation timed out", 60)
        self.assertIsNotNone(timed_out, program.err.texts())
        print("timed out %.1f s after start" % (timed_out[0] - program.started))
        self.assertGreater(timed_out[0] - program.started, 4.5)
        # the next attempts time out the same way: no new line, and the program keeps running
        time.sleep(10)
        self.assertIsNone(program.proc.poll())
        self.assertEqual([t for t in program.err.texts() if t.startswith("Link: ")],
                         ["Link: The operation timed out"])

    def test_com_port_on_a_pseudo_terminal_gets_whole_frames_at_9600_8n2(self):
        sim = self.sim("--pty", "--headless")
        pty = sim.wait_for("pty", timeout=10)["path"]
        self.prefix.map_com_port(7, pty)
        self.addCleanup(lambda: self.prefix.run("reg", "delete", "HKLM\\Software\\Wine\\Ports", "/v", "COM7", "/f"))
        write_ini(self.tmp, "[Data]\nMode=0\nPort=COM7\nBaud=7\n")
        program = self.headless(self.tmp)
        self.assert_whole_seconds(sim, "stderr: %s" % program.err.texts())
        self.assertIsNotNone(program.err.wait_for(lambda t: t == "Link: Connect", 10), program.err.texts())

        # the line settings the program gave the port, as the terminal holds them
        fd = os.open(pty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(fd)
        finally:
            os.close(fd)
        self.assertEqual((ispeed, ospeed), (termios.B9600, termios.B9600))
        self.assertEqual(cflag & termios.CSIZE, termios.CS8)
        self.assertTrue(cflag & termios.CSTOPB, "two stop bits")
        self.assertFalse(cflag & termios.PARENB, "no parity")
        # a second's frames keep arriving whole
        later = sim.wait_for("second", lambda s: s["index"] >= 5 and whole_current_second(s), 30)
        self.assertIsNotNone(later)

    def test_com_port_that_appears_after_the_start_is_opened_and_gets_frames(self):
        # a USB adapter that comes up 10 s after the program, which started with Windows: the saved COM8
        # is not there at the start
        link = os.path.join(self.prefix.path, "dosdevices", "com8")
        serialcomm = "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM"
        device = "\\Device\\CorvaneTestAdapter"
        self.addCleanup(lambda: os.path.lexists(link) and os.remove(link))
        self.addCleanup(lambda: self.prefix.run("reg", "delete", serialcomm, "/v", device, "/f"))
        write_ini(self.tmp, "[Data]\nMode=0\nPort=COM8\nBaud=7\n")
        program = self.headless(self.tmp)
        missing = "Link: COM8 is not present; waiting for it"
        self.assertIsNotNone(program.err.wait_for(lambda t: t == missing, 30), program.err.texts())
        time.sleep(max(0.0, program.started + 10 - time.time()))
        self.assertIsNone(program.proc.poll(), program.err.texts())

        # what Windows does when the adapter's driver starts: COM8 names the device (here a link in the
        # prefix's dosdevices to the simulator's pty), and the system's list of serial ports holds it.
        # (Wine reads HKLM\Software\Wine\Ports only when its services start, so a port mapped there
        # later stays unknown to the running prefix.)
        sim = self.sim("--pty", "--headless")
        pty = sim.wait_for("pty", timeout=10)["path"]
        os.symlink(pty, link)
        self.assertEqual(self.prefix.run("reg", "add", serialcomm, "/v", device, "/d", "COM8", "/f").returncode, 0)
        appeared = time.time()
        connected = program.err.wait_for(lambda t: t == "Link: Connect", 30)
        self.assertIsNotNone(connected, program.err.texts())
        print("COM8 opened %.1f s after it appeared (a restart cycle is 3.5 s)" % (connected[0] - appeared))
        self.assert_whole_seconds(sim, "stderr: %s" % program.err.texts())
        self.assertEqual([t for t in program.err.texts() if t.startswith("Link: ")], [missing, "Link: Connect"])
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "Exception.log")))


    def test_com_port_whose_far_end_is_pulled_away_again_and_again_comes_back_every_time(self):
        # COM7 is a symbolic link of the test's own, which Wine follows at each open: a new pseudo-terminal
        # takes the place of the one pulled away without Wine's port mapping being touched
        far = FarEnd(os.path.join(self.tmp, "com7"))
        self._stops.append(far.close)
        self.prefix.map_com_port(7, far.link)
        self.addCleanup(lambda: self.prefix.run("reg", "delete", "HKLM\\Software\\Wine\\Ports", "/v", "COM7", "/f"))
        write_ini(self.tmp, "[Data]\nMode=0\nPort=COM7\nBaud=7\n")
        program = self.headless(self.tmp)
        pulls = 30
        for n in range(pulls):
            self.assertTrue(far.wait_for_frame(60), "no frame on the port after %d pulls (exit code %s); stderr: %s"
                            % (n, program.proc.poll(), program.err.texts()[-10:]))
            # anywhere in the second: between frames, inside one, while a character is being written
            time.sleep(random.uniform(0, 1))
            far.pull()
            self.assertIsNone(program.proc.poll(), "the program ended after %d pulls; stderr: %s"
                              % (n + 1, program.err.texts()[-10:]))
        self.assertTrue(far.wait_for_frame(60), "no frame after the last pull")
        self.assertIsNone(program.proc.poll(), program.err.texts()[-10:])
        lines = program.err.texts()
        self.assertGreaterEqual(lines.count("Link: Connect"), pulls + 1, lines)
        self.assertFalse([t for t in lines if "Unhandled" in t], lines)
        with open(os.path.join(self.tmp, "Exception.log"), "rb") as f:
            failures = f.read().decode("cp1252").splitlines()
        print("%d pulls, %d failure records, the first: %s" % (pulls, len(failures), failures[:1]))
        self.assertEqual(len([t for t in failures if re.search(r"Serial port failed: .*COM7: ", t)]), len(failures),
                         failures)


class FarEnd:
    """The far end of a serial line: the master of a pseudo-terminal whose slave a symbolic link names.
    Pulling it closes the master, as a device server or adapter that goes away, and lays a new one."""

    FRAME = re.compile(rb"X\d{6}000")

    def __init__(self, link):
        self.link = link
        self.master = -1
        self.plug()

    def plug(self):
        master, slave = os.openpty()
        tty.setraw(slave)
        path = os.ttyname(slave)
        os.close(slave)
        os.set_blocking(master, False)
        fresh = self.link + ".new"
        os.symlink(path, fresh)
        os.replace(fresh, self.link)
        self.master = master

    def pull(self):
        os.close(self.master)
        self.master = -1
        self.plug()

    def wait_for_frame(self, timeout):
        got = b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.master], [], [], 0.2)
            if not ready:
                continue
            try:
                got += os.read(self.master, 4096)
            except OSError as e:
                # no one holds the slave open yet
                if e.errno != errno.EIO:
                    raise
                time.sleep(0.1)
                continue
            if self.FRAME.search(got):
                return True
        return False

    def close(self):
        if self.master >= 0:
            os.close(self.master)
            self.master = -1


if __name__ == "__main__":
    unittest.main(verbosity=2)
