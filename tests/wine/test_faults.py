"""A fault that nothing in the Windows program handles (an access violation, as a library's read of an
empty queue is), under Wine: it leaves its line in Exception.log and the exit record, and the program
ends with a non-zero code, whichever thread faulted."""
import os
import re
import unittest

from winetest import WineTestCase, tcp_settings, windows_path, write_ini

STAMP = r"\d{4}[^\d\s]\d\d[^\d\s]\d\d \d\d[^\d\s]\d\d[^\d\s]\d\d "


class Faults(WineTestCase):
    def test_a_fault_leaves_its_record_and_a_non_zero_exit_code(self):
        for where in ("ui", "thread"):
            with self.subTest(thread="the window's" if where == "ui" else "another"):
                sim = self.sim("--port", "0", "--headless")
                data = os.path.join(self.tmp, where)
                write_ini(data, tcp_settings(sim.port()))
                env = dict(self.prefix.env, CORVANE_TEST_FAULT=where)
                program = self.program(["--headless", "--data-dir", windows_path(data)], env=env)
                code = program.wait(120)
                self.assertIsNotNone(code, "the program outlived its fault")
                self.assertEqual(code, 1, program.err.texts())
                with open(os.path.join(data, "Exception.log"), "rb") as f:
                    lines = f.read().decode("cp1252").split("\r\n")
                print(lines[0])
                self.assertEqual(len(lines), 2, lines)  # one line and the empty rest after its end
                self.assertRegex(lines[0], "^" + STAMP + STAMP + r"Unhandled exception C0000005 \(access violation "
                                 r"reading 0x0000000000000008\) at 0x[0-9A-F]{16} \(corvaneclock\.exe\+0x[0-9A-F]+\)$")
                with open(os.path.join(data, "PGMOPS.LOG"), "rb") as f:
                    self.assertRegex(f.read(), rb"\A\d\d/\d\d/\d{4} \d\d:\d\d:\d\d Program Exit \(1\)\r\n\Z")
                self.assertIn("Failure: " + lines[0][40:], program.err.texts())
                sim.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
