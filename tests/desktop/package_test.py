#!/usr/bin/env python3
"""The Debian package: built from the build folder, unpacked into a root of its own, started from its launcher
entry on the case's virtual desktop.

Runs through harness.sh like the other desktop cases; SH_BUILD_DIR names the build folder to package.
"""

import configparser
import glob
import os
import struct
import subprocess
import time

from desktop_test import (
    IDENTIFIER,
    TITLE,
    DesktopTest,
    Program,
    close_and_wait_until_hidden,
    main,
    run,
    screenshot,
    visible_windows,
    wait_until,
)

BUILD_DIR = os.environ["SH_BUILD_DIR"]
ENTRY = f"usr/share/applications/{IDENTIFIER}.desktop"
# hicolor size folder -> the icon's pixel size
ICONS = {"32x32": 32, "128x128": 128, "128x128@2": 256, "256x256": 256, "512x512": 512}


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def processes_of(program):
    """Pids of the running processes whose executable is `program`."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == program:
                    pids.append(int(entry))
            except OSError:
                pass
    return pids


class PackageTest(DesktopTest):
    def build_and_unpack(self):
        out = os.path.join(self.work, "package")
        run("cpack", "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", out)
        debs = glob.glob(os.path.join(out, "*.deb"))
        self.assertEqual(len(debs), 1, debs)
        fields = run("dpkg-deb", "--field", debs[0], "Package", "Version", "Description").stdout
        self.assertEqual(
            fields, "Package: schnipselhort\nVersion: 1.0.0\nDescription: Schnipselhort für das Team\n"
        )
        root = os.path.join(self.work, "root")
        run("dpkg-deb", "-x", debs[0], root)
        return root

    def test_installed_program_starts_from_its_entry_and_answers_a_second_launch(self):
        root = self.build_and_unpack()

        # The program, its entry and its icons; the reference server is no part of it.
        files = sorted(
            os.path.relpath(os.path.join(d, f), root) for d, _, names in os.walk(root) for f in names
        )
        self.assertEqual(
            files,
            sorted(
                ["usr/bin/schnipselhort", ENTRY]
                + [f"usr/share/icons/hicolor/{size}/apps/{IDENTIFIER}.png" for size in ICONS]
            ),
        )
        for size, pixels in ICONS.items():
            icon = os.path.join(root, f"usr/share/icons/hicolor/{size}/apps/{IDENTIFIER}.png")
            self.assertEqual(png_size(icon), (pixels, pixels), size)

        entry_path = os.path.join(root, ENTRY)
        validation = run("desktop-file-validate", entry_path, check=False)
        self.assertEqual((validation.returncode, validation.stdout + validation.stderr), (0, ""))
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(entry_path, encoding="utf-8")
        entry = parser["Desktop Entry"]
        self.assertEqual(entry["Name"], TITLE)
        self.assertEqual(entry["Icon"], IDENTIFIER)
        self.assertEqual(entry["Exec"], "schnipselhort")
        self.assertEqual(entry["StartupNotify"], "true")
        self.assertIn("Utility", entry["Categories"].split(";"))
        self.assertTrue(entry["Comment"])

        # Launched as a desktop's launcher does, with the package's bin folder on the PATH.
        program = os.path.realpath(os.path.join(root, "usr/bin/schnipselhort"))
        self.app = Program(self.work, program)
        self.app.env["PATH"] = os.path.join(root, "usr/bin") + os.pathsep + self.app.env["PATH"]

        def launch(startup_id=None):
            env = dict(self.app.env)
            if startup_id:
                env["DESKTOP_STARTUP_ID"] = startup_id
            subprocess.run(["gio", "launch", entry_path], env=env, check=True, timeout=10)

        launch()
        window = self.wait_for_window()
        [pid] = processes_of(program)
        self.addCleanup(lambda: os.kill(pid, 9) if processes_of(program) else None)
        # The first start registers the installed program to start at log-in.
        autostart = wait_until(lambda: self.app.read(self.app.autostart_path), what="the autostart entry")
        self.assertIn('\nExec="%s"\n' % program, autostart)

        # Closing hides the window; starting the entry again brings it back, and the second copy ends. The
        # launcher's startup id goes with the launch, as a desktop's launcher gives one.
        close_and_wait_until_hidden(window)
        launch("package-test-1_TIME0")
        window = self.wait_for_window(timeout=5)
        # The running copy hands the launch's id to the window it shows, which ends the launcher's feedback.
        wait_until(
            lambda: "package-test-1_TIME0" in run("xprop", "-id", window, "_NET_STARTUP_ID").stdout,
            timeout=5,
            what="the window to carry the launch's startup id",
        )
        time.sleep(0.5)
        screenshot("package-second-launch.png")
        self.assertEqual(len(visible_windows()), 1)
        wait_until(lambda: processes_of(program) == [pid], timeout=5, what="the second copy to end")


if __name__ == "__main__":
    main()
