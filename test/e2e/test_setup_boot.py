"""vlogo-setup's boot stories: a drive C: with the AUTOEXEC.BAT kinds users
have, booted as a Windows 9x machine boots, before and after the real
`vlogo-setup install`: on MS-DOS 4.0 from its own hard disk, so Microsoft's
COMMAND.COM runs C:\\AUTOEXEC.BAT, and on FreeDOS. Each is judged by what
the machine did: after the install a logo is in place when "Windows" (our
WIN.COM stand-in) starts, and Windows starts exactly as it did before (the
same command tail, the same environment), or not at all where it did not."""

import concurrent.futures
import os
import re
import signal
import subprocess
import unittest

import boot
from harness import BUILD, COPY_SIZE, SyscallGate, read

SETUP = os.path.join(BUILD, "tools", "vlogo-setup")
PATH_LINE = b"PATH C:\\WINDOWS;C:\\WINDOWS\\COMMAND\r\n"
MENU = (b"@ECHO OFF\r\n" + PATH_LINE +
        b"CHOICE /C:WD /T:W,5 Start Windows or DOS\r\n"
        b"IF ERRORLEVEL 2 GOTO DOS\r\nIF ERRORLEVEL 1 GOTO WINDOWS\r\n"
        b":DOS\r\nECHO DOS\r\nGOTO END\r\n:WINDOWS\r\nC:\\WINDOWS\\WIN\r\n:END\r\n")

# A line whose first 127 characters end in C:\WINDOWS\WIN.
LONG_LINE = b"@ECHO OFF\r\n" + b" " * 113 + b"C:\\WINDOWS\\WIN" + b"FILE.EXE\r\n"

# (name, AUTOEXEC.BAT, other files, the kernels it is read alike on).
# FreeDOS's FreeCOM 0.82 does not end a line at a CR alone (it mangles such
# a line, where Windows 9x's COMMAND.COM reads two) and loops for ever on a
# file without any CR: those run on MS-DOS only. MS-DOS reads the LF-only
# file as one line and never starts Windows from it, before the install or
# after (then VLOGO's line runs first); a GOTO WINDOWS95 lands on :WINDOWS98
# on MS-DOS (8 characters compared), on :WINDOWS95 on FreeDOS.
CASES = [
    ("Windows 98's own", b"@ECHO OFF\r\n" + PATH_LINE + b"SET BLASTER=A220 I5 D1 T4\r\nWIN\r\n", {}, boot.KERNELS),
    # Windows 98 starts Windows itself after AUTOEXEC.BAT (BootGUI=1): no
    # WIN line, VLOGO's goes at the end, wherever DOS ends the file.
    ("no WIN line", b"SET BLASTER=A220 I5 D1 T4\r\n" + PATH_LINE, {}, boot.KERNELS),
    ("no WIN line, the last line without an ending", b"@ECHO OFF\r\nSET TEMP=C:\\TEMP", {}, boot.KERNELS),
    ("no WIN line, the last ended by a CR alone", b"@ECHO OFF\r\nSET TEMP=C:\\TEMP\r", {}, ("MS-DOS",)),
    ("^Z and text after it", b"@ECHO OFF\r\n" + PATH_LINE + b"WIN\r\n\x1aSET LOST=1\r\nWIN /D:M\r\n", {},
     boot.KERNELS),
    ("^Z and NULs after it", b"@ECHO OFF\r\n" + PATH_LINE + b"WIN\r\n\x1a" + bytes(400), {}, boot.KERNELS),
    ("lines ending in LF alone", b"@ECHO OFF\nSET TEMP=C:\\TEMP\nC:\\WINDOWS\\WIN\n", {}, ("MS-DOS",)),
    ("a CR alone before the WIN line", b"@ECHO OFF\r\nSET A=B\r C:\\WINDOWS\\WIN\r\n", {}, ("MS-DOS",)),
    ("a CR alone before any line", b"@ECHO OFF\rXSET A=B\r\n" + PATH_LINE + b"WIN\r\n", {}, ("MS-DOS",)),
    ("IF EXIST ... WIN", b"@ECHO OFF\r\n" + PATH_LINE +
     b"IF EXIST C:\\WINDOWS\\WIN.COM C:\\WINDOWS\\WIN /D:F\r\nECHO Windows is missing\r\n", {}, boot.KERNELS),
    ("CALL of a batch file, then WIN", b"@ECHO OFF\r\nCALL C:\\WINDOWS\\SETENV.BAT\r\nC:\\WINDOWS\\WIN\r\n",
     {"WINDOWS\\SETENV.BAT": b"SET CALLED=YES\r\n"}, boot.KERNELS),
    ("CALL C:\\WINDOWS\\WIN", b"@ECHO OFF\r\nSET TEMP=C:\\TEMP\r\nCALL C:\\WINDOWS\\WIN\r\n", {}, boot.KERNELS),
    ("GOTO labels longer than 8 characters", b"@ECHO OFF\r\nGOTO WINDOWS95\r\n:WINDOWS98\r\nSET SEEN=98\r\n"
     b"C:\\WINDOWS\\WIN\r\n:WINDOWS95\r\nSET SEEN=95\r\nC:\\WINDOWS\\WIN\r\n", {}, boot.KERNELS),
    ("% in variables and %%", b"@ECHO OFF\r\nSET WINDIR=C:\\WINDOWS\r\nSET LOAD=100%%\r\n%WINDIR%\\WIN %LOAD%\r\n",
     {}, boot.KERNELS),
    ("a menu with IF ERRORLEVEL ... GOTO", MENU, {}, boot.KERNELS),
    ("CHOICE answered N, then IF NOT ERRORLEVEL 2 WIN", b"@ECHO OFF\r\n" + PATH_LINE +
     b"CHOICE /C:YN /T:N,5 Start Windows\r\nIF NOT ERRORLEVEL 2 WIN\r\n", {}, boot.KERNELS),
    # Control that leaves the file: DOS never comes back from a batch file
    # started without CALL, and Windows starts from a CALLed one, from FOR
    # and from a second COMMAND.COM (found in C:\ on MS-DOS's disk, in A:\ on
    # FreeDOS's floppy). MS-DOS runs a line's first 127 characters:
    # C:\WINDOWS\WIN there, the missing C:\WINDOWS\WINFILE.EXE on FreeDOS.
    # FreeDOS starts from its floppy: `C:` first makes C:\ the current
    # folder, as it is on a machine that boots from C:.
    ("C:\\MENU.BAT at the end", b"@ECHO OFF\r\n" + PATH_LINE + b"C:\\MENU.BAT\r\n",
     {"MENU.BAT": b"@ECHO OFF\r\nC:\\WINDOWS\\WIN /D:M\r\n"}, boot.KERNELS),
    ("A.BAT", b"@ECHO OFF\r\nC:\r\nSET TEMP=C:\\TEMP\r\nA.BAT\r\nECHO never\r\n", {"A.BAT": b"C:\\WINDOWS\\WIN\r\n"},
     boot.KERNELS),
    ("IF EXIST SETUP.BAT SETUP.BAT", b"@ECHO OFF\r\nC:\r\nIF EXIST SETUP.BAT SETUP.BAT\r\nC:\\WINDOWS\\WIN\r\n",
     {"SETUP.BAT": b"SET SETUP=DONE\r\nC:\\WINDOWS\\WIN /D:F\r\n"}, boot.KERNELS),
    ("a bare MENU with C:\\MENU.BAT", b"@ECHO OFF\r\nC:\r\n" + PATH_LINE + b"MENU\r\nECHO never\r\n",
     {"MENU.BAT": b"C:\\WINDOWS\\WIN\r\n"}, boot.KERNELS),
    ("CALL C:\\GOWIN.BAT", b"@ECHO OFF\r\nCALL C:\\GOWIN.BAT\r\nECHO back\r\n",
     {"GOWIN.BAT": b"SET GO=WIN\r\nC:\\WINDOWS\\WIN\r\n"}, boot.KERNELS),
    ("FOR ... DO", b"@ECHO OFF\r\nFOR %%X IN (C:\\WINDOWS\\WIN.COM) DO %%X\r\n", {}, boot.KERNELS),
    ("COMMAND /C C:\\WINDOWS\\WIN", b"@ECHO OFF\r\nPATH C:\\;A:\\\r\nCOMMAND /C C:\\WINDOWS\\WIN\r\n", {},
     boot.KERNELS),
    ("a long line", LONG_LINE, {}, boot.KERNELS),
]
# The kernels Windows starts on before the install, for the cases of control
# that leaves the file.
STARTS_ON = {case[0]: boot.KERNELS for case in CASES[16:]}
# What MS-DOS 4.0's CHKDSK says of a damaged folder or chain.
COMPLAINTS = ("nvalid", "ross link", "llocation error", "nrecoverable", "ad sector", "otally empty")
STARTS_ON["a long line"] = ("MS-DOS",)


def story(kernel, name, autoexec, files):
    """Boots the drive before and after the install: (before, after, the
    install's output, the logos, LOGO.SYS after, the screens, status's and
    remove's outputs, AUTOEXEC.BAT after the remove)."""
    machine = boot.Machine(kernel, name)
    try:
        machine.c.put("AUTOEXEC.BAT", autoexec)
        for path, data in files.items():
            machine.c.put(path, data)
        before, before_screen = machine.boot()
        install = subprocess.run([SETUP, "install", machine.c.path], capture_output=True, text=True)
        if install.returncode != 0:  # MS-DOS's root is no Windows drive: vlogo-setup asks for --force
            install = subprocess.run([SETUP, "install", "--force", machine.c.path], capture_output=True, text=True)
        logos = [machine.c.get("VLOGO\\LOGO%d.SYS" % n) for n in (1, 2, 3)]
        status = subprocess.run([SETUP, "status", machine.c.path], capture_output=True, text=True)
        after, after_screen = machine.boot()
        logo_sys = machine.c.get("LOGO.SYS")
        remove = subprocess.run([SETUP, "remove", machine.c.path], capture_output=True, text=True)
        return (before, after, install, logos, logo_sys, before_screen, after_screen, status, remove,
                machine.c.get("AUTOEXEC.BAT"))
    finally:
        machine.close()


class BootStories(unittest.TestCase):
    def test_autoexec_kinds_users_have_run_vlogo_and_start_windows_as_before(self):
        runs = [(kernel, case) for case in CASES for kernel in case[3] if boot.available(kernel)]
        if not runs:
            self.skipTest("no qemu-system-i386, or neither MS-DOS's disk nor FreeDOS's floppy")
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(2, min(8, len(os.sched_getaffinity(0))))) as pool:
            futures = [pool.submit(story, kernel, case[0], case[1], case[2]) for kernel, case in runs]
            results = [future.result() for future in futures]
        for (kernel, (name, autoexec, _, _)), result in zip(runs, results):
            before, after, install, logos, logo_sys, before_screen, after_screen, status, remove, restored = result
            with self.subTest(kernel=kernel, autoexec=name):
                self.assertEqual(install.returncode, 0, install.stdout + install.stderr)
                self.assertEqual(status.returncode, 0, "status says VLOGO runs:\n" + status.stdout + status.stderr)
                self.assertEqual(remove.returncode, 0, remove.stdout + remove.stderr)
                self.assertTrue(restored == autoexec, "remove gives AUTOEXEC.BAT back byte for byte")
                self.assertTrue(logo_sys in logos, "VLOGO ran at boot and a logo landed\n" + after_screen)
                if name in STARTS_ON:
                    self.assertEqual(before is not None, kernel in STARTS_ON[name], before_screen)
                if before is None:
                    self.assertIsNone(after, "Windows starts no more than before:\n" + before_screen)
                    continue
                self.assertTrue(before.endswith(" logo=none"), before)
                self.assertEqual(after, before.replace(" logo=none", " logo=%d" % COPY_SIZE),
                                 "Windows starts as before, the logo in place:\n" + after_screen)

    def test_a_read_only_hidden_logo_sys_is_replaced_at_boot_and_given_back_as_it_was(self):
        """A C:\\LOGO.SYS a tool once protected (read-only, hidden, system)
        stopped VLOGO with 005 at every boot: install clears its read-only
        bit, the boot puts a logo in place, and remove gives the old one
        back with all three attributes."""
        kernels = [kernel for kernel in boot.KERNELS if boot.available(kernel)]
        if not kernels:
            self.skipTest("no qemu-system-i386, or neither MS-DOS's disk nor FreeDOS's floppy")
        original = b"BM" + bytes(COPY_SIZE - 2)

        def run(kernel):
            machine = boot.Machine(kernel, "read-only logo")
            try:
                machine.c.put("AUTOEXEC.BAT", b"@ECHO OFF\r\nC:\\WINDOWS\\WIN\r\n")
                machine.c.put("LOGO.SYS", original)
                subprocess.run(["mattrib", "-i", machine.c.image(), "+r", "+h", "+s", "::/LOGO.SYS"], check=True)
                install = subprocess.run([SETUP, "install", "--force", machine.c.path], capture_output=True, text=True)
                report, screen = machine.boot()
                logos = [machine.c.get("VLOGO\\LOGO%d.SYS" % n)[:COPY_SIZE] for n in (1, 2, 3)]
                landed = machine.c.get("LOGO.SYS")
                remove = subprocess.run([SETUP, "remove", machine.c.path], capture_output=True, text=True)
                return (install, report, screen, landed in logos, remove, machine.c.get("LOGO.SYS"),
                        sorted(machine.c.attributes("LOGO.SYS") or []))
            finally:
                machine.close()

        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            results = list(pool.map(run, kernels))
        for kernel, (install, report, screen, landed, remove, given_back, attributes) in zip(kernels, results):
            with self.subTest(kernel=kernel):
                self.assertEqual(install.returncode, 0, install.stdout + install.stderr)
                self.assertNotIn("Runtime error", screen)
                self.assertTrue(landed, "VLOGO put a logo in place at boot:\n" + screen)
                self.assertIn("C:\\LOGO.SYS: read-only, which would stop VLOGO at every start: the bit is cleared",
                              install.stdout)
                self.assertIsNotNone(report, screen)
                self.assertEqual(remove.returncode, 0, remove.stdout + remove.stderr)
                self.assertTrue(given_back == original, "the old LOGO.SYS, byte for byte")
                self.assertEqual(set("".join(attributes)) - {"A"}, set("RHS"), "read-only, hidden and system again")

    def test_copy_joins_a_logo_and_pad_bin_whole_only_with_b_on_ms_dos(self):
        # A logo of the common 129,078 bytes: a sample cut by the two bytes
        # that README.TXT's COPY /B ... +PAD.BIN adds back.
        logo = read(os.path.join(BUILD, "LOGO1.SYS"))[:COPY_SIZE - 2]
        pad = read(os.path.join(os.path.dirname(__file__), "..", "..", "dist", "PAD.BIN"))
        self.assertIn(b"\x1a", logo, "a logo holds ^Z bytes")
        for kernel in boot.KERNELS:
            if not boot.available(kernel):
                continue
            with self.subTest(kernel=kernel):
                machine = boot.Machine(kernel, "copy")
                try:
                    machine.c.put("MYLOGO.SYS", logo)
                    machine.c.put("PAD.BIN", pad)
                    machine.c.put("AUTOEXEC.BAT", b"@ECHO OFF\r\nCOPY C:\\MYLOGO.SYS+C:\\PAD.BIN C:\\TEXT.SYS\r\n"
                                  b"COPY /B C:\\MYLOGO.SYS+C:\\PAD.BIN C:\\BINARY.SYS\r\nC:\\WINDOWS\\WIN\r\n")
                    report, screen = machine.boot()
                    self.assertIsNotNone(report, screen)
                    self.assertTrue(machine.c.get("BINARY.SYS") == logo + pad, "with /B: 129,080 bytes, the logo whole")
                    text = machine.c.get("TEXT.SYS")
                    if kernel == "MS-DOS":  # text: each file up to its first ^Z, and a ^Z added
                        self.assertEqual(len(text), 138)
                        self.assertTrue(text == logo[:logo.index(b"\x1a")] + pad + b"\x1a")
                    else:  # FreeDOS's COPY keeps the bytes either way
                        self.assertTrue(text == logo + pad)
                finally:
                    machine.close()

    def test_a_record_an_interrupted_install_left_is_read_by_ms_dos_s_chkdsk_as_lost_clusters_only(self):
        """An install killed at each flush in turn until the drive holds
        clusters no file holds (and the root sector naming them): MS-DOS's
        own CHKDSK finds those lost clusters and nothing else wrong, and DIR
        shows only the files there were; after the next install, which
        frees them, CHKDSK finds none and VLOGO runs."""
        if not boot.available("MS-DOS"):
            self.skipTest("no qemu-system-i386 or no MS-DOS disk")
        # CHKDSK without /F still asks whether to convert lost chains: "N".
        checks = (b"@ECHO OFF\r\nC:\\DOS\\CHKDSK C: < C:\\NO.TXT > C:\\CHK.TXT\r\nDIR C:\\ > C:\\DIR.TXT\r\n"
                  b"C:\\WINDOWS\\WIN\r\n")
        for moment in range(1, 8):
            machine = boot.Machine("MS-DOS", "record")
            try:
                machine.c.put("AUTOEXEC.BAT", checks)
                machine.c.put("NO.TXT", b"N\r\n")
                gate = SyscallGate(os.path.join(machine.root, "gate"), "fsync", moment)
                run = gate.start([SETUP, "install", "--force", machine.c.path])
                os.kill(gate.pid, signal.SIGKILL)
                run.communicate(timeout=60)
                code, report = machine.c.fsck()
                if "unused cluster" not in report:
                    continue  # nothing left in use at this flush
                before = set(machine.c.names())
                _, screen = machine.boot()
                chkdsk = machine.c.get("CHK.TXT").decode("cp437")
                listing = machine.c.get("DIR.TXT").decode("cp437")
                # Its lost chains are the clusters fsck.fat would reclaim, and nothing else is wrong.
                freed = re.search(r"(\d+) bytes disk space would be freed", chkdsk)
                self.assertIsNotNone(freed, chkdsk + screen)
                reclaimed = re.search(r"Reclaimed \d+ unused clusters? \((\d+) bytes", report)
                self.assertIsNotNone(reclaimed, report)
                self.assertEqual(freed.group(1), reclaimed.group(1), chkdsk + report)
                for complaint in COMPLAINTS:
                    self.assertNotIn(complaint, chkdsk)
                # DOS lists the files there were, and no deleted entry.
                shown = {line.split()[0] for line in listing.splitlines()[5:] if line[:1].isalnum()}
                self.assertLessEqual(shown - {"CHK", "DIR"}, {name.split(".")[0] for name in before} | {"VLOGO"},
                                     listing)
                install = subprocess.run([SETUP, "install", "--force", machine.c.path], capture_output=True,
                                         text=True)
                self.assertEqual(install.returncode, 0, install.stdout + install.stderr)
                self.assertIn("an interrupted vlogo-setup run left in use", install.stdout)
                report_line, screen = machine.boot()
                self.assertIsNotNone(report_line, screen)
                self.assertTrue(report_line.endswith(" logo=%d" % COPY_SIZE), report_line)
                chkdsk = machine.c.get("CHK.TXT").decode("cp437")
                for complaint in COMPLAINTS + ("Errors found", "would be freed"):
                    self.assertNotIn(complaint, chkdsk)
                return
            finally:
                machine.close()
        self.fail("no flush of the install left clusters in use")


if __name__ == "__main__":
    if not any(boot.available(kernel) for kernel in boot.KERNELS):
        print("no qemu-system-i386, or neither MS-DOS's disk (VLOGO_MSDOS_DISK or ../shared/msdos4) nor "
              "FreeDOS's floppy: the boot stories are skipped")
        raise SystemExit(77)
    unittest.main(verbosity=2)
