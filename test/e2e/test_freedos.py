"""VLOGO.COM end to end on real DOS kernels: FreeDOS and Microsoft's MS-DOS
4.0, each booted in QEMU with a fresh partitioned FAT16 disk as drive C: for
every case, faults injected under the disk by QEMU's blkdebug driver. Every
case runs on both kernels, each judged by what that kernel does where DOS
kernels differ (freedos.KERNELS: the code of a failing disk, of a full root
folder, where "^C" is echoed). The machines run in parallel and each case
then checks what its run left: the exit status, the stop message, the screen
cell by cell, and drive C: judged by the rule that nothing is lost (the old
logo unchanged under c:\\logo.sys, or the new one complete under c:\\logo.sys
or c:\\logo.$$$; written over in place where C: has no room for both)."""

import os
import sys
import unittest
from concurrent.futures import ThreadPoolExecutor

import freedos
from freedos import Faults, Machine
from harness import (COPY_SIZE, OLD_LOGO, OLD_PROCESSOR_COM, RUNTEST_COM, SCRAMBLE_COM, VLOGO_COM, Checks, Screen,
                     announced_logo, broken_report, differences, expected_screen, logo_set, read)

LOGO_SIZE = 150000
BLOCK = 32270  # of the copy
RUN = "A:\\RUNTEST.COM /Q C:\\VLOGO.COM > A:\\OUT.TXT"
# The same run with the clock set, and under SCRAMBLE.COM, which keeps of
# each BIOS and DOS call only what the call promises.
TIMED_RUN = RUN.replace("/Q", "/Q /T300114")
SCRAMBLED = ("C:\\VLOGO.COM", "A:\\SCRAMBLE.COM C:\\VLOGO.COM")


def standard_drive(machine, old_logo=True, logo_size=LOGO_SIZE, folder=""):
    """VLOGO.COM and its logos on C: (in `folder`), the old logo at C:\\."""
    prefix = folder + "\\" if folder else ""
    machine.c.put(prefix + "VLOGO.COM", read(VLOGO_COM))
    for name, data in logo_set(logo_size).items():
        machine.c.put(prefix + name, data)
    if old_logo:
        machine.c.put("LOGO.SYS", OLD_LOGO)
    machine.put_on_floppy("RUNTEST.COM", read(RUNTEST_COM))


class Case:
    """One machine's run: how drive C: is laid out, what runs, and what must
    come of it. `faults(disk, writes)` makes the blkdebug rules from the disk's
    layout and the sector writes of an undisturbed run. The code and the
    location may be a function of the kernel (freedos.Kernel), or a dict by
    its name, where kernels differ."""

    def __init__(self, name, code=0, location=None, arrange=standard_drive, lines=(RUN,), faults=None,
                 disk="ide", left=None, screen=None, same_as=None, **run_options):
        self.name, self.code, self.location = name, code, location
        self.arrange, self.lines, self.faults, self.disk = arrange, list(lines), faults, disk
        self.left = left  # what c:\logo.sys and c:\logo.$$$ hold afterwards
        self.screen = screen  # the whole expected screen, where it is not the report's
        self.same_as = same_as  # the case whose run this one must repeat exactly
        self.run_options = run_options


# What a stop may leave on C: under the rule: the old logo, the new one, or
# nothing under each name; "any" where a failing disk leaves an entry that
# can no longer be removed (it holds no logo, and the other name does).
OLD, NEW, NONE, ANY = "old", "new", "none", "any"
# Written over in place and stopped there: the new logo's first block and
# the old one's last; or, an old logo shorter than the copy on a disk with
# no free cluster, the new logo's first three blocks and no more than the
# old file's clusters hold (FreeDOS writes the fourth as far as they reach,
# MS-DOS none of it).
MIXED, NEW_CUT_SHORT = "mixed", "new cut short"


def failing_disk(kernel):
    """The code of a disk that fails: 150 + the device's error number."""
    return kernel.failing_disk


def full_root(kernel):
    return kernel.full_root


def for_kernel(value, kernel):
    if callable(value):
        return value(kernel)
    if isinstance(value, dict):
        return value[kernel.name]
    return value


def fail_read_of_logos(disk, writes):
    faults = Faults()
    for name in logo_set():
        faults.inject(event="read_aio", iotype="read", sector=str(disk.sectors_of(name)[100]))
    return faults


def last_data_write(disk, writes):
    return max(i for i, sector in enumerate(writes, 1) if sector >= disk.data_first)


def last_directory_write(disk, writes):
    return max(i for i, sector in enumerate(writes, 1) if sector == disk.root_first)


def fill_drive(machine, old_logo=True, old_size=None, left=65536):
    """Less room left than one logo needs: `left` bytes."""
    standard_drive(machine, old_logo=old_logo)
    if old_size is not None:
        machine.c.put("LOGO.SYS", OLD_LOGO[:old_size])
    machine.c.put("FILLER.DAT", bytes(machine.c.free_bytes() - left))


def fill_root_folder(machine, old_logo=True):
    """Every entry of the root folder taken (the volume label holds one)."""
    standard_drive(machine, old_logo=old_logo)
    taken = len(machine.c.names()) + 1
    machine.c.put_many({"F%07d.TXT" % n: b"x" for n in range(machine.c.root_entries - taken)})


def program_in_a_subfolder(machine):
    standard_drive(machine, folder="TOOLS")
    machine.c.put("TOOLS\\INSTALL.COM", machine.c.get("TOOLS\\VLOGO.COM"))


def write_protected_floppy_as_c(machine):
    """No hard disk: drive B: is a write-protected floppy holding the old
    logo, and RUNTEST makes C: another name for it."""
    machine.use_floppy_as_c()
    machine.c.put("LOGO.SYS", OLD_LOGO)
    machine.put_on_floppy("VLOGO.COM", read(VLOGO_COM))
    machine.put_on_floppy("RUNTEST.COM", read(RUNTEST_COM))
    for name, data in logo_set().items():
        machine.put_on_floppy(name, data)


def address_broken_after_its_v(logo_path):
    """The report up to "E-Mail: ", the "v" of the address, then the
    console's "^C"."""
    return broken_report(logo_path, 8, "v")


def with_scrambler(arrange):
    return lambda machine: (arrange(machine), machine.put_on_floppy("SCRAMBLE.COM", read(SCRAMBLE_COM)))


def short_logos(machine):
    standard_drive(machine, logo_size=COPY_SIZE - 2)


BREAK_AFTER_V = ["BREAK OFF", TIMED_RUN.replace("/Q", "/Q /K8")]  # the clock held: its twin picks the same logo


def old_processor(machine):
    standard_drive(machine)
    machine.c.put("VLOGO.COM", read(OLD_PROCESSOR_COM))


CASES = [
    Case("normal run on a 486", arrange=lambda m: standard_drive(m, old_logo=False), left=(NEW, NONE), cpu="486"),
    Case("existing logo replaced", left=(NEW, NONE)),
    Case("renamed program in a subfolder", arrange=program_in_a_subfolder,
         lines=["A:\\RUNTEST.COM /Q C:\\TOOLS\\INSTALL.COM > A:\\OUT.TXT"], left=(NEW, NONE)),
    Case("missing logo", 2, "0001:0001", arrange=lambda m: (standard_drive(m), [m.c.delete(n) for n in logo_set()]),
         left=(OLD, NONE)),
    Case("read-only logo.sys", 5, "0001:0002",
         arrange=lambda m: (standard_drive(m, old_logo=False), m.c.put("LOGO.SYS", OLD_LOGO, read_only=True)),
         left=(OLD, NONE)),
    # No room for a second copy: the old logo is written over in place.
    Case("disk full", arrange=fill_drive, left=(NEW, NONE)),
    Case("disk full, no old logo", 101, "0001:0005", arrange=lambda m: fill_drive(m, old_logo=False),
         left=(NONE, NONE)),
    Case("root folder full", arrange=fill_root_folder, left=(NEW, NONE)),
    Case("root folder full, no old logo", full_root, "0001:0003",
         arrange=lambda m: fill_root_folder(m, old_logo=False), left=(NONE, NONE)),
    # Written over in place, an old logo shorter than the copy takes no
    # more clusters than it has: the new one's start, cut short.
    Case("disk full, an old logo shorter than the copy", 101, "0001:0005",
         arrange=lambda m: fill_drive(m, old_size=100000, left=0), left=(NEW_CUT_SHORT, NONE)),
    Case("disk full, the disk fails in place", failing_disk, "0001:0005", arrange=lambda m: fill_drive(m, left=0),
         faults=lambda d, w: Faults().inject(event="write_aio", iotype="write", sector=str(d.sectors_of("LOGO.SYS")[100])),
         left=(MIXED, NONE)),
    Case("short logo", 100, "0001:0004", arrange=lambda m: standard_drive(m, logo_size=COPY_SIZE - 2),
         left=(OLD, NONE)),
    Case("read-only leftover scratch file", arrange=lambda m: (standard_drive(m),
                                                              m.c.put("LOGO.$$$", b"left over", read_only=True)),
         left=(NEW, NONE)),
    Case("folder named like the scratch file", 5, "0001:000B",
         arrange=lambda m: (standard_drive(m), m.c.make_folder("LOGO.$$$")), left=(OLD, ANY)),
    Case("failing read of the logo", failing_disk, "0001:0004", faults=fail_read_of_logos, left=(OLD, NONE)),
    Case("failing directory sector", failing_disk, "0001:0003",
         faults=lambda d, w: Faults().inject(event="write_aio", iotype="write", sector=str(d.root_first)),
         left=(OLD, NONE)),
    # FreeDOS writes the FAT out when the logo is closed, MS-DOS when the
    # file it belongs to is.
    Case("failing FAT", failing_disk, {"freedos": "0001:0006", "msdos4": "0001:0007"},
         faults=lambda d, w: Faults().inject(event="write_aio", iotype="write", sector=str(d.fat_first + 1))
         .inject(event="write_aio", iotype="write", sector=str(d.fat_first + (d.fat_end - d.fat_first) // 2 + 1)),
         left=(OLD, NONE)),
    Case("failing data writes", failing_disk, "0001:0005", faults=lambda d, w: Faults().writes_from(10), left=(OLD, ANY)),
    Case("failing close of the scratch file", failing_disk, "0001:0007",
         faults=lambda d, w: Faults().writes_from(last_data_write(d, w) + 1), left=(OLD, ANY)),
    # The kernel gives up after six tries; then the disk works again and the
    # clean-up removes the scratch file's entry.
    Case("close fails, then the disk recovers", failing_disk, "0001:0007",
         faults=lambda d, w: Faults().writes_from(last_data_write(d, w) + 1, count=6), left=(OLD, NONE)),
    Case("failing delete of the old logo", failing_disk, "0001:0009",
         faults=lambda d, w: Faults().writes_from(last_data_write(d, w) + 2), left=(OLD, NEW)),
    # The directory write fails but the old file's clusters are freed all
    # the same: c:\logo.sys is ruined and the scratch file is the logo.
    Case("delete frees the old logo, then fails", failing_disk, "0001:0009",
         faults=lambda d, w: Faults().writes_from(last_data_write(d, w) + 2, sector=d.root_first), left=(ANY, NEW)),
    Case("failing rename", failing_disk, "0001:0008",
         faults=lambda d, w: Faults().writes_from(last_directory_write(d, w)), left=(NONE, NEW)),
    Case("transient write error", faults=lambda d, w: Faults().writes_from(10, count=1), left=(NEW, NONE)),
    Case("read-only disk", failing_disk, "0001:0003", disk="virtio-ro", left=(OLD, NONE)),
    Case("write-protected floppy", 150, "0001:0003", arrange=write_protected_floppy_as_c, disk="floppy-ro",
         lines=["A:\\RUNTEST.COM /Q /CB A:\\VLOGO.COM > A:\\OUT.TXT"], left=(OLD, NONE)),
    Case("Ctrl-C with BREAK ON during the copy", 255, lines=["BREAK ON", RUN], throttle=150000,
         key_during_copy="ctrl-c", left=(OLD, NONE)),
    Case("Ctrl-Break with BREAK OFF during the copy", 255, lines=["BREAK OFF", RUN.replace("/Q", "/Q /Y")],
         throttle=150000, key_during_copy="ctrl-pause", left=(NEW, NONE)),
    # RUNTEST presses Ctrl-Break just after the eighth cursor move: the
    # console moves it once a row, so after "E-Mail: ".
    Case("break after a lower-case letter", 255, lines=BREAK_AFTER_V, left=(NEW, NONE),
         screen=address_broken_after_its_v),
    # A run, a stop and a break again with every register a call does not
    # promise to keep changed after it: each leaves what its twin leaves.
    Case("clock set", lines=[TIMED_RUN], left=(NEW, NONE)),
    Case("clock set, registers scrambled", arrange=with_scrambler(standard_drive),
         lines=[TIMED_RUN.replace(*SCRAMBLED)], left=(NEW, NONE), same_as="clock set"),
    Case("short logo, clock set", 100, "0001:0004", arrange=short_logos, lines=[TIMED_RUN], left=(OLD, NONE)),
    Case("short logo, registers scrambled", 100, "0001:0004", arrange=with_scrambler(short_logos),
         lines=[TIMED_RUN.replace(*SCRAMBLED)], left=(OLD, NONE), same_as="short logo, clock set"),
    Case("break after a lower-case letter, registers scrambled", 255, arrange=with_scrambler(standard_drive),
         lines=[line.replace(*SCRAMBLED) for line in BREAK_AFTER_V], left=(NEW, NONE),
         screen=address_broken_after_its_v, same_as="break after a lower-case letter"),
    Case("processor older than a 386", 200, "0002:0002", arrange=old_processor, left=(OLD, NONE)),
    # RUNTEST paints every cell and gives the program a path of 264
    # characters: the stop comes on the prepared screen, grey on black.
    Case("program path too long to hold", 3, "0001:000A", lines=[RUN.replace("/Q", "/Q /P /W")], left=(OLD, NONE),
         screen=Screen),
]


class Run:
    """What a case's machine left behind."""

    def __init__(self, case, writes, kernel):
        machine = Machine(case.name.replace(" ", "-")[:20], kernel=kernel)
        try:
            case.arrange(machine)
            faults = case.faults(machine.c, writes) if case.faults else None
            self.result = machine.run(case.lines, faults=faults, disk=case.disk, **case.run_options)
            self.stdout = machine.get_from_floppy("OUT.TXT")
            self.logo_sys = machine.c.get("LOGO.SYS")
            self.scratch = machine.c.get("LOGO.$$$")
            self.names = machine.c.names()
            self.logo_attributes = machine.c.attributes("LOGO.SYS")
            self.fsck = machine.c.fsck()
            self.boot_retries = machine.boot_retries
            self.logos = logo_set(LOGO_SIZE)
            self.error = None
        except Exception as error:  # reported by the case's own test
            self.error = error
        finally:
            machine.close()


def undisturbed_writes(kernel):
    """The sector writes of a run on the standard drive: the fault cases aim
    at the close, the delete and the rename by their place in this list."""
    machine = Machine("trace", kernel=kernel)
    try:
        standard_drive(machine)
        result = machine.run([RUN], trace_writes=True)
        assert result.exit == 0, "the undisturbed run failed: %d" % result.exit
        return machine.writes
    finally:
        machine.close()


class KernelCases:
    """Every case on one kernel (`kernel`, a name in freedos.KERNELS)."""

    kernel = None
    runs = {}

    @classmethod
    def setUpClass(cls):
        cls.facts = freedos.KERNELS[cls.kernel]
        writes = undisturbed_writes(cls.kernel)
        workers = max(2, min(8, len(os.sched_getaffinity(0))))
        with ThreadPoolExecutor(workers) as pool:
            runs = list(pool.map(lambda case: Run(case, writes, cls.kernel), CASES))
        cls.runs = {case.name: run for case, run in zip(CASES, runs)}
        retries = sum(run.boot_retries for run in runs if run.error is None)
        print("%s: %d machines, %d boots started again after a stall" % (cls.facts.title, len(CASES) + 1, retries),
              file=sys.stderr)

    def check(self, case):
        run = self.runs[case.name]
        if run.error is not None:
            raise run.error
        code, location = for_kernel(case.code, self.facts), for_kernel(case.location, self.facts)
        self.assert_dos_run(run.result, code)
        stdout = run.stdout
        if code == 255 and case.left[0] == OLD and self.facts.break_echo == "stdout":
            # The kernel's own echo of the break DOS saw during a call.
            self.assertEqual(stdout, b"^C\r\n", "DOS echoes the break to standard output")
            stdout = b""
        self.assert_stopped(run.result.exit, stdout, code, location)
        self.check_screen(case, run, code)
        self.check_drive(case, run, location)
        if case.same_as is not None:
            self.check_same_as(self.runs[case.same_as], run)

    def check_same_as(self, twin, run):
        self.assertIsNone(twin.error, "the twin's run")
        self.assertEqual(differences(twin.result.screen, run.result.screen), [], "\n" + run.result.screen.text())
        self.assertEqual((run.result.exit, run.result.cursor, run.result.crt, run.stdout),
                         (twin.result.exit, twin.result.cursor, twin.result.crt, twin.stdout))
        self.assert_holds(run.logo_sys, twin.logo_sys, "c:\\logo.sys")
        self.assert_holds(run.scratch, twin.scratch, "c:\\logo.$$$")

    def check_screen(self, case, run, code):
        screen = run.result.screen
        if code == 200:
            self.assertNotIn("VORAN", screen.text(), "nothing shown before the processor check")
            return
        self.assertEqual(run.result.crt, (13, 14), "cursor lines 13 to 14")
        if case.screen is Screen:
            # A stop before anything is shown: the prepared screen, empty.
            self.assert_screen(Screen(), screen, run.result.cursor)
            return
        logo_path = announced_logo(screen)
        if case.screen is not None:
            self.assert_screen(case.screen(logo_path), screen, run.result.cursor)
            line = screen.text().split("\n").index("E-Mail: v^C")
            self.assertEqual(screen.cells[line][9], ("^", 0x06), "dim, as the letter before it")
            self.new_logo = run.logos[logo_path[-9:]][:COPY_SIZE]
            return
        expected = expected_screen(logo_path, copied=code == 0)
        if code == 255 and case.left[0] == OLD:
            if self.facts.break_echo == "screen":
                expected.attribute = 0x07  # the kernel's own echo keeps the cells' attribute
                expected.take_break()
        elif code == 255:
            expected.write_colored("V", 3)
            expected.take_break()
            self.assertEqual(run.result.key_left, 0, "the keys typed ahead are gone")
        self.assert_screen(expected, screen, run.result.cursor)
        self.new_logo = run.logos[logo_path[-9:]][:COPY_SIZE]

    def check_drive(self, case, run, location):
        new = getattr(self, "new_logo", None)
        for name, held, want in (("c:\\logo.sys", run.logo_sys, case.left[0]),
                                 ("c:\\logo.$$$", run.scratch, case.left[1])):
            if want == MIXED:
                self.assertEqual(len(held), COPY_SIZE, name)
                self.assertTrue(held[:BLOCK] == new[:BLOCK] and held[-BLOCK:] == OLD_LOGO[-BLOCK:],
                                "%s: the new logo's start and the old one's end" % name)
            elif want == NEW_CUT_SHORT:
                self.assertTrue(100000 <= len(held) < COPY_SIZE and held[:3 * BLOCK] == new[:3 * BLOCK],
                                "%s: %d bytes, the new logo's first three blocks" % (name, len(held)))
            elif want != ANY:
                self.assert_holds(held, {OLD: OLD_LOGO, NEW: new, NONE: None}[want], name)
        if case.left[0] == NEW:
            self.assertNotIn("R", run.logo_attributes, "the new c:\\logo.sys is not read-only")
        if location == "0001:000B":
            self.assertIn("LOGO.$$$", run.names, "the folder is left alone")
        if case.faults is None and case.disk == "ide":
            code, report = run.fsck
            self.assertEqual(code, 0, report)


def add_case_tests():
    for case in CASES:
        name = "test_" + "".join(c if c.isalnum() else "_" for c in case.name.lower())
        setattr(KernelCases, name, lambda self, case=case: self.check(case))


add_case_tests()


@unittest.skipUnless(freedos.available("freedos"), "no FreeDOS floppy (VLOGO_FREEDOS_FLOPPY or ../shared/freedos)")
class FreeDos(KernelCases, Checks):
    kernel = "freedos"


@unittest.skipUnless(freedos.available("msdos4"), "no MS-DOS 4.0 floppy (VLOGO_MSDOS_FLOPPY or ../shared/msdos4)")
class MsDos4(KernelCases, Checks):
    kernel = "msdos4"


if __name__ == "__main__":
    if not any(freedos.available(kernel) for kernel in freedos.KERNELS):
        print("no DOS floppy (VLOGO_FREEDOS_FLOPPY or ../shared/freedos, VLOGO_MSDOS_FLOPPY or ../shared/msdos4) "
              "or no qemu-system-i386: the real-kernel end-to-end tests are skipped")
        raise SystemExit(77)
    unittest.main(verbosity=2)
