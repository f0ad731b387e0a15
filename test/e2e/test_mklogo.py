"""mklogo end to end: the real tool on pictures and logos the test makes,
and VLOGO installing what it made."""

import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

from harness import BUILD, COPY_SIZE, MKLOGO, VLOGO
from pictures import (HOSTILE_PAIRS, baseline_jpeg, bmp_bytes, gif_bytes, gradient_png, interlaced_png, palette_bmp,
                      png_bytes, png_chunk, read_png, write_png)
STANDARD_SIZE = 129078
SETUP = os.path.join(BUILD, "tools", "vlogo-setup")
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def mklogo(*args):
    return subprocess.run([MKLOGO, *args], capture_output=True, text=True)


def header(path):
    with open(path, "rb") as f:
        data = f.read(54)
    fields = struct.unpack("<2sIHHIIiiHHIIiiII", data)
    return dict(zip(["magic", "size", "r1", "r2", "offset", "info", "width", "height", "planes", "bits",
                     "compression", "image", "xppm", "yppm", "used", "important"], fields))


class MkLogoRun(unittest.TestCase):
    """A fresh folder and a picture in it."""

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


class MkLogo(MkLogoRun):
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

    def test_every_kind_of_picture_makes_a_good_logo(self):
        # The fuzzers' seeds: JPEGs (baseline, progressive, grey, CMYK), PNGs
        # (RGB, RGBA, palette, 16-bit grey, interlaced), GIFs, BMPs of every
        # version and depth.
        seeds = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "corpus", "picture")
        for name in sorted(os.listdir(seeds)):
            with self.subTest(picture=name):
                logo = self.path(name + ".sys")
                made = mklogo("make", os.path.join(seeds, name), "-o", logo, "--fill")
                self.assertEqual(made.returncode, 0, made.stderr)
                self.assertEqual(mklogo("check", logo).returncode, 0)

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


class Options(MkLogoRun):
    def test_options_stand_anywhere_and_each_command_takes_only_its_own(self):
        picture = self.picture()
        first = self.path("first.sys")
        self.assertEqual(mklogo("make", "-o", first, "--cycle", "240", picture).returncode, 0)
        for order in (["make", picture, "--output", self.path("b.sys"), "--cycle=240"],
                      ["make", "--cycle", "240", picture, "-o", self.path("c.sys")]):
            with self.subTest(order=order):
                self.assertEqual(mklogo(*order).returncode, 0)
                with open(first, "rb") as a, open(order[order.index(picture) + 2] if order[1] == picture
                                                   else self.path("c.sys"), "rb") as b:
                    self.assertEqual(a.read(), b.read())
        for args, saying in ((["check", first, "--gif", self.path("x.gif")], "check takes no --gif"),
                             (["make", picture, "-o", self.path("d.sys"), "--bogus"], "unknown option --bogus"),
                             (["make", picture, "-o"], "-o needs a file"),
                             (["preview", first, "-o", self.path("p.png"), "--fit"], "preview takes no --fit")):
            with self.subTest(args=args):
                result = mklogo(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn(saying, result.stderr)

    def test_long_options_may_be_shortened_while_only_one_begins_so(self):
        # The same rule as vlogo-setup's (tools/common/options.h).
        picture = self.picture()
        whole = self.path("whole.sys")
        self.assertEqual(mklogo("make", picture, "--output", whole, "--stretch", "--cycle", "240",
                                "--no-dither").returncode, 0)
        for args in (["--out", self.path("a.sys"), "--str", "--cyc", "240", "--no"],
                     ["--o=" + self.path("a.sys"), "--stretch", "--c=240", "--no-d"]):
            with self.subTest(args=args):
                result = mklogo("make", picture, *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(whole, "rb") as a, open(self.path("a.sys"), "rb") as b:
                    self.assertEqual(a.read(), b.read())
        for args, saying in ((["--f"], "ambiguous option --f (--fit, --fill)"),
                             (["--fi"], "ambiguous option --fi (--fit, --fill)"),
                             (["--fits"], "unknown option --fits"),
                             (["--cyc", "2"], "--cycle takes an entry from 3 to 255, not '2'"),
                             (["--cycle=x"], "--cycle takes an entry from 3 to 255, not 'x'"),
                             (["--st=1"], "--stretch takes no value"),
                             (["--ou"], "--output needs a file"),
                             (["--gi", self.path("x.gif")], "takes no --gif")):
            with self.subTest(args=args):
                result = mklogo("make", picture, "-o", self.path("b.sys"), *args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertRegex(result.stderr, r"^mklogo: make:? %s \(see mklogo --help\)\n$" % re.escape(saying))
                self.assertFalse(os.path.exists(self.path("b.sys")))


class Hostile(MkLogoRun):
    """Outputs that must not be replaced, inputs that must fail in one line,
    and pictures that must come out right."""

    def make(self, picture, output, *options):
        return mklogo("make", picture, "-o", output, *options)

    def assert_one_line(self, result, named, saying):
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn(named, lines[0])
        self.assertIn(saying, lines[0])

    def test_only_regular_files_are_replaced(self):
        picture = self.picture()
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        os.mkdir(self.path("folder"))
        for target, kind in (("/dev/null", stat.S_ISCHR), ("/dev/full", stat.S_ISCHR), (fifo, stat.S_ISFIFO),
                             (self.path("folder"), stat.S_ISDIR)):
            with self.subTest(target=target):
                self.assert_one_line(self.make(picture, target), target, "left it alone")
                self.assertTrue(kind(os.lstat(target).st_mode), "still what it was")
        self.assertEqual(sorted(os.listdir(self.folder)), ["fifo", "folder", "picture.png"], "no temporary file")
        self.assertEqual([n for n in os.listdir("/dev") if n.startswith(("null.", "full."))], [])

    def test_a_link_is_followed_and_what_it_names_is_replaced(self):
        picture = self.picture()
        real = self.path("real.sys")
        with open(real, "wb") as f:
            f.write(b"old")
        os.chmod(real, 0o600)
        os.symlink("real.sys", self.path("link.sys"))
        self.assertEqual(self.make(picture, self.path("link.sys")).returncode, 0)
        self.assertTrue(os.path.islink(self.path("link.sys")))
        self.assertEqual(os.path.getsize(real), COPY_SIZE)
        self.assertEqual(stat.S_IMODE(os.stat(real).st_mode), 0o600, "the replaced file keeps its mode")

    def test_modes_and_owners(self):
        picture = self.picture()
        kept = self.path("kept.sys")
        with open(kept, "wb") as f:
            f.write(b"old")
        os.chmod(kept, 0o640)
        if os.geteuid() == 0:
            os.chown(kept, 1234, 5678)
        self.assertEqual(self.make(picture, kept).returncode, 0)
        info = os.stat(kept)
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o640)
        if os.geteuid() == 0:
            self.assertEqual((info.st_uid, info.st_gid), (1234, 5678), "root keeps the owner")
        new = self.path("new.sys")
        result = subprocess.run("umask 027; exec %s make %s -o %s" % (MKLOGO, picture, new), shell=True)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(stat.S_IMODE(os.stat(new).st_mode), 0o640, "0666 under the umask")

    def test_dash_writes_the_logo_to_standard_output(self):
        picture = self.picture()
        self.assertEqual(self.make(picture, self.path("file.sys")).returncode, 0)
        result = subprocess.run([MKLOGO, "make", picture, "-o", "-"], capture_output=True)
        self.assertEqual(result.returncode, 0)
        with open(self.path("file.sys"), "rb") as f:
            self.assertEqual(result.stdout, f.read())

    @unittest.skipIf(shutil.which("strace") is None, "strace is missing")
    def test_interrupted_while_writing_leaves_no_temporary_file(self):
        picture = self.picture()
        for name in ("INT", "TERM", "HUP"):
            with self.subTest(signal=name):
                output = self.path("out.sys")
                # strace holds the output's write back for a while, so the
                # signal lands while the temporary file exists.
                tool = subprocess.Popen(["strace", "-qq", "-f", "-o", "/dev/null", "-e", "trace=write",
                                         "-e", "inject=write:delay_enter=2000000", MKLOGO, "make", picture,
                                         "-o", output], stderr=subprocess.DEVNULL)
                deadline = time.monotonic() + 20
                while not [n for n in os.listdir(self.folder) if n.startswith("out.sys.")]:
                    self.assertLess(time.monotonic(), deadline, "no temporary file seen")
                    time.sleep(0.01)
                # The tool is strace's child: signal that one process, by its PID.
                with open("/proc/%d/task/%d/children" % (tool.pid, tool.pid)) as f:
                    child = int(f.read().split()[0])
                self.assertEqual(os.readlink("/proc/%d/exe" % child), os.path.realpath(MKLOGO))
                os.kill(child, getattr(signal, "SIG" + name))
                tool.wait(timeout=20)
                self.assertEqual(sorted(os.listdir(self.folder)), ["picture.png"])

    def test_hostile_pictures_fail_in_one_line(self):
        good = png_bytes(40, 30, lambda x, y: (x, y, 0))
        bad_length = png_bytes(40, 30, idat=png_chunk(b"IDAT", b"\x78\x9c", length=0x80000000))
        huge_header = png_bytes(18000, 18000, idat=png_chunk(b"IDAT", zlib.compress(b"\0" * 1000)))
        gif = self.path("anim.gif")
        self.assertEqual(mklogo("make", self.picture(), "-o", self.path("l.sys"), "--cycle", "250").returncode, 0)
        self.assertEqual(mklogo("preview", self.path("l.sys"), "-o", self.path("p.png"), "--gif", gif).returncode, 0)
        with open(gif, "rb") as f:
            whole_gif = f.read()
        # Pictures that once aborted the tools, took gigabytes or came out as
        # a logo of zeros.
        no_pixels = bmp_bytes(64, 64, pixels=b"")
        pictures_that_crashed = [
            ("zero-wide.bmp", bmp_bytes(0, 16, bits=24, pixels=b""), "0x16 pixels by its header"),
            ("zero-high.bmp", bmp_bytes(16, 0, bits=24, pixels=b""), "16x0 pixels by its header"),
            ("top-down.bmp", bmp_bytes(32, -16000000, bits=24, pixels=b""), "32x16000000 pixels, more than"),
            ("no-pixels.bmp", no_pixels, "truncated"),
            ("no-palette.png", png_bytes(8, 8, colour_type=3, idat=png_chunk(b"IDAT", zlib.compress(bytes(72)))),
             "a palette PNG without its palette"),
        ]
        cases = [
            ("idat.png", bad_length, "cannot decode the picture: a chunk longer than PNG allows"),
            ("huge.png", huge_header, "18000x18000 pixels, more than the 40,000,000"),
            ("half.png", good[:len(good) // 2], "truncated"),
            ("half.bmp", bmp_bytes(64, 64)[:2000], "truncated"),
            ("half.gif", whole_gif[:len(whole_gif) // 2], "truncated"),
            ("text.txt", b"hello, not a picture", "not a picture"),
        ]
        for name, data, saying in cases:
            with self.subTest(name=name):
                with open(self.path(name), "wb") as f:
                    f.write(data)
                self.assert_one_line(self.make(self.path(name), self.path("out.sys")), name, saying)
        for name, data, saying in pictures_that_crashed:
            with self.subTest(name=name):
                with open(self.path(name), "wb") as f:
                    f.write(data)
                started = time.monotonic()
                self.assert_one_line(self.make(self.path(name), self.path("out.sys")), name, saying)
                self.assertLess(time.monotonic() - started, 10, "refused from the header, not decoded")
                drive = self.path("drive")
                os.mkdir(drive)
                setup = subprocess.run([SETUP, "install", drive, "--pictures", self.path(name), gif, gif],
                                       capture_output=True, text=True)
                self.assert_one_line(setup, name, saying)
                self.assertEqual(os.listdir(drive), [])
                os.rmdir(drive)
        os.mkdir(self.path("folder.png"))
        self.assert_one_line(self.make(self.path("folder.png"), self.path("out.sys")), "folder.png", "is a folder")
        self.assert_one_line(self.make(self.path("missing.png"), self.path("out.sys")), "missing.png",
                             "no such file")
        self.assertFalse(os.path.exists(self.path("out.sys")))
        self.assertEqual(self.make(gif, self.path("from-gif.sys")).returncode, 0, "a whole GIF is fine")

    def run_with_peak(self, *args):
        """mklogo's result, and its peak resident memory in KiB: VmHWM as it
        exits, by bench's peak_memory (wait4's figure would count what this
        test held before the exec)."""
        peak_memory = self.path("peak_memory")
        if not os.path.exists(peak_memory):
            subprocess.run(["cc", "-O2", "-o", peak_memory, os.path.join(SOURCE, "bench", "peak_memory.c")],
                           check=True)
        result = subprocess.run([peak_memory, MKLOGO, *args], capture_output=True, text=True)
        lines = result.stderr.splitlines()
        tool_err = "".join(line + "\n" for line in lines[:-1])
        return subprocess.CompletedProcess(result.args, result.returncode, result.stdout, tool_err), int(lines[-1])

    def test_cost_follows_the_picture_not_the_file(self):
        # Each hostile picture within its plain twin's memory plus 64 MiB
        # (bench/run measures their times); the PNGs give the twin's logo.
        for name, hostile, plain in HOSTILE_PAIRS:
            with self.subTest(name=name):
                peaks, logos = {}, {}
                for kind, make in (("plain", plain), ("hostile", hostile)):
                    picture = self.path(kind)
                    with open(picture, "wb") as f:
                        f.write(make())
                    result, peaks[kind] = self.run_with_peak("make", picture, "-o", self.path(kind + ".sys"))
                    logos[kind] = result
                    os.unlink(picture)
                self.assertEqual(logos["plain"].returncode, 0, logos["plain"].stderr)
                if "JPEG" in name:
                    self.assert_one_line(logos["hostile"], "hostile", "more than 100 scans")
                else:
                    self.assertEqual(logos["hostile"].returncode, 0, logos["hostile"].stderr)
                    with open(self.path("plain.sys"), "rb") as a, open(self.path("hostile.sys"), "rb") as b:
                        self.assertEqual(a.read(), b.read(), "the same logo as the plain twin's")
                self.assertLessEqual(peaks["hostile"], peaks["plain"] + 64 * 1024, peaks)

    def test_an_animated_gif_is_said_to_give_its_first_frame(self):
        gif = self.path("anim.gif")
        self.assertEqual(mklogo("make", self.picture(), "-o", self.path("l.sys"), "--cycle", "250").returncode, 0)
        self.assertEqual(mklogo("preview", self.path("l.sys"), "-o", self.path("p.png"), "--gif", gif).returncode, 0)
        result = self.make(gif, self.path("from-gif.sys"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr, r"^mklogo: warning: %s: an animated GIF: the logo shows its first frame only "
                                        r"\(\d+ frames left out\)\n$" % gif)
        self.assertTrue(os.path.exists(self.path("from-gif.sys")))
        still = self.make(self.picture(), self.path("from-png.sys"))
        self.assertEqual((still.returncode, still.stderr), (0, ""))

    def test_decoding_with_little_memory_fails_in_one_line(self):
        # 20 MB of address space: a plain 40 MP PNG streams through it; an
        # interlaced one of 5 MP, held whole until its last pass, does not.
        for name, data, fails in (("big.png", gradient_png(8000, 5000), False),
                                  ("interlaced.png", interlaced_png(2236, 2236), True)):
            with self.subTest(name=name):
                picture = self.path(name)
                with open(picture, "wb") as f:
                    f.write(data)
                result = subprocess.run("ulimit -v 20000; exec %s make %s -o %s" % (MKLOGO, picture, self.path("o.sys")),
                                        shell=True, capture_output=True, text=True)
                if fails:
                    self.assert_one_line(result, name, "not enough memory to decode it")
                    self.assertFalse(os.path.exists(self.path("o.sys")))
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    os.unlink(self.path("o.sys"))

    def test_memory_follows_the_logo_not_the_picture(self):
        # 40 MP of each format mklogo streams, and the interlaced ones at
        # the most it holds: each within 32 MiB at its peak, in each framing.
        cases = (("png", lambda: gradient_png(8000, 5000)), ("jpg", lambda: baseline_jpeg(8000, 5000)),
                 ("thin.jpg", lambda: baseline_jpeg(40000, 1000)), ("bmp", lambda: palette_bmp(8000, 5000)),
                 ("gif", lambda: gif_bytes(8000, 5000)), ("interlaced.gif", lambda: gif_bytes(4000, 4000, True)),
                 ("interlaced.png", lambda: interlaced_png(2236, 2236)))
        for name, make in cases:
            picture = self.path("large." + name)
            with open(picture, "wb") as f:
                f.write(make())
            for framing in ("--fit", "--fill", "--stretch"):
                with self.subTest(picture=name, framing=framing):
                    result, peak = self.run_with_peak("make", picture, "-o", self.path("o.sys"), framing)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertLessEqual(peak, 32 * 1024, "KiB at the peak")
            os.unlink(picture)
        # One pixel more than it holds, each is refused from its header.
        for name, data in (("interlaced.png", interlaced_png(2237, 2236)), ("interlaced.gif", gif_bytes(4001, 4000, True))):
            with self.subTest(picture=name):
                with open(self.path(name), "wb") as f:
                    f.write(data)
                self.assert_one_line(self.make(self.path(name), self.path("o.sys")), name,
                                     "save it without interlacing")

    def test_big_logo_files_are_not_read_whole(self):
        sparse = self.path("sparse.sys")
        with open(sparse, "wb") as f:
            f.truncate(10 << 30)
        for command in (["check", sparse], ["pad", sparse], ["preview", sparse, "-o", self.path("p.png")]):
            with self.subTest(command=command[0]):
                result = mklogo(*command)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("too large", result.stdout + result.stderr)

    def test_what_is_not_a_file_is_refused_without_waiting(self):
        # No writer ever opens the FIFO: a tool that opened it blocking, or
        # read it, would wait for ever.
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        os.symlink("fifo", self.path("link"))
        logo = self.path("LOGO.SYS")
        self.assertEqual(mklogo("make", self.picture(), "-o", logo).returncode, 0)
        for given, kind in ((fifo, "is a FIFO"), (self.path("link"), "is a FIFO"), ("/dev/zero", "is a device")):
            for command in (["check", given], ["pad", given], ["preview", given, "-o", self.path("p.png")],
                            ["make", given, "-o", self.path("o.sys")]):
                with self.subTest(command=command[0], given=given):
                    result = subprocess.run([MKLOGO, *command], capture_output=True, text=True, timeout=20)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual((result.stdout + result.stderr).strip().count("\n"), 0, result.stderr)
                    self.assertIn(given + ": " + kind, result.stdout + result.stderr)
            with self.subTest(command="vlogo-setup", given=given):
                drive = self.path("drive")
                os.mkdir(drive)
                for option in (["--logos", logo, given, logo], ["--pictures", given, self.picture(), self.picture()]):
                    result = subprocess.run([SETUP, "install", drive, *option], capture_output=True, text=True,
                                            timeout=20)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn(kind, result.stderr)
                    self.assertEqual(os.listdir(drive), [], "nothing written")
                os.rmdir(drive)
        self.assertEqual(stat.S_ISFIFO(os.lstat(fifo).st_mode), True)

    def test_transparent_parts_come_out_black(self):
        # Left half transparent over a hidden bright red, right half opaque green.
        picture = self.path("alpha.png")
        write_png(picture, 64, 48, lambda x, y: (255, 0, 0, 0) if x < 32 else (0, 200, 0, 255), alpha=True)
        logo, preview = self.path("alpha.sys"), self.path("alpha-preview.png")
        self.assertEqual(self.make(picture, logo, "--stretch", "--no-dither").returncode, 0)
        self.assertEqual(mklogo("preview", logo, "-o", preview).returncode, 0)
        _, _, rows = read_png(preview)
        self.assertEqual(rows[240][100], (0, 0, 0))
        self.assertEqual(rows[240][540][1] > 150, True)

    def test_the_picture_never_takes_a_cycling_entry(self):
        self.assertEqual(mklogo("make", self.picture(), "-o", self.path("x.sys"), "--cycle", "2").returncode, 2)
        logo = self.path("three.sys")
        self.assertEqual(mklogo("make", self.picture(), "-o", logo, "--cycle", "3", "--stretch").returncode, 0)
        with open(logo, "rb") as f:
            pixels = f.read()[1078:1078 + 320 * 400]
        # Rows are stored bottom up: the bar lies 12 to 24 rows above the bottom.
        picture_rows = pixels[:320 * 12] + pixels[320 * 24:]
        self.assertLess(max(picture_rows), 3)

    def test_check_is_strict_on_the_fields_windows_reads(self):
        self.assertEqual(mklogo("make", self.picture(), "-o", self.path("good.sys")).returncode, 0)
        with open(self.path("good.sys"), "rb") as f:
            good = bytearray(f.read())

        def changed(at, value, size=4):
            data = bytearray(good)
            data[at:at + size] = value.to_bytes(size, "little")
            return bytes(data)

        cases = {
            "v5-header.sys": (changed(14, 124), "a header of 124 bytes, must be the 40-byte BITMAPINFOHEADER"),
            "planes.sys": (changed(26, 2, 2), "2 planes, must be 1"),
            "filesize.sys": (changed(2, 5000), "the file-size field says 5,000"),
            "imagesize.sys": (changed(34, 77), "the image-size field says 77"),
        }
        for name, (data, fault) in cases.items():
            with open(self.path(name), "wb") as f:
                f.write(data)
        result = mklogo("check", *[self.path(n) for n in cases])
        self.assertEqual(result.returncode, 1)
        lines = dict(line.split(": ", 1) for line in result.stdout.splitlines())
        for name, (_, fault) in cases.items():
            self.assertIn(fault, lines[self.path(name)], name)

    def test_standard_logos_whose_size_field_says_129078(self):
        # The logos of the era say 129,078 in their file-size field: padded
        # they are good as they are; unpadded, pad makes them so.
        self.assertEqual(mklogo("make", self.picture(), "-o", self.path("made.sys")).returncode, 0)
        with open(self.path("made.sys"), "rb") as f:
            made = bytearray(f.read())
        made[2:6] = STANDARD_SIZE.to_bytes(4, "little")
        padded, standard = self.path("padded.sys"), self.path("standard.sys")
        with open(padded, "wb") as f:
            f.write(made)
        with open(standard, "wb") as f:
            f.write(made[:STANDARD_SIZE])
        check = mklogo("check", padded)
        self.assertEqual(check.returncode, 0, check.stdout)
        self.assertIn("good", check.stdout)
        check = mklogo("check", standard)
        self.assertEqual(check.returncode, 1)
        self.assertIn("129,078 bytes: VLOGO copies 129,080 and stops with code 100; pad it with 'mklogo pad'",
                      check.stdout)

        # vlogo-setup pads its copy on the drive and leaves the file as it is.
        drive = self.path("drive")
        os.makedirs(os.path.join(drive, "WINDOWS"))
        taken = subprocess.run([SETUP, "install", drive, "--logos", padded, standard, padded],
                               capture_output=True, text=True)
        self.assertEqual(taken.returncode, 0, taken.stderr)
        with open(os.path.join(drive, "VLOGO", "LOGO2.SYS"), "rb") as f:
            self.assertEqual(f.read(), bytes(made[:STANDARD_SIZE]) + b"\0\0")
        with open(standard, "rb") as f:
            self.assertEqual(f.read(), bytes(made[:STANDARD_SIZE]))

        pad = mklogo("pad", standard)
        self.assertEqual(pad.returncode, 0, pad.stderr)
        with open(standard, "rb") as f:
            self.assertEqual(f.read(), bytes(made[:STANDARD_SIZE]) + b"\0\0", "two zero bytes more, the field kept")
        self.assertEqual(mklogo("check", standard).returncode, 0)
        self.assertIn("nothing to do", mklogo("pad", padded).stdout)

        installed = subprocess.run([SETUP, "install", drive, "--logos", padded, standard, padded],
                                   capture_output=True, text=True)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        with open(os.path.join(drive, "VLOGO", "LOGO2.SYS"), "rb") as f:
            self.assertEqual(f.read(), bytes(made[:STANDARD_SIZE]) + b"\0\0")


if __name__ == "__main__":
    unittest.main(verbosity=2)
