"""A logo is a function of the picture: every BMP case of bmp_cases.py made
into a logo by the release build's mklogo, and again under valgrind's
memcheck (or, with VLOGO_SANITIZED_BUILD, by the sanitized build's), gives
the same bytes, or the same one-line refusal, and nothing reported."""

import concurrent.futures
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import bmp_cases
from harness import MKLOGO

SANITIZED = os.environ.get("VLOGO_SANITIZED_BUILD")


def make(command, folder, name):
    """(exit status, standard error, the logo's SHA-256 and size, or None)."""
    logo = os.path.join(folder, name + "." + command[0].rsplit("/", 1)[-1] + ".sys")
    result = subprocess.run(command + ["make", os.path.join(folder, name + ".bmp"), "-o", logo, "-q"],
                            capture_output=True, text=True, timeout=600)
    made = None
    if os.path.exists(logo):
        with open(logo, "rb") as f:
            data = f.read()
        made = (hashlib.sha256(data).hexdigest(), len(data))
    return result.returncode, result.stderr.replace(logo, "LOGO"), made


class ALogoIsAFunctionOfThePicture(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="bmp-logos-")
        bmp_cases.write(self.folder)
        self.names = sorted(n[:-4] for n in os.listdir(self.folder) if n.endswith(".bmp"))

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def compare(self, other):
        # As many at once as the tests may use: a memcheck run takes seconds.
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            released = dict(zip(self.names, pool.map(lambda n: make([MKLOGO], self.folder, n), self.names)))
            checked = dict(zip(self.names, pool.map(lambda n: make(other, self.folder, n), self.names)))
        refused = 0
        for name in self.names:
            with self.subTest(case=name):
                status, said, logo = released[name]
                self.assertEqual(checked[name], released[name])
                if name.startswith("refused-"):
                    refused += 1
                    self.assertEqual((status, logo), (1, None), said)
                    self.assertEqual(len(said.splitlines()), 1, said)
                else:
                    self.assertEqual(status, 0, said)
                    self.assertEqual(logo[1], 129080)
        self.assertGreater(refused, 10)
        self.assertGreater(len(self.names) - refused, 50)

    @unittest.skipIf(SANITIZED or shutil.which("valgrind") is None, "valgrind is missing, or the sanitized build runs")
    def test_under_valgrind(self):
        self.compare(["valgrind", "-q", "--error-exitcode=99", MKLOGO])

    @unittest.skipIf(not SANITIZED, "run by the sanitized build (test/fuzz/sanitized)")
    def test_in_the_sanitized_build(self):
        self.compare([os.path.join(SANITIZED, "tools", "mklogo")])


if __name__ == "__main__":
    result = unittest.main(verbosity=2, exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
