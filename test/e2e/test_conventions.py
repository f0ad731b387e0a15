"""The host tools' command-line conventions as a user meets them: options
named when refused, `--` ending the options, mklogo's progress line on a
terminal (and its absence off one or with -q), the bash completion of the
three tools, and vlogo-setup's usage in the guide as its --help prints it."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import fed_files
from harness import COPY_SIZE, MKLOGO, VLOGO
from pictures import png_bytes, write_png
from terminal import Terminal

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
COMPLETIONS = os.path.join(SOURCE, "dist", "bash-completion")
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"


def mklogo(*args, cwd=None):
    return subprocess.run([MKLOGO, *args], capture_output=True, text=True, cwd=cwd)


def wait_for(condition, what, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError("waited in vain for " + what)


def striped_picture(width=200, height=100):
    return png_bytes(width, height, lambda x, y: (x % 256, y % 256, 120))


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vlogo-conventions-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.folder, name)


class MkLogoOptions(Folder):
    def test_a_refused_option_is_named_and_nothing_is_made(self):
        cases = [
            (["make", "picture.png", "--colour", "-o", "LOGO.SYS"], "make: unknown option --colour"),
            (["make", "picture.png", "--colour=red", "-o", "LOGO.SYS"], "make: unknown option --colour"),
            (["make", "picture.png", "-xq", "-o", "LOGO.SYS"], "make: unknown option -x"),
            (["make", "picture.png", "-o"], "make: -o needs a file"),
            (["make", "picture.png", "-o", "LOGO.SYS", "--cycle"], "make: --cycle needs a number"),
            (["make", "picture.png", "-o", "LOGO.SYS", "--fit=2"], "make: --fit takes no value"),
            (["make", "picture.png", "-o", "LOGO.SYS", "--f"], "make: ambiguous option --f (--fit, --fill)"),
            (["preview", "LOGO.SYS", "-o", "LOGO.png", "--gif"], "preview: --gif needs a file"),
            (["check", "LOGO.SYS", "-o", "x"], "check takes no -o"),
            (["check", "LOGO.SYS", "--fill"], "check takes no --fill"),
        ]
        write_png(self.path("picture.png"), 20, 10, lambda x, y: (200, 30, 20))
        for args, reason in cases:
            with self.subTest(args=" ".join(args)):
                done = mklogo(*args, cwd=self.folder)
                self.assertEqual((done.returncode, done.stdout), (2, ""))
                self.assertEqual(done.stderr, "mklogo: %s (see mklogo --help)\n" % reason)
                self.assertEqual(sorted(os.listdir(self.folder)), ["picture.png"])

    def test_double_dash_ends_the_options(self):
        # Files named like options, as a careless download may be.
        for name in ("-dash.png", "--help"):
            with open(self.path(name), "wb") as f:
                f.write(striped_picture())
        for picture, logo in (("-dash.png", "-LOGO1.SYS"), ("--help", "--fit")):
            with self.subTest(picture=picture):
                done = mklogo("make", "-o", logo, "-q", "--", picture, cwd=self.folder)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                self.assertEqual(os.path.getsize(self.path(logo)), COPY_SIZE)
                checked = mklogo("check", "--", logo, cwd=self.folder)
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                self.assertTrue(checked.stdout.startswith(logo + ": good"), checked.stdout)

    def test_vlogo_reads_no_option_after_a_double_dash(self):
        drive = self.path("c")
        os.mkdir(drive)
        shutil.copy(VLOGO, self.path("vlogo"))
        for n in (1, 2, 3):
            with open(self.path("LOGO%d.SYS" % n), "wb") as f:
                f.write(bytes([n]) * COPY_SIZE)
        # Without a terminal, so no report is drawn; --help after -- is an
        # argument like any other, and the program runs.
        done = subprocess.run([self.path("vlogo"), "--", "--help"], env=dict(os.environ, VORAN_DRIVE_C=drive),
                              stdin=subprocess.DEVNULL, capture_output=True, start_new_session=True, timeout=60)
        self.assertEqual((done.returncode, done.stdout), (0, b""))
        self.assertEqual(os.path.getsize(os.path.join(drive, "logo.sys")), COPY_SIZE)


class MkLogoProgress(Folder):
    """A picture whose reads wait for the test (fed_files), so that making
    the logo takes as long as the test wants."""

    def setUp(self):
        super().setUp()
        if not fed_files.available():
            self.skipTest("the fed folder needs root and /dev/fuse")
        self.picture = striped_picture()
        self.mountpoint = self.path("fed")
        os.mkdir(self.mountpoint)
        self.fed = fed_files.FedFolder(self.mountpoint, {"photo.png": len(self.picture)})
        self.fed.feed(self.picture[:33])  # the signature and the header chunk
        self.terminal = None

    def tearDown(self):
        self.fed.close()
        if self.terminal is not None:
            self.terminal.close()
        super().tearDown()

    def waiting_for_the_rest(self):
        wait_for(lambda: self.fed.waiting, "mklogo to wait for the rest of the picture")

    def check_logo(self, logo):
        done = mklogo("check", logo)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def make_in_terminal(self, *options, width=80):
        self.terminal = Terminal(width=width)
        self.terminal.start("%s make fed/photo.png -o LOGO1.SYS %s" % (os.path.abspath(MKLOGO), " ".join(options)),
                            setup="cd %s;" % self.folder)
        return self.path("LOGO1.SYS")

    def test_a_terminal_shows_what_is_being_made_after_a_second_and_the_line_goes_when_done(self):
        logo = self.make_in_terminal()
        wait_for(lambda: "mklogo: making LOGO1.SYS from fed/photo.png (" in self.terminal.text(),
                 "the progress line")
        self.assertRegex(self.terminal.text().strip(), r"^mklogo: making LOGO1.SYS from fed/photo.png \(\d+ s\)$")
        self.fed.feed(self.picture[33:])
        self.assertEqual(self.terminal.wait(), 0)
        self.assertEqual(self.terminal.text().strip(), "", "the line cleared")
        self.check_logo(logo)

    def test_a_narrow_terminal_gets_the_line_cut_to_its_width_on_one_row(self):
        logo = self.make_in_terminal(width=40)
        line = "mklogo: making LOGO1.SYS from fed/photo.png (1 s)"[:39]
        wait_for(lambda: line in self.terminal.text(), "the progress line")
        time.sleep(1.2)  # redrawn at least once more, in place
        self.assertEqual([row for row in self.terminal.text().splitlines() if row.strip()], [line])
        self.fed.feed(self.picture[33:])
        self.assertEqual(self.terminal.wait(), 0)
        self.assertEqual(self.terminal.text().strip(), "", "the line cleared")
        self.check_logo(logo)

    def test_no_line_with_q(self):
        logo = self.make_in_terminal("-q")
        self.waiting_for_the_rest()
        time.sleep(1.6)
        self.assertEqual(self.terminal.text().strip(), "")
        self.fed.feed(self.picture[33:])
        self.assertEqual(self.terminal.wait(), 0)
        self.assertEqual(self.terminal.text().strip(), "")
        self.check_logo(logo)

    def test_no_line_when_standard_error_is_not_a_terminal(self):
        logo = self.path("LOGO1.SYS")
        process = subprocess.Popen([MKLOGO, "make", self.fed.path("photo.png"), "-o", logo],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            self.waiting_for_the_rest()
            time.sleep(1.6)
            self.fed.feed(self.picture[33:])
            stdout, stderr = process.communicate(timeout=60)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.assertEqual((process.returncode, stdout, stderr), (0, b"", b""))
        self.check_logo(logo)


def completions(script, words, cwd):
    """What bash offers for the last of `words` (the command line so far,
    the word being completed last), with bash-completion loaded and
    `script` sourced; and the `complete -p` line for the command."""
    program = ('source %s; source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); '
               'COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; registered=$(complete -p "$1"); echo "$registered"; '
               'function=${registered#*-F }; function=${function%% *}; '
               '"$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"; '
               'printf "%%s\\n" "${COMPREPLY[@]}"' % BASH_COMPLETION)
    done = subprocess.run(["bash", "-c", program, "bash", script] + words, capture_output=True, text=True,
                          cwd=cwd, timeout=30)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    return lines[0], sorted(line for line in lines[1:] if line)


class Completion(Folder):
    def setUp(self):
        super().setUp()
        if shutil.which("bash") is None or not os.path.exists(BASH_COMPLETION):
            self.skipTest("bash or bash-completion is missing (./check installs it)")
        for name in ("photo.jpg", "scan.PNG", "notes.txt", "LOGO1.SYS", "win98.img"):
            open(self.path(name), "wb").close()
        os.mkdir(self.path("pictures"))

    def test_the_three_tools_complete_their_commands_options_and_files(self):
        cases = [
            (["vlogo", "--"], ["--help", "--version"]),
            (["vlogo", "x", ""], []),
            (["mklogo", ""], ["--help", "--version", "check", "make", "pad", "preview", "samples"]),
            (["mklogo", "pr"], ["preview"]),
            (["mklogo", "make", "--c"], ["--cycle"]),
            (["mklogo", "make", "--cycle", ""], ["224", "240"]),
            (["mklogo", "make", "--no"], ["--no-dither"]),
            (["mklogo", "make", ""], ["photo.jpg", "pictures", "scan.PNG"]),
            (["mklogo", "make", "photo.jpg", "-o", "L"], ["LOGO1.SYS"]),
            (["mklogo", "check", ""], ["LOGO1.SYS", "pictures"]),
            (["mklogo", "check", "--"], ["--", "--help", "--quiet"]),
            (["mklogo", "make", "--", "-"], []),
            (["mklogo", "samples", ""], ["pictures"]),
            (["vlogo-setup", ""], ["--help", "--version", "floppy", "install", "remove", "status"]),
            (["vlogo-setup", "st"], ["status"]),
            (["vlogo-setup", "install", "win98.img", "--p"], ["--partition", "--pictures"]),
            (["vlogo-setup", "install", "win98.img", "--d"], ["--dry-run"]),
            (["vlogo-setup", "install", "win98.img", "--c"], ["--cycle"]),
            (["vlogo-setup", "install", "win98.img", "--pictures", "photo.jpg", ""],
             ["photo.jpg", "pictures", "scan.PNG"]),
            (["vlogo-setup", "install", "win98.img", "--logos", ""], ["LOGO1.SYS", "pictures"]),
            (["vlogo-setup", "install", "win"], ["win98.img"]),
            (["vlogo-setup", "install", "win98.img", "--partition", ""], [str(n) for n in range(1, 9)]),
            (["vlogo-setup", "status", "win98.img", "--"],
             ["--", "--allow-outside", "--folder", "--help", "--json", "--partition", "--preview"]),
            (["vlogo-setup", "status", "win98.img", "--preview", ""], ["pictures"]),
            (["vlogo-setup", "remove", "win98.img", "--"],
             ["--", "--allow-outside", "--dry-run", "--folder", "--help", "--json", "--partition"]),
            (["vlogo-setup", "fl"], ["floppy"]),
            (["vlogo-setup", "floppy", "MINE.IMG", "--"], ["--", "--cycle", "--help", "--logos", "--pictures"]),
            (["vlogo-setup", "floppy", "MINE.IMG", "--pictures", "photo.jpg", ""],
             ["photo.jpg", "pictures", "scan.PNG"]),
        ]
        for words, want in cases:
            with self.subTest(words=" ".join(words)):
                registered, offered = completions(os.path.join(COMPLETIONS, words[0]), words, self.folder)
                self.assertTrue(registered.startswith("complete -F ") and registered.endswith(" " + words[0]), registered)
                self.assertEqual(offered, sorted(want))

    def test_every_option_of_the_help_is_offered(self):
        """What `--help` lists is what the completion knows, for mklogo's
        commands; new options cannot be forgotten there."""
        for command in ("make", "check", "pad", "preview", "samples"):
            with self.subTest(command=command):
                usage = mklogo(command, "--help").stdout.split("\n\n")[0]
                listed = set(word.strip("[]|.,;():") for word in usage.split())
                listed = set(w for w in listed if w.startswith("-") and w != "-")
                _, offered = completions(os.path.join(COMPLETIONS, "mklogo"), ["mklogo", command, "-"], self.folder)
                self.assertLessEqual(listed, set(offered))

    def test_vlogo_setup_offers_what_each_command_takes(self):
        """Each command's usage in `--help` and what the completion offers
        after it are the same options, both ways."""
        setup = os.path.join(os.path.dirname(MKLOGO), "vlogo-setup")
        for command in ("install", "status", "remove", "floppy"):
            with self.subTest(command=command):
                usage = subprocess.run([setup, command, "--help"], capture_output=True, text=True).stdout
                listed = set(word.strip("[]|.,;():") for word in usage.split("\n\n")[0].split())
                listed = set(w for w in listed if w.startswith("-") and w != "-")
                _, offered = completions(os.path.join(COMPLETIONS, "vlogo-setup"),
                                         ["vlogo-setup", command, "win98.img", "-"], self.folder)
                self.assertEqual(listed, set(offered) - {"--help", "--"})



class Guide(unittest.TestCase):
    def test_the_guide_s_usage_of_vlogo_setup_is_what_its_help_prints(self):
        """docs/vlogo-setup.md opens with the usage as `vlogo-setup --help`
        gives it, so a command or option added to the one is missed in the
        other by no one."""
        setup = os.path.join(os.path.dirname(MKLOGO), "vlogo-setup")
        usage = subprocess.run([setup, "--help"], capture_output=True, text=True, check=True).stdout.split("\n\n")[0]
        with open(os.path.join(SOURCE, "docs", "vlogo-setup.md")) as f:
            block = f.read().split("```\n", 2)[1]
        self.assertEqual(block, usage + "\n")

if __name__ == "__main__":
    unittest.main(verbosity=2)
