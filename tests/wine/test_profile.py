"""The Windows program under Wine for a user whose folders' names hold a character outside the ANSI code
page (1252): its settings and logs in its application-data folder, not in the current folder."""
import os
import shutil
import tempfile

from winetest import WineTestCase, tcp_settings, write_ini

SHELL_FOLDERS = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"
USER = "\u0141ukasz"  # "Ł" has no place in code page 1252: the ANSI shell call gives "?ukasz"


class UnicodeProfile(WineTestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix_dir = tempfile.mkdtemp(prefix="corvane-wine-profile-")
        super().setUpClass()
        # the user's shell folders under C:\users\Łukasz, as for a user of that name (Wine names the
        # prefix's user after the Linux one, so the folders are moved there as a user may move them)
        cls.profile = os.path.join(cls.prefix.path, "drive_c", "users", USER)
        for name, sub in (("AppData", "AppData\\Roaming"), ("Personal", "Documents")):
            os.makedirs(os.path.join(cls.profile, *sub.split("\\")), exist_ok=True)
            done = cls.prefix.run("reg", "add", SHELL_FOLDERS, "/v", name, "/t", "REG_EXPAND_SZ", "/d",
                                  "C:\\users\\%s\\%s" % (USER, sub), "/f")
            assert done.returncode == 0, done.stderr

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.prefix_dir, ignore_errors=True)

    def test_settings_and_logs_in_a_folder_named_outside_the_ansi_code_page(self):
        acp = self.prefix.run("reg", "query", "HKLM\\System\\CurrentControlSet\\Control\\Nls\\CodePage", "/v",
                              "ACP").stdout.decode(errors="replace")
        self.assertIn("1252", acp, "the prefix's ANSI code page")
        sim = self.sim("--port", "0", "--headless")
        data = os.path.join(self.profile, "AppData", "Roaming", "CorvaneClock")
        write_ini(data, "; \u00c9tude \u2013 Studio 2\n" + tcp_settings(sim.port()))
        # started in a folder of its own: the one the program fell back to
        current = os.path.join(self.tmp, "current")
        os.makedirs(current)
        program = self.program(["--headless"], cwd=current)
        self.assert_whole_seconds(sim, "stderr: %s" % program.err.texts())
        self.assertIsNotNone(program.err.wait_for(lambda t: t == "Link: Connect", 10), program.err.texts())
        # the PC clock's state at the start went to the log beside the settings, nothing to the current folder
        self.assertTrue(os.path.exists(os.path.join(data, "Status.log")), os.listdir(data))
        self.assertEqual(os.listdir(current), [])
        self.assertFalse(os.path.exists(os.path.join(data, "Exception.log")))


if __name__ == "__main__":
    import unittest
    unittest.main(verbosity=2)
