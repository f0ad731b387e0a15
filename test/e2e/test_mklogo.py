"""mklogo end to end: the real tool on pictures and logos the test makes,
and VLOGO installing what it made."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest

from fixtures import COPY_SIZE
from pictures import bmp_bytes, read_png, write_png

BUILD = os.environ.get("VLOGO_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
MKLOGO = os.path.join(BUILD, "tools", "mklogo")
VLOGO = os.path.join(BUILD, "vlogo")
STANDARD_SIZE = 129078


def mklogo(*args):
    return subprocess.run([MKLOGO, *args], capture_output=True, text=True)


def header(path):
    with open(path, "rb") as f:
        data = f.read(54)
    fields = struct.unpack("<2sIHHIIiiHHIIiiII", data)
    return dict(zip(["magic", "size", "r1", "r2", "offset", "info", "width", "height", "planes", "bits",
                     "compression", "image", "xppm", "yppm", "used", "important"], fields))


class MkLogo(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="mklogo-test-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def picture(self, name="picture.png", width=200, height=100):
        # Red left half, blue right half, a white square in the middle.
        def pixel(x, y):
            if abs(x - width // 2) < 10 and abs(y - height // 2) < 10:
                return (255, 255, 255)
            return (220, 30, 20) if x < width // 2 else (20, 40, 200)
        write_png(self.path(name), width, height, pixel)
        return self.path(name)

    def test_a_made_logo_checks_good_and_vlogo_installs_it(self):
        logo = self.path("LOGO1.SYS")
        result = mklogo("make", self.picture(), "-o", logo, "--cycle", "240")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.path.getsize(logo), COPY_SIZE)
        fields = header(logo)
        self.assertEqual((fields["magic"], fields["width"], fields["height"], fields["bits"], fields["compression"],
                          fields["offset"], fields["important"]), (b"BM", 320, 400, 8, 0, 1078, 240))
        check = mklogo("check", logo)
        self.assertEqual(check.returncode, 0, check.stdout)
        self.assertIn("good", check.stdout)
        self.assertIn("240", check.stdout)

        # VLOGO puts it in place byte for byte.
        program = os.path.join(self.folder, "prog")
        drive = os.path.join(self.folder, "c")
        os.mkdir(program)
        os.mkdir(drive)
        shutil.copy(VLOGO, program)
        for number in (1, 2, 3):
            shutil.copy(logo, os.path.join(program, "LOGO%d.SYS" % number))
        run = subprocess.run([os.path.join(program, "vlogo")], env={"VORAN_DRIVE_C": drive},
                             stdin=subprocess.DEVNULL, capture_output=True, start_new_session=True)
        self.assertEqual(run.returncode, 0, run.stdout)
        with open(logo, "rb") as a, open(os.path.join(drive, "logo.sys"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_fit_keeps_the_whole_picture_with_black_borders_in_entry_0(self):
        logo = self.path("fit.sys")
        self.assertEqual(mklogo("make", self.picture(width=400, height=100), "-o", logo, "--fit").returncode, 0)
        with open(logo, "rb") as f:
            pixels = f.read()[1078:]
        self.assertEqual(set(pixels[:320 * 100]) | set(pixels[-320 * 100:]), {0}, "borders are entry 0")
        preview = self.path("fit.png")
        self.assertEqual(mklogo("preview", logo, "-o", preview).returncode, 0)
        width, height, rows = read_png(preview)
        self.assertEqual((width, height), (640, 480))
        # 4:1 on a 4:3 screen: 160 lines of picture, borders above and below.
        self.assertEqual(rows[10][320], (0, 0, 0))
        self.assertEqual(rows[470][320], (0, 0, 0))
        red, blue = rows[240][100], rows[240][540]
        self.assertTrue(red[0] > 150 and red[2] < 100, red)
        self.assertTrue(blue[2] > 150 and blue[0] < 100, blue)
        self.assertEqual(rows[240][320], (255, 255, 255))

    def test_check_names_the_fault_of_each_broken_file(self):
        self.assertEqual(mklogo("make", self.picture(), "-o", self.path("good.sys")).returncode, 0)
        with open(self.path("good.sys"), "rb") as f:
            good = f.read()
        cases = {
            "standard.sys": (good[:STANDARD_SIZE], "mklogo pad"),
            "truecolour.bmp": (bmp_bytes(320, 400, bits=24), "24 bits per pixel"),
            "rle.bmp": (bmp_bytes(320, 400, compression=1), "RLE compressed"),
            "large.bmp": (bmp_bytes(640, 480), "640x480 pixels, must be 320x400"),
            "truncated.sys": (good[:60000], "truncated"),
            "text.txt": (b"hello", "not a BMP"),
        }
        for name, (data, _) in cases.items():
            with open(self.path(name), "wb") as f:
                f.write(data)
        result = mklogo("check", self.path("good.sys"), *[self.path(n) for n in cases])
        self.assertNotEqual(result.returncode, 0)
        lines = dict(line.split(": ", 1) for line in result.stdout.splitlines())
        self.assertIn("good", lines[self.path("good.sys")])
        for name, (_, fault) in cases.items():
            self.assertIn(fault, lines[self.path(name)], name)
        self.assertEqual(mklogo("check", self.path("good.sys")).returncode, 0)

    def test_pad_keeps_the_picture_and_adds_two_bytes(self):
        logo = self.path("LOGO.SYS")
        self.assertEqual(mklogo("make", self.picture(), "-o", logo).returncode, 0)
        with open(logo, "rb") as f:
            standard = f.read()[:STANDARD_SIZE]
        with open(logo, "wb") as f:
            f.write(standard)
        self.assertEqual(mklogo("pad", logo).returncode, 0)
        with open(logo, "rb") as f:
            padded = f.read()
        self.assertEqual(len(padded), COPY_SIZE)
        self.assertEqual(padded[:STANDARD_SIZE], standard)
        self.assertEqual(mklogo("check", logo).returncode, 0)
        self.assertEqual(sorted(os.listdir(self.folder)), ["LOGO.SYS", "picture.png"], "no temporary file left")

    def test_preview_shows_the_logo_in_its_own_palette_and_cycles_it(self):
        logo = self.path("LOGO.SYS")
        self.assertEqual(mklogo("make", self.picture(), "-o", logo, "--cycle", "224", "--no-dither").returncode, 0)
        png, gif = self.path("preview.png"), self.path("preview.gif")
        result = mklogo("preview", logo, "-o", png, "--gif", gif)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(logo, "rb") as f:
            data = f.read()
        palette = [tuple(data[54 + 4 * i:54 + 4 * i + 3][::-1]) for i in range(256)]
        pixels = data[1078:1078 + 320 * 400]
        width, height, rows = read_png(png)
        self.assertEqual((width, height), (640, 480))
        for x, y in ((0, 0), (100, 200), (320, 240), (639, 479), (320, 470)):
            index = pixels[(399 - y * 400 // 480) * 320 + x * 320 // 640]
            self.assertEqual(rows[y][x], palette[index], (x, y))
        with open(gif, "rb") as f:
            animation = f.read()
        self.assertEqual(animation[:6], b"GIF89a")
        self.assertEqual(animation.count(b"\x21\xf9\x04"), 256 - 224, "one frame per step of the cycle")

    def test_bad_input_gives_one_line_a_failure_status_and_no_output(self):
        truncated = self.path("broken.png")
        self.picture("whole.png")
        with open(self.path("whole.png"), "rb") as f:
            data = f.read()
        with open(truncated, "wb") as f:
            f.write(data[:40])
        cases = [
            (["make", truncated, "-o", self.path("out.sys")], "broken.png"),
            (["make", self.path("missing.png"), "-o", self.path("out.sys")], "missing.png"),
            (["make", self.path("whole.png"), "-o", os.path.join(self.folder, "no", "out.sys")], "out.sys"),
            (["make", self.path("whole.png")], "-o"),
            (["preview", truncated, "-o", self.path("out.png")], "broken.png"),
            (["pad", self.path("whole.png")], "whole.png"),
        ]
        for args, named in cases:
            result = mklogo(*args)
            self.assertNotEqual(result.returncode, 0, args)
            self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
            self.assertIn(named, result.stderr, args)
        self.assertEqual(sorted(os.listdir(self.folder)), ["broken.png", "whole.png"], "no output left behind")


if __name__ == "__main__":
    unittest.main(verbosity=2)
