"""VLOGO.COM end to end on a third machine: Bochs, with its own BIOS and VGA
BIOS, booting the FreeDOS floppy. The report is compared cell by cell
through RUNTEST's screen record, on the 80x25 colour screen, on a 50-line
screen (the VGA's 8x8 font), in monochrome mode 7 and on a machine that
keeps of each BIOS and DOS call only what it promises (SCRAMBLE.COM)."""

import os
import unittest
from concurrent.futures import ThreadPoolExecutor

import bochs
from harness import (COPY_SIZE, REGPROBE_COM, SCRAMBLE_COM, Checks, announced_logo, differences, expected_screen,
                     logo_set, read)
from test_freedos import LOGO_SIZE, standard_drive

# Every cell painted first: the clearing must reach all of them.
RUN = "A:\\RUNTEST.COM /E /T300114 /P %s C:\\VLOGO.COM > A:\\OUT.TXT"

# name, RUNTEST's options, the program in front of VLOGO.COM, and the mode,
# columns and lines the run must leave.
CASES = [
    ("colour text", "", "", (3, 80, 25)),
    ("50 lines", "/M3 /F", "", (3, 80, 50)),
    ("monochrome mode 7", "/M7", "", (7, 80, 25)),
    ("registers scrambled", "", "A:\\SCRAMBLE.COM", (3, 80, 25)),
]


class Run:
    def __init__(self, options, before):
        machine = bochs.Machine("bochs")
        try:
            standard_drive(machine)
            machine.put_on_floppy("SCRAMBLE.COM", read(SCRAMBLE_COM))
            self.result = machine.run([RUN.replace("/E", "/E " + options) % before])
            self.stdout = machine.get_from_floppy("OUT.TXT")
            self.logo_sys = machine.c.get("LOGO.SYS")
            self.names = machine.c.names()
            self.error = None
        except Exception as error:  # reported by the case's own test
            self.error = error
        finally:
            machine.close()


class Bochs(Checks):
    runs = {}

    @classmethod
    def setUpClass(cls):
        with ThreadPoolExecutor(len(CASES)) as pool:
            runs = list(pool.map(lambda case: Run(case[1], case[2]), CASES))
        cls.runs = {case[0]: run for case, run in zip(CASES, runs)}

    def run_of(self, name):
        run = self.runs[name]
        if run.error is not None:
            raise run.error
        return run

    def check(self, name, shape):
        run = self.run_of(name)
        result = run.result
        self.assert_dos_run(result, 0)
        self.assertEqual(run.stdout, b"")
        self.assertEqual((result.mode, result.columns, result.rows), shape)
        logo_path = announced_logo(result.screen)
        self.assert_screen(expected_screen(logo_path, width=shape[1], height=shape[2]), result.screen, result.cursor)
        # In mode 7 the VGA answers at the monochrome ports only; the program
        # writes the colour ones whatever the display.
        if shape[0] != 7:
            self.assertEqual(result.crt, (13, 14), "cursor lines 13 to 14")
        self.assert_holds(run.logo_sys, logo_set(LOGO_SIZE)[logo_path[-9:]][:COPY_SIZE], "c:\\logo.sys")
        self.assertNotIn("LOGO.$$$", run.names)

    def test_registers_scrambled_leave_what_the_colour_text_run_leaves(self):
        plain, scrambled = self.run_of("colour text"), self.run_of("registers scrambled")
        self.assertEqual(differences(plain.result.screen, scrambled.result.screen), [])
        self.assertEqual((scrambled.result.exit, scrambled.result.cursor, scrambled.stdout),
                         (plain.result.exit, plain.result.cursor, plain.stdout))
        self.assert_holds(scrambled.logo_sys, plain.logo_sys, "c:\\logo.sys")

    def test_the_scrambler_changes_upper_halves_on_this_machine_too(self):
        machine = bochs.Machine("probe")
        try:
            standard_drive(machine)
            for program in (SCRAMBLE_COM, REGPROBE_COM):
                machine.put_on_floppy(os.path.basename(program), read(program))
            result = machine.run(["A:\\RUNTEST.COM /E A:\\SCRAMBLE.COM A:\\REGPROBE.COM"])
        finally:
            machine.close()
        self.assert_dos_run(result, 0x0F)  # each of INT 10h, 16h, 1Ah and 21h


def add_case_tests():
    for name, _, _, shape in CASES:
        test = "test_" + "".join(c if c.isalnum() else "_" for c in name.lower())
        setattr(Bochs, test, lambda self, name=name, shape=shape: self.check(name, shape))


add_case_tests()

if __name__ == "__main__":
    if not bochs.available():
        print("no FreeDOS floppy or no Bochs with its BIOSes: the Bochs end-to-end tests are skipped")
        raise SystemExit(77)
    unittest.main(verbosity=2)
